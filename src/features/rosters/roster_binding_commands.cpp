/*
 * Exposes the folder binding store to the dispatcher. Each handler takes the shared pool from the
 * call's state, passes its arguments to one store function and returns the result; a failure at
 * either step ends the command with that error. The rules on pins, inheritance and replacement are
 * kept in the store, not here.
 */
#include "contract/features/rosters/roster_binding_commands.commands.h"
#include "features/rosters/roster_bindings.h"
#include "features/rosters/rosters.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;

Result<std::vector<db::roster::FolderRosterBinding>> roster_binding_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return TRY(store::list_bindings(*pool));
}

// A folder without a visible binding of its own gives an empty optional, not an error. Parents are
// not consulted; roster_effective_for_folder does that.
Result<std::optional<db::roster::FolderRosterBinding>> roster_binding_get(
    Call& call, const contract::rosters_roster_binding_commands::RosterBindingGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto binding = TRY(store::binding_for_folder(*pool, folder_path));
  return binding;
}

Status roster_binding_upsert(Call& call,
                             const contract::rosters_roster_binding_commands::RosterBindingUpsertArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  TRY(store::upsert_binding(*pool, args.input));
  return {};
}

Result<std::string> roster_binding_ensure(
    Call& call, const contract::rosters_roster_binding_commands::RosterBindingEnsureArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto roster_id = args.roster_id;
  auto cascade = args.cascade;
  auto outcome = TRY(store::ensure_binding(*pool, folder_path, roster_id, cascade));
  // The outcome leaves as text, so the words in ensure_outcome_text are part of what callers of
  // this command see.
  return std::string(store::ensure_outcome_text(outcome));
}

// Deleting a binding that does not exist also succeeds, as the store does not report how many rows
// went.
Status roster_binding_delete(Call& call,
                             const contract::rosters_roster_binding_commands::RosterBindingDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  TRY(store::delete_binding(*pool, folder_path));
  return {};
}

Result<db::roster::EffectiveRosterBinding> roster_effective_for_folder(
    Call& call, const contract::rosters_roster_binding_commands::RosterEffectiveForFolderArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  return TRY(store::effective_binding(*pool, folder_path));
}

}  // namespace

void register_roster_binding_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_BINDING_COMMANDS);
}

}  // namespace tvl::commands
