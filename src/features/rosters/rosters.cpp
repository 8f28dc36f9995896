#include "features/rosters/rosters.h"

#include "contract/features/rosters/rosters.commands.h"
#include "features/rosters/roster_args.h"
#include "features/rosters/roster_store.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;
using roster::json_list;

struct NewRoster {
  store::RosterSettings settings;
  std::optional<std::int64_t> template_id;
};

struct UpdateRoster {
  std::int64_t id = 0;
  store::RosterSettings settings;
};

}  // namespace
}  // namespace tvl::commands

namespace tvl {

template <>
struct FromJson<commands::NewRoster> {
  static Result<commands::NewRoster> read(const Json& j) {
    RecordReader r(j, "NewRoster",
                   {"name", "template_id", "league", "teams_json", "source_kind", "source_file", "auto_update",
                    "column_count", "columns_config_json", "shortcode_structure", "shortcode_codes_json", "coach_code",
                    "staff_code", "mlb_coach_position_based", "mlb_coach_number_based"});
    TRY(r.check());
    using commands::roster::present_or;
    commands::NewRoster n;
    db::roster::RosterSettings& s = n.settings;
    const db::roster::RosterSettings d;
    s.name = TRY(r.req<std::string>("name"));
    n.template_id = TRY(r.opt<std::int64_t>("template_id"));
    s.league = TRY(r.opt<std::string>("league"));
    s.teams_json = TRY(r.req<std::string>("teams_json"));
    s.source_kind = TRY(r.req<std::string>("source_kind"));
    s.source_file = TRY(r.opt<std::string>("source_file"));
    s.auto_update = TRY(r.req<bool>("auto_update"));
    s.column_count = TRY(present_or<std::int64_t>(j, r, "column_count", d.column_count));
    s.columns_config_json = TRY(present_or<std::string>(j, r, "columns_config_json", d.columns_config_json));
    s.shortcode_structure = TRY(present_or<std::string>(j, r, "shortcode_structure", d.shortcode_structure));
    s.shortcode_codes_json = TRY(present_or<std::string>(j, r, "shortcode_codes_json", d.shortcode_codes_json));
    s.coach_code = TRY(present_or<std::string>(j, r, "coach_code", d.coach_code));
    s.staff_code = TRY(present_or<std::string>(j, r, "staff_code", d.staff_code));
    s.mlb_coach_position_based = TRY(present_or<bool>(j, r, "mlb_coach_position_based", d.mlb_coach_position_based));
    s.mlb_coach_number_based = TRY(present_or<bool>(j, r, "mlb_coach_number_based", d.mlb_coach_number_based));
    return n;
  }
};

template <>
struct FromJson<commands::UpdateRoster> {
  static Result<commands::UpdateRoster> read(const Json& j) {
    RecordReader r(j, "UpdateRoster",
                   {"id", "name", "league", "teams_json", "source_kind", "source_file", "auto_update", "column_count",
                    "columns_config_json", "shortcode_structure", "shortcode_codes_json", "coach_code", "staff_code",
                    "mlb_coach_position_based", "mlb_coach_number_based"});
    TRY(r.check());
    commands::UpdateRoster u;
    db::roster::RosterSettings& s = u.settings;
    u.id = TRY(r.req<std::int64_t>("id"));
    s.name = TRY(r.req<std::string>("name"));
    s.league = TRY(r.opt<std::string>("league"));
    s.teams_json = TRY(r.req<std::string>("teams_json"));
    s.source_kind = TRY(r.req<std::string>("source_kind"));
    s.source_file = TRY(r.opt<std::string>("source_file"));
    s.auto_update = TRY(r.req<bool>("auto_update"));
    s.column_count = TRY(r.req<std::int64_t>("column_count"));
    s.columns_config_json = TRY(r.req<std::string>("columns_config_json"));
    s.shortcode_structure = TRY(r.req<std::string>("shortcode_structure"));
    s.shortcode_codes_json = TRY(r.req<std::string>("shortcode_codes_json"));
    s.coach_code = TRY(r.req<std::string>("coach_code"));
    s.staff_code = TRY(r.req<std::string>("staff_code"));
    s.mlb_coach_position_based = TRY(r.req<bool>("mlb_coach_position_based"));
    s.mlb_coach_number_based = TRY(r.req<bool>("mlb_coach_number_based"));
    return u;
  }
};

template <>
struct FromJson<db::roster::NewTeamSetting> {
  static Result<db::roster::NewTeamSetting> read(const Json& j) {
    RecordReader r(j, "NewRosterTeamSetting", {"team_name", "prefix", "suffix", "sort_index"});
    TRY(r.check());
    db::roster::NewTeamSetting s;
    s.team_name = TRY(r.req<std::string>("team_name"));
    s.prefix = TRY(r.req<std::string>("prefix"));
    s.suffix = TRY(r.req<std::string>("suffix"));
    s.sort_index = TRY(r.req<std::int64_t>("sort_index"));
    return s;
  }
};

}  // namespace tvl

namespace tvl::commands {
namespace {

Result<Json> rosters_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return json_list(TRY(store::list_rosters(*pool)));
}

Result<Json> rosters_get(Call& call, const contract::rosters::RostersGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto roster = TRY(store::get_roster(*pool, id));
  return roster ? store::to_json(*roster) : Json(nullptr);
}

Result<Json> rosters_create(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto input = TRY(call.req<NewRoster>("input"));
  return Json(TRY(store::create_roster(*pool, input.settings, input.template_id)));
}

Result<Json> rosters_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto input = TRY(call.req<UpdateRoster>("input"));
  TRY(store::update_roster(*pool, input.id, input.settings));
  return Json(nullptr);
}

Result<Json> rosters_set_archived(Call& call, const contract::rosters::RostersSetArchivedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto archived = args.archived;
  TRY(store::set_archived(*pool, id, archived));
  return Json(nullptr);
}

Result<Json> rosters_mark_imported(Call& call, const contract::rosters::RostersMarkImportedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::mark_imported(*pool, id));
  return Json(nullptr);
}

Result<Json> rosters_mark_fetched(Call& call, const contract::rosters::RostersMarkFetchedArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::mark_fetched(*pool, id));
  return Json(nullptr);
}

Result<Json> rosters_delete(Call& call, const contract::rosters::RostersDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::delete_roster(*pool, id));
  return Json(nullptr);
}

Result<Json> roster_team_settings_list(Call& call, const contract::rosters::RosterTeamSettingsListArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  return json_list(TRY(store::list_team_settings(*pool, roster_id)));
}

Result<Json> roster_team_settings_replace(Call& call, const contract::rosters::RosterTeamSettingsReplaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto roster_id = args.roster_id;
  auto settings = TRY(call.req<std::vector<store::NewTeamSetting>>("settings"));
  TRY(store::replace_team_settings(*pool, roster_id, settings));
  return Json(nullptr);
}

}  // namespace

void register_rosters_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_ROSTERS); }

}  // namespace tvl::commands
