// The roster family of the command map: rosters, rows and versions, team
// settings, folder bindings, code sets and their assignments, templates,
// folder template defaults, import and export. Records keep the back end's
// snake_case keys; arguments are camelCase.

// The settings a roster is created or updated with; the optional ones take
// the back end's defaults when left out.
export type RosterSettingsInput = {
  name: string;
  league?: string | null;
  teams_json: string;
  source_kind: string;
  source_file?: string | null;
  auto_update: boolean;
  column_count: number;
  columns_config_json: string;
  shortcode_structure: string;
  shortcode_codes_json: string;
  coach_code: string;
  staff_code: string;
  mlb_coach_position_based: boolean;
  mlb_coach_number_based: boolean;
};
