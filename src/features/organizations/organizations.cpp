/*
 * Makes the organization store callable as commands. A handler fetches the pool from the call,
 * runs a single store function within pool->write and returns what it answers; a failure at either
 * step ends the handler through TRY. No rule about organizations is checked here, so validation
 * has to come from the store or the database.
 */
#include "features/organizations/organizations.h"

#include "contract/features/organizations/organizations.commands.h"
#include "contract/features/organizations/records.h"
#include "db/pool.h"

namespace tvl::commands {

namespace {

Result<std::vector<db::Organization>> organizations_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto orgs = TRY(pool->write([](db::Connection& c) { return db::list_organizations(c); }));
  return orgs;
}

// The optional result lets a caller tell a missing organization from a failed lookup.
Result<std::optional<db::Organization>> organizations_get(Call& call,
                                                          const contract::organizations::OrganizationsGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto org = TRY(pool->write([&](db::Connection& c) { return db::get_organization(c, id); }));
  return org;
}

Result<db::Organization> organizations_create(Call& call,
                                              const contract::organizations::OrganizationsCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // The payload is borrowed from the arguments, not copied, and is used only while the write
  // callback runs.
  const auto& payload = args.payload;
  auto org = TRY(pool->write([&](db::Connection& c) { return db::create_organization(c, payload); }));
  return org;
}

Result<db::Organization> organizations_update(Call& call,
                                              const contract::organizations::OrganizationsUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& payload = args.payload;
  auto org = TRY(pool->write([&](db::Connection& c) { return db::update_organization(c, payload); }));
  return org;
}

// Success carries no value, so the caller learns only that the store reported no error.
Status organizations_delete(Call& call, const contract::organizations::OrganizationsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_organization(c, id); }));
  return {};
}

}  // namespace

void register_organizations_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ORGANIZATIONS); }

}  // namespace tvl::commands
