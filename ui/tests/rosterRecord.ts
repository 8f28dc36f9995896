// A roster record for tests of the tagging screens: default column layout,
// current version 4 unless told.
import type { Roster } from "../src/host/contract";
import { jsonText } from "../src/host/jsonText";

export const rosterRecord = (id: number, more: Partial<Roster> = {}): Roster => ({
  id,
  name: "Owls",
  template_id: null,
  league: null,
  teams_json: jsonText(["Owls"]),
  source_kind: "csv",
  source_file: null,
  auto_update: false,
  last_fetched_at: null,
  column_count: 5,
  columns_config_json: jsonText({}),
  shortcode_structure: "prefix",
  shortcode_codes_json: jsonText(["h", "a", "", ""]),
  coach_code: "hc",
  staff_code: "ac",
  mlb_coach_position_based: false,
  mlb_coach_number_based: false,
  created_at: "",
  updated_at: "",
  row_count: 0,
  current_version_id: 4,
  archived_at: null,
  ...more,
});
