#include "base/unicode.h"
#include "contract/features/rosters/roster_template_commands.commands.h"
#include "features/rosters/roster_args.h"
#include "features/rosters/roster_templates.h"
#include "features/rosters/rosters.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;

// The fourteen preset keys shared by NewRosterTemplate and
// UpdateRosterTemplate; the name is stored trimmed of Unicode white space.
Result<store::RosterTemplate> read_template(const Json& j, std::string_view record_name, bool with_id) {
  std::vector<std::string_view> fields = {"name",
                                          "description",
                                          "league",
                                          "team_count",
                                          "column_count",
                                          "columns_config_json",
                                          "shortcode_structure",
                                          "shortcode_codes_json",
                                          "coach_code",
                                          "staff_code",
                                          "mlb_coach_position_based",
                                          "mlb_coach_number_based",
                                          "default_teams_json",
                                          "team_rows_json"};
  if (with_id) fields.insert(fields.begin(), "id");
  RecordReader r(j, record_name, std::move(fields));
  TRY(r.check());
  store::RosterTemplate t;
  if (with_id) t.id = TRY(r.req<std::int64_t>("id"));
  t.name = unicode::trim_white_space(TRY(r.req<std::string>("name")));
  t.description = TRY(r.opt<std::string>("description"));
  t.league = TRY(r.opt<std::string>("league"));
  t.team_count = TRY(r.req<std::int64_t>("team_count"));
  t.column_count = TRY(r.req<std::int64_t>("column_count"));
  t.columns_config_json = TRY(r.req<std::string>("columns_config_json"));
  t.shortcode_structure = TRY(r.req<std::string>("shortcode_structure"));
  t.shortcode_codes_json = TRY(r.req<std::string>("shortcode_codes_json"));
  t.coach_code = TRY(r.req<std::string>("coach_code"));
  t.staff_code = TRY(r.req<std::string>("staff_code"));
  t.mlb_coach_position_based = TRY(r.req<bool>("mlb_coach_position_based"));
  t.mlb_coach_number_based = TRY(r.req<bool>("mlb_coach_number_based"));
  t.default_teams_json = TRY(r.req<std::string>("default_teams_json"));
  t.team_rows_json = TRY(r.opt<std::string>("team_rows_json"));
  return t;
}

struct NewRosterTemplate {
  store::RosterTemplate t;
};
struct UpdateRosterTemplate {
  store::RosterTemplate t;
};

}  // namespace
}  // namespace tvl::commands

namespace tvl {

template <>
struct FromJson<commands::NewRosterTemplate> {
  static Result<commands::NewRosterTemplate> read(const Json& j) {
    return commands::NewRosterTemplate{TRY(commands::read_template(j, "NewRosterTemplate", false))};
  }
};

template <>
struct FromJson<commands::UpdateRosterTemplate> {
  static Result<commands::UpdateRosterTemplate> read(const Json& j) {
    return commands::UpdateRosterTemplate{TRY(commands::read_template(j, "UpdateRosterTemplate", true))};
  }
};

}  // namespace tvl

namespace tvl::commands {
namespace {

Result<Json> roster_templates_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return roster::json_list(TRY(store::list_templates(*pool)));
}

Result<Json> roster_templates_get(Call& call,
                                  const contract::rosters_roster_template_commands::RosterTemplatesGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto found = TRY(store::get_template(*pool, id));
  return found ? store::to_json(*found) : Json(nullptr);
}

Result<Json> roster_templates_create(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto input = TRY(call.req<NewRosterTemplate>("input"));
  return Json(TRY(store::create_template(*pool, input.t)));
}

Result<Json> roster_templates_update(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto input = TRY(call.req<UpdateRosterTemplate>("input"));
  TRY(store::update_template(*pool, input.t));
  return Json(nullptr);
}

Result<Json> roster_templates_delete(
    Call& call, const contract::rosters_roster_template_commands::RosterTemplatesDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::delete_template(*pool, id));
  return Json(nullptr);
}

Result<Json> folder_template_default_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return roster::json_list(TRY(store::list_folder_defaults(*pool)));
}

Result<Json> folder_template_default_get(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto found = TRY(store::folder_default(*pool, folder_path));
  return found ? store::to_json(*found) : Json(nullptr);
}

Result<Json> folder_template_default_upsert(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultUpsertArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto template_id = args.template_id;
  TRY(store::upsert_folder_default(*pool, folder_path, template_id));
  return Json(nullptr);
}

Result<Json> folder_template_default_delete(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  TRY(store::delete_folder_default(*pool, folder_path));
  return Json(nullptr);
}

Result<Json> folder_template_default_effective(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultEffectiveArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto id = TRY(store::effective_folder_default(*pool, folder_path));
  return id ? Json(*id) : Json(nullptr);
}

}  // namespace

void register_roster_template_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_TEMPLATE_COMMANDS);
}

}  // namespace tvl::commands
