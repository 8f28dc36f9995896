#include "features/organizations/subjects.h"

#include "base/nullable_json.h"
#include "contract/features/organizations/subjects.commands.h"
#include "db/pool.h"

namespace tvl::commands {
namespace {
struct NewSubject {
  db::SubjectFields fields;
};
struct UpdateSubject {
  std::int64_t id = 0;
  db::SubjectFields fields;
};
}  // namespace
}  // namespace tvl::commands

namespace tvl {
namespace {

// NewSubject and UpdateSubject share every field but the first.
Result<db::SubjectFields> read_subject_fields(const RecordReader& r, bool with_org) {
  db::SubjectFields f;
  f.external_id = TRY(r.req<std::string>("external_id"));
  f.display_name = TRY(r.req<std::string>("display_name"));
  if (with_org) f.organization_id = TRY(r.req<std::int64_t>("organization_id"));
  f.grade_or_year = TRY(r.opt<std::string>("grade_or_year"));
  f.team_or_group = TRY(r.opt<std::string>("team_or_group"));
  f.is_staff = TRY(r.req<bool>("is_staff"));
  f.notes = TRY(r.opt<std::string>("notes"));
  f.category_id = TRY(r.opt<std::int64_t>("category_id"));
  f.subcategory_id = TRY(r.opt<std::int64_t>("subcategory_id"));
  f.jersey_number = TRY(r.opt<std::string>("jersey_number"));
  f.position = TRY(r.opt<std::string>("position"));
  f.reference = TRY(r.opt<std::string>("reference"));
  return f;
}

}  // namespace

template <>
struct FromJson<commands::NewSubject> {
  static Result<commands::NewSubject> read(const Json& j) {
    RecordReader r(j, "NewSubject",
                   {"external_id", "display_name", "organization_id", "grade_or_year", "team_or_group", "is_staff",
                    "notes", "category_id", "subcategory_id", "jersey_number", "position", "reference"});
    TRY(r.check());
    return commands::NewSubject{TRY(read_subject_fields(r, true))};
  }
};

template <>
struct FromJson<commands::UpdateSubject> {
  static Result<commands::UpdateSubject> read(const Json& j) {
    RecordReader r(j, "UpdateSubject",
                   {"id", "external_id", "display_name", "grade_or_year", "team_or_group", "is_staff", "notes",
                    "category_id", "subcategory_id", "jersey_number", "position", "reference"});
    TRY(r.check());
    auto id = TRY(r.req<std::int64_t>("id"));
    return commands::UpdateSubject{id, TRY(read_subject_fields(r, false))};
  }
};

}  // namespace tvl

namespace tvl::commands {

Json subject_json(const db::Subject& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["external_id"] = s.external_id;
  j["display_name"] = s.display_name;
  j["organization_id"] = s.organization_id;
  j["grade_or_year"] = nullable(s.grade_or_year);
  j["team_or_group"] = nullable(s.team_or_group);
  j["is_staff"] = s.is_staff;
  j["notes"] = nullable(s.notes);
  j["category_id"] = nullable(s.category_id);
  j["subcategory_id"] = nullable(s.subcategory_id);
  j["thumbnail_path"] = nullable(s.thumbnail_path);
  j["jersey_number"] = nullable(s.jersey_number);
  j["position"] = nullable(s.position);
  j["reference"] = nullable(s.reference);
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  return j;
}

namespace {

Json subjects_json(const std::vector<db::Subject>& subjects) {
  Json out = Json::array();
  for (const auto& s : subjects) out.push_back(subject_json(s));
  return out;
}

// A listing selected by one id argument.
template <auto List>
Result<Json> list_by(Call& call, std::string_view arg) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = TRY(call.req<std::int64_t>(arg));
  auto subjects = TRY(pool->write([&](db::Connection& c) { return List(c, id); }));
  return subjects_json(subjects);
}

Result<Json> subjects_create(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto payload = TRY(call.req<NewSubject>("payload"));
  auto s = TRY(pool->write([&](db::Connection& c) { return db::create_subject(c, payload.fields); }));
  return subject_json(s);
}

Result<Json> subjects_get(Call& call, const contract::organizations_subjects::SubjectsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto s = TRY(pool->write([&](db::Connection& c) { return db::get_subject(c, id); }));
  return s ? subject_json(*s) : Json(nullptr);
}

Result<Json> subjects_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto payload = TRY(call.req<UpdateSubject>("payload"));
  auto s = TRY(pool->write([&](db::Connection& c) { return db::update_subject(c, payload.id, payload.fields); }));
  return subject_json(s);
}

Result<Json> subjects_delete(Call& call, const contract::organizations_subjects::SubjectsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_subject(c, id); }));
  return Json(nullptr);
}

Result<Json> subjects_delete_bulk(Call& call, const contract::organizations_subjects::SubjectsDeleteBulkArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto ids = args.ids;
  auto deleted = TRY(pool->write([&](db::Connection& c) { return db::delete_subjects(c, ids); }));
  return Json(deleted);
}

Result<Json> subjects_move_bulk(Call& call, const contract::organizations_subjects::SubjectsMoveBulkArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto ids = args.ids;
  auto org = args.organization_id;
  auto category = args.category_id;
  auto subcategory = args.subcategory_id;
  auto moved =
      TRY(pool->write([&](db::Connection& c) { return db::move_subjects(c, ids, org, category, subcategory); }));
  Json out = Json::object();
  out["moved"] = moved.moved;
  out["skipped"] = moved.skipped;
  return out;
}

Result<Json> subjects_count(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto n = TRY(pool->write([](db::Connection& c) { return db::count_subjects(c); }));
  return Json(n);
}

Result<Json> subjects_list_by_org(Call& call) { return list_by<db::list_by_organization>(call, "organization_id"); }
Result<Json> subjects_list_by_category(Call& call) { return list_by<db::list_by_category>(call, "category_id"); }
Result<Json> subjects_list_by_subcategory(Call& call) {
  return list_by<db::list_by_subcategory>(call, "subcategory_id");
}
Result<Json> subjects_list_uncategorized(Call& call) {
  return list_by<db::list_uncategorized>(call, "organization_id");
}

Result<Json> subjects_count_uncategorized(
    Call& call, const contract::organizations_subjects::SubjectsCountUncategorizedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto n = TRY(pool->write([&](db::Connection& c) { return db::count_uncategorized(c, org); }));
  return Json(n);
}

Result<Json> subjects_external_ids_with_prefix(
    Call& call, const contract::organizations_subjects::SubjectsExternalIdsWithPrefixArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto org = args.organization_id;
  auto prefix = args.prefix;
  auto ids = TRY(pool->write([&](db::Connection& c) { return db::external_ids_with_prefix(c, org, prefix); }));
  return Json(ids);
}

}  // namespace

void register_subjects_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS_SUBJECTS); }

}  // namespace tvl::commands
