// Every command of the rosters family, and whether its success changes what
// the companion app's roster cache is built from (a refresh follows it). The
// keys are checked against the contract, and a test against the family's own
// commands.json, so a new roster command cannot go unclassified; commands of
// other families never refresh the cache.
import type { CommandName } from "./commands";

export const ROSTER_FAMILY = {
  roster_rows_list: false,
  roster_rows_replace: true,
  roster_rows_update: true,
  roster_rows_delete: true,
  roster_versions_list: false,
  roster_version_get: false,
  roster_version_rows_list: false,
  rosters_list: false,
  rosters_get: false,
  rosters_create: true,
  rosters_update: true,
  rosters_set_archived: true,
  rosters_mark_imported: true,
  rosters_mark_fetched: true,
  rosters_delete: true,
  roster_team_settings_list: false,
  roster_team_settings_replace: true,
  roster_import_read: false,
  roster_templates_list: false,
  roster_templates_get: false,
  roster_templates_create: true,
  roster_templates_update: true,
  roster_templates_delete: true,
  // An export writes the roster's file for the companion app to read as well.
  rosters_export_xlsx: true,
  rosters_export_tsv: true,
  // Folder bindings say which roster a folder uses, not what a roster holds.
  roster_binding_list: false,
  roster_binding_get: false,
  roster_binding_upsert: false,
  roster_binding_ensure: false,
  roster_binding_delete: false,
  roster_effective_for_folder: false,
  // Both code-set assignment commands refresh, the read included, as they
  // always have; a refresh too many costs one debounced rebuild.
  roster_code_set_assignments_for_roster: true,
  roster_code_set_assignments_replace_for_roster: true,
  code_set_assignments_for_set: false,
  code_set_assignments_for_template: false,
  code_set_assignments_replace_for_template: false,
  code_set_rows_list: false,
  code_set_rows_replace: false,
  code_sets_create: false,
  code_sets_delete: false,
  code_sets_get: false,
  code_sets_list: false,
  code_sets_update: false,
  folder_template_default_delete: false,
  folder_template_default_effective: false,
  folder_template_default_get: false,
  folder_template_default_list: false,
  folder_template_default_upsert: false,
  vorlink_code_sets_for_scope: false,
  vorlink_code_sets_replace_for_scope: false,
} as const satisfies Partial<Record<CommandName, boolean>>;

export function changesRosters(name: string): boolean {
  return Object.hasOwn(ROSTER_FAMILY, name) && ROSTER_FAMILY[name as keyof typeof ROSTER_FAMILY];
}
