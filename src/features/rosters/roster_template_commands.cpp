/*
 * Serves the commands for roster templates and for the folder defaults that point at them, by
 * passing each call to the functions of db::roster. A handler first fetches the shared DbPool from
 * the call state and ends there if that fails; it then calls one store function and hands back its
 * value, or an empty Status for a write. Template create and update both build their record with
 * template_of, so names are trimmed alike on either path. The handlers hold no state and run no
 * SQL themselves.
 */
#include "base/unicode.h"
#include "contract/features/rosters/roster_template_commands.commands.h"
#include "features/rosters/roster_templates.h"
#include "features/rosters/rosters.h"

namespace tvl::commands {
namespace {

namespace store = db::roster;

// A template as stored from its preset keys; the name is stored trimmed of
// Unicode white space.
store::RosterTemplate template_of(std::int64_t id, const roster::TemplateFields& f) {
  // created_at and updated_at keep their initial values, because neither the insert nor the update
  // statement takes them from the record.
  store::RosterTemplate t;
  t.id = id;
  // The store writes the name as it gets it, so trimming has to happen here: "  Home  " is stored
  // as "Home", and a name of white space alone becomes empty.
  t.name = unicode::trim_white_space(f.name);
  t.description = f.description;
  t.league = f.league;
  t.team_count = f.team_count;
  t.column_count = f.column_count;
  t.columns_config_json = f.columns_config_json;
  t.shortcode_structure = f.shortcode_structure;
  t.shortcode_codes_json = f.shortcode_codes_json;
  t.coach_code = f.coach_code;
  t.staff_code = f.staff_code;
  t.mlb_coach_position_based = f.mlb_coach_position_based;
  t.mlb_coach_number_based = f.mlb_coach_number_based;
  t.default_teams_json = f.default_teams_json;
  // A null here has its own meaning in the store: an insert puts a default in its place, and an
  // update keeps the stored value.
  t.team_rows_json = f.team_rows_json;
  return t;
}

Result<std::vector<db::roster::RosterTemplate>> roster_templates_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return TRY(store::list_templates(*pool));
}

Result<std::optional<db::roster::RosterTemplate>> roster_templates_get(
    Call& call, const contract::rosters_roster_template_commands::RosterTemplatesGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  auto found = TRY(store::get_template(*pool, id));
  return found;
}

Result<std::int64_t> roster_templates_create(
    Call& call, const contract::rosters_roster_template_commands::RosterTemplatesCreateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // The 0 is a filler: the insert does not bind an id, and the id returned is the one SQLite gave
  // the new row.
  return TRY(store::create_template(*pool, template_of(0, args.input)));
}

// Writes the full set of preset fields, so a null description or league clears the stored one
// instead of leaving it alone.
Status roster_templates_update(Call& call,
                               const contract::rosters_roster_template_commands::RosterTemplatesUpdateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  TRY(store::update_template(*pool, template_of(args.input.id, args.input.fields)));
  return {};
}

Status roster_templates_delete(Call& call,
                               const contract::rosters_roster_template_commands::RosterTemplatesDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.id;
  TRY(store::delete_template(*pool, id));
  return {};
}

Result<std::vector<db::roster::FolderTemplateDefault>> folder_template_default_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return TRY(store::list_folder_defaults(*pool));
}

// Looks up the exact path only; folder_template_default_effective also considers the folders above
// it.
Result<std::optional<db::roster::FolderTemplateDefault>> folder_template_default_get(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto found = TRY(store::folder_default(*pool, folder_path));
  return found;
}

Status folder_template_default_upsert(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultUpsertArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto template_id = args.template_id;
  TRY(store::upsert_folder_default(*pool, folder_path, template_id));
  return {};
}

Status folder_template_default_delete(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultDeleteArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  TRY(store::delete_folder_default(*pool, folder_path));
  return {};
}

// Answers with the template's id, not the template, and with an empty optional when no folder on
// the way up has a default.
Result<std::optional<std::int64_t>> folder_template_default_effective(
    Call& call, const contract::rosters_roster_template_commands::FolderTemplateDefaultEffectiveArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto folder_path = args.folder_path;
  auto id = TRY(store::effective_folder_default(*pool, folder_path));
  return id;
}

}  // namespace

// The handlers have internal linkage, so the table has to be filled from within this source file.
void register_roster_template_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_ROSTERS_ROSTER_TEMPLATE_COMMANDS);
}

}  // namespace tvl::commands
