#include "features/organizations/organizations.h"

#include "base/nullable_json.h"
#include "contract/features/organizations/organizations.commands.h"
#include "db/pool.h"

namespace tvl {

template <>
struct FromJson<db::NewOrganization> {
  static Result<db::NewOrganization> read(const Json& j) {
    RecordReader r(j, "NewOrganization", {"name", "org_type", "notes"});
    TRY(r.check());
    return db::NewOrganization{TRY(r.req<std::string>("name")), TRY(r.opt<std::string>("org_type")),
                               TRY(r.opt<std::string>("notes"))};
  }
};

template <>
struct FromJson<db::OrganizationUpdate> {
  static Result<db::OrganizationUpdate> read(const Json& j) {
    RecordReader r(j, "UpdateOrganization", {"id", "name", "org_type", "notes", "stamp_templates"});
    TRY(r.check());
    return db::OrganizationUpdate{TRY(r.req<std::int64_t>("id")), TRY(r.req<std::string>("name")),
                                  TRY(r.opt<std::string>("org_type")), TRY(r.opt<std::string>("notes")),
                                  TRY(r.opt<std::string>("stamp_templates"))};
  }
};

}  // namespace tvl

namespace tvl::commands {

Json organization_json(const db::Organization& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["name"] = o.name;
  j["org_type"] = nullable(o.org_type);
  j["notes"] = nullable(o.notes);
  j["stamp_templates"] = nullable(o.stamp_templates);
  j["created_at"] = o.created_at;
  j["updated_at"] = o.updated_at;
  j["cloud_client_id"] = nullable(o.cloud_client_id);
  return j;
}

namespace {

Result<Json> organizations_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto orgs = TRY(pool->write([](db::Connection& c) { return db::list_organizations(c); }));
  Json out = Json::array();
  for (const auto& o : orgs) out.push_back(organization_json(o));
  return out;
}

Result<Json> organizations_get(Call& call, const contract::organizations::OrganizationsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto org = TRY(pool->write([&](db::Connection& c) { return db::get_organization(c, id); }));
  return org ? organization_json(*org) : Json(nullptr);
}

Result<Json> organizations_create(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto payload = TRY(call.req<db::NewOrganization>("payload"));
  auto org = TRY(pool->write([&](db::Connection& c) { return db::create_organization(c, payload); }));
  return organization_json(org);
}

Result<Json> organizations_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto payload = TRY(call.req<db::OrganizationUpdate>("payload"));
  auto org = TRY(pool->write([&](db::Connection& c) { return db::update_organization(c, payload); }));
  return organization_json(org);
}

Result<Json> organizations_delete(Call& call, const contract::organizations::OrganizationsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_organization(c, id); }));
  return Json(nullptr);
}

}  // namespace

void register_organizations_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS); }

}  // namespace tvl::commands
