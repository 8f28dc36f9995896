#include "features/organizations/categories.h"

#include "base/csv.h"
#include "base/nullable_json.h"
#include "base/unicode.h"
#include "contract/features/organizations/categories.commands.h"
#include "db/pool.h"
#include "features/organizations/category_store.h"

namespace tvl::commands {
namespace {
struct NewCategory {
  std::int64_t organization_id = 0;
  std::string name;
  std::optional<std::string> description;
};
struct UpdateCategory {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
};
struct UpdateSubcategory {
  std::int64_t id = 0;
  db::SubcategoryFields fields;
};
}  // namespace
}  // namespace tvl::commands

namespace tvl {

template <>
struct FromJson<commands::NewCategory> {
  static Result<commands::NewCategory> read(const Json& j) {
    RecordReader r(j, "NewCategory", {"organization_id", "name", "description"});
    TRY(r.check());
    return commands::NewCategory{TRY(r.req<std::int64_t>("organization_id")), TRY(r.req<std::string>("name")),
                                 TRY(r.opt<std::string>("description"))};
  }
};

template <>
struct FromJson<commands::UpdateCategory> {
  static Result<commands::UpdateCategory> read(const Json& j) {
    RecordReader r(j, "UpdateCategory", {"id", "name", "description"});
    TRY(r.check());
    return commands::UpdateCategory{TRY(r.req<std::int64_t>("id")), TRY(r.req<std::string>("name")),
                                    TRY(r.opt<std::string>("description"))};
  }
};

template <>
struct FromJson<db::SubcategoryFields> {
  static Result<db::SubcategoryFields> read(const Json& j) {
    RecordReader r(j, "NewSubcategory",
                   {"category_id", "name", "display_name", "description", "team_name", "reference_base"});
    TRY(r.check());
    return db::SubcategoryFields{TRY(r.req<std::int64_t>("category_id")), TRY(r.req<std::string>("name")),
                                 TRY(r.opt<std::string>("display_name")), TRY(r.opt<std::string>("description")),
                                 TRY(r.opt<std::string>("team_name")),    TRY(r.opt<std::string>("reference_base"))};
  }
};

template <>
struct FromJson<commands::UpdateSubcategory> {
  static Result<commands::UpdateSubcategory> read(const Json& j) {
    RecordReader r(j, "UpdateSubcategory",
                   {"id", "name", "display_name", "description", "team_name", "reference_base"});
    TRY(r.check());
    commands::UpdateSubcategory u;
    u.id = TRY(r.req<std::int64_t>("id"));
    u.fields.name = TRY(r.req<std::string>("name"));
    u.fields.display_name = TRY(r.opt<std::string>("display_name"));
    u.fields.description = TRY(r.opt<std::string>("description"));
    u.fields.team_name = TRY(r.opt<std::string>("team_name"));
    u.fields.reference_base = TRY(r.opt<std::string>("reference_base"));
    return u;
  }
};

}  // namespace tvl

namespace tvl::commands {
namespace {

Json category_json(const db::Category& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["organization_id"] = c.organization_id;
  j["name"] = c.name;
  j["description"] = nullable(c.description);
  j["sort_order"] = c.sort_order;
  j["created_at"] = c.created_at;
  j["updated_at"] = c.updated_at;
  return j;
}

Json subcategory_json(const db::Subcategory& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["category_id"] = s.category_id;
  j["name"] = s.name;
  j["display_name"] = nullable(s.display_name);
  j["description"] = nullable(s.description);
  j["team_name"] = nullable(s.team_name);
  j["reference_base"] = nullable(s.reference_base);
  j["sort_order"] = s.sort_order;
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  return j;
}

Json subcategories_json(const std::vector<db::SubcategoryWithCount>& list) {
  Json out = Json::array();
  for (const auto& s : list) {
    Json j = Json::object();
    j["id"] = s.id;
    j["category_id"] = s.category_id;
    j["name"] = s.name;
    j["display_name"] = nullable(s.display_name);
    j["team_name"] = nullable(s.team_name);
    j["reference_base"] = nullable(s.reference_base);
    j["sort_order"] = s.sort_order;
    j["subject_count"] = s.subject_count;
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> categories_list(Call& call, const contract::organizations_categories::CategoriesListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_categories(c, org); }));
  Json out = Json::array();
  for (const auto& c : list) {
    Json j = Json::object();
    j["id"] = c.id;
    j["organization_id"] = c.organization_id;
    j["name"] = c.name;
    j["description"] = nullable(c.description);
    j["sort_order"] = c.sort_order;
    j["subject_count"] = c.subject_count;
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> categories_create(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto p = TRY(call.req<NewCategory>("payload"));
  auto c = TRY(pool->write(
      [&](db::Connection& conn) { return db::create_category(conn, p.organization_id, p.name, p.description); }));
  return category_json(c);
}

Result<Json> categories_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto p = TRY(call.req<UpdateCategory>("payload"));
  auto c =
      TRY(pool->write([&](db::Connection& conn) { return db::update_category(conn, p.id, p.name, p.description); }));
  return category_json(c);
}

Result<Json> categories_delete(Call& call, const contract::organizations_categories::CategoriesDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_category(c, id); }));
  return Json(nullptr);
}

Result<Json> subcategories_list(Call& call, const contract::organizations_categories::SubcategoriesListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto category = args.category_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_subcategories(c, category); }));
  return subcategories_json(list);
}

Result<Json> subcategories_list_by_org(Call& call,
                                       const contract::organizations_categories::SubcategoriesListByOrgArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto list = TRY(pool->write([&](db::Connection& c) { return db::list_subcategories_by_org(c, org); }));
  return subcategories_json(list);
}

Result<Json> subcategories_create(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto p = TRY(call.req<db::SubcategoryFields>("payload"));
  auto s = TRY(pool->write([&](db::Connection& c) { return db::create_subcategory(c, p); }));
  return subcategory_json(s);
}

Result<Json> subcategories_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto p = TRY(call.req<UpdateSubcategory>("payload"));
  auto s = TRY(pool->write([&](db::Connection& c) { return db::update_subcategory(c, p.id, p.fields); }));
  return subcategory_json(s);
}

Result<Json> subcategories_delete(Call& call, const contract::organizations_categories::SubcategoriesDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_subcategory(c, id); }));
  return Json(nullptr);
}

Result<Json> subcategory_apply_team(Call& call,
                                    const contract::organizations_categories::SubcategoryApplyTeamArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto subcategory = args.subcategory_id;
  auto team = args.team_name;
  auto old_team = args.old_team_name;
  const std::string name(unicode::trim_white_space(team));
  const std::string old_name = old_team ? unicode::trim_white_space(*old_team) : std::string();
  auto changed =
      TRY(pool->write([&](db::Connection& c) { return db::apply_team_name(c, subcategory, name, old_name); }));
  return Json(changed);
}

}  // namespace

void register_categories_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_CATEGORIES); }

}  // namespace tvl::commands
