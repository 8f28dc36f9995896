/*
 * Command handlers for a roster's live rows and its stored versions. Each handler fetches the
 * shared database pool from the call's state, passes its arguments to one function of the store
 * and returns that result. TRY leaves a handler at the first failure, so without a pool no store
 * function is reached. The handlers keep no state between calls.
 */
#include "contract/features/rosters/roster_rows.commands.h"
#include "features/rosters/roster_store.h"
#include "features/rosters/roster_versions.h"
#include "features/rosters/rosters.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;

// Passed to replace_rows when the caller names no origin.
constexpr std::string_view kDefaultOrigin = "refresh";

// An id that names no roster gives an empty list, not an error.
Result<std::vector<db::roster::RosterRow>> roster_rows_list(
    Call& call, const contract::rosters_roster_rows::RosterRowsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  return TRY(store::list_for_roster(*pool, roster_id));
}

// Only an absent origin takes the default; an empty string is passed on as it is.
Result<db::roster::ReplaceOutcome> roster_rows_replace(
    Call& call, const contract::rosters_roster_rows::RosterRowsReplaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  const auto& rows = args.rows;
  auto origin = args.origin.value_or(std::string(kDefaultOrigin));
  auto outcome = TRY(store::replace_rows(*pool, roster_id, rows, origin));
  return outcome;
}

// The store overwrites its whole set of editable columns from input.values, so a caller changing
// one field has to send the others with their present values.
Status roster_rows_update(Call& call, const contract::rosters_roster_rows::RosterRowsUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& input = args.input;
  TRY(store::update_row(*pool, input.id, input.values));
  return {};
}

// Deleting an id that is already gone still succeeds.
Status roster_rows_delete(Call& call, const contract::rosters_roster_rows::RosterRowsDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::delete_row(*pool, id));
  return {};
}

Result<std::vector<db::roster::RosterVersion>> roster_versions_list(
    Call& call, const contract::rosters_roster_rows::RosterVersionsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  return TRY(store::list_versions(*pool, roster_id));
}

// An empty optional is a successful answer, distinct from a failure.
Result<std::optional<db::roster::RosterVersion>> roster_version_get(
    Call& call, const contract::rosters_roster_rows::RosterVersionGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto version_id = args.version_id;
  auto version = TRY(store::get_version(*pool, version_id));
  return version;
}

Result<std::vector<db::roster::RosterRow>> roster_version_rows_list(
    Call& call, const contract::rosters_roster_rows::RosterVersionRowsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto version_id = args.version_id;
  return TRY(store::list_for_version(*pool, version_id));
}

}  // namespace

// The handlers sit in the unnamed namespace, so this function is their way out to the command
// table.
void register_roster_rows_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_ROWS); }

}  // namespace tvl::commands
