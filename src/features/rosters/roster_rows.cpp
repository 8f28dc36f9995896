#include "contract/features/rosters/roster_rows.commands.h"
#include "features/rosters/roster_args.h"
#include "features/rosters/roster_store.h"
#include "features/rosters/roster_versions.h"
#include "features/rosters/rosters.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;
using roster::json_list;

// The input of roster_rows_update: a row id and the row's new values
// (`conf` and `league` are never changed by an edit).
struct UpdateRosterRow {
  std::int64_t id = 0;
  store::RowValues values;
};

}  // namespace
}  // namespace tvl::commands

namespace tvl {

template <>
struct FromJson<commands::UpdateRosterRow> {
  static Result<commands::UpdateRosterRow> read(const Json& j) {
    RecordReader r(j, "UpdateRosterRow", {"id"});
    TRY(r.check());
    commands::UpdateRosterRow u;
    u.id = TRY(r.req<std::int64_t>("id"));
    u.values = TRY(commands::roster::read_row_values(j, "UpdateRosterRow"));
    return u;
  }
};

}  // namespace tvl

namespace tvl::commands {
namespace {

constexpr std::string_view kDefaultOrigin = "refresh";

Result<Json> roster_rows_list(Call& call, const contract::rosters_roster_rows::RosterRowsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  return json_list(TRY(store::list_for_roster(*pool, roster_id)));
}

Result<Json> roster_rows_replace(Call& call, const contract::rosters_roster_rows::RosterRowsReplaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  auto rows = TRY(call.req<std::vector<store::RowValues>>("rows"));
  auto origin = args.origin.value_or(std::string(kDefaultOrigin));
  auto outcome = TRY(store::replace_rows(*pool, roster_id, rows, origin));
  Json out = Json::object();
  out["changed"] = outcome.changed;
  out["version_id"] = outcome.version_id;
  out["row_count"] = outcome.row_count;
  return out;
}

Result<Json> roster_rows_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto input = TRY(call.req<UpdateRosterRow>("input"));
  TRY(store::update_row(*pool, input.id, input.values));
  return Json(nullptr);
}

Result<Json> roster_rows_delete(Call& call, const contract::rosters_roster_rows::RosterRowsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::delete_row(*pool, id));
  return Json(nullptr);
}

Result<Json> roster_versions_list(Call& call, const contract::rosters_roster_rows::RosterVersionsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  return json_list(TRY(store::list_versions(*pool, roster_id)));
}

Result<Json> roster_version_get(Call& call, const contract::rosters_roster_rows::RosterVersionGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto version_id = args.version_id;
  auto version = TRY(store::get_version(*pool, version_id));
  return version ? store::to_json(*version) : Json(nullptr);
}

Result<Json> roster_version_rows_list(Call& call,
                                      const contract::rosters_roster_rows::RosterVersionRowsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto version_id = args.version_id;
  return json_list(TRY(store::list_for_version(*pool, version_id)));
}

}  // namespace

void register_roster_rows_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_ROWS); }

}  // namespace tvl::commands
