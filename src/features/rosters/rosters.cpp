/*
 * Serves the commands for rosters and their team settings by passing each call to the roster
 * store. Every handler gets the DbPool from the call state first, so a missing pool ends the
 * command before the store is reached. Create and update turn their differing input types into the
 * same RosterSettings through settings_of. Reads return what the store found, and writes other
 * than create answer with an empty Status.
 */
#include "features/rosters/rosters.h"

#include "contract/features/rosters/rosters.commands.h"
#include "features/rosters/roster_store.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;

// The stored settings of a new roster or of a roster edit, which share their keys.
template <typename Input>
store::RosterSettings settings_of(const Input& in) {
  // The values are matched to RosterSettings by position, not by name. Neighbours of the same
  // type, such as coach_code and staff_code, could be swapped without a compile error, so keep
  // this order in step with the struct.
  return {in.name,
          in.league,
          in.teams_json,
          in.source_kind,
          in.source_file,
          in.auto_update,
          in.column_count,
          in.columns_config_json,
          in.shortcode_structure,
          in.shortcode_codes_json,
          in.coach_code,
          in.staff_code,
          in.mlb_coach_position_based,
          in.mlb_coach_number_based};
}

Result<std::vector<db::roster::Roster>> rosters_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return TRY(store::list_rosters(*pool));
}

// An empty optional from the store is passed on as a successful answer; only a failed lookup
// becomes an error.
Result<std::optional<db::roster::Roster>> rosters_get(Call& call, const contract::rosters::RostersGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto roster = TRY(store::get_roster(*pool, id));
  return roster;
}

Result<std::int64_t> rosters_create(Call& call, const contract::rosters::RostersCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& input = args.input;
  // template_id travels beside the settings because it is given only at creation; rosters_update
  // passes none.
  return TRY(store::create_roster(*pool, settings_of(input), input.template_id));
}

Status rosters_update(Call& call, const contract::rosters::RostersUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& input = args.input;
  // The id selects the roster and is not part of the settings, which are handed over as a full set
  // and not as a list of changes.
  TRY(store::update_roster(*pool, input.id, settings_of(input)));
  return {};
}

// The flag is passed on as given, so the one command serves for both values.
Status rosters_set_archived(Call& call, const contract::rosters::RostersSetArchivedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto archived = args.archived;
  TRY(store::set_archived(*pool, id, archived));
  return {};
}

Status rosters_mark_imported(Call& call, const contract::rosters::RostersMarkImportedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::mark_imported(*pool, id));
  return {};
}

Status rosters_mark_fetched(Call& call, const contract::rosters::RostersMarkFetchedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::mark_fetched(*pool, id));
  return {};
}

Status rosters_delete(Call& call, const contract::rosters::RostersDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::delete_roster(*pool, id));
  return {};
}

Result<std::vector<db::roster::RosterTeamSetting>> roster_team_settings_list(
    Call& call, const contract::rosters::RosterTeamSettingsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  return TRY(store::list_team_settings(*pool, roster_id));
}

// Hands over the whole list in one store call, by reference to the arguments, which outlive the
// call.
Status roster_team_settings_replace(Call& call, const contract::rosters::RosterTeamSettingsReplaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  const auto& settings = args.settings;
  TRY(store::replace_team_settings(*pool, roster_id, settings));
  return {};
}

}  // namespace

// Must stay in this source file, since the handlers it registers are not visible outside it.
void register_rosters_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS); }

}  // namespace tvl::commands
