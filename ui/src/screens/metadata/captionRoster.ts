// The folder's roster as the tagging screens see it: the rows in force (the
// binding's pinned version, else the roster's current rows) read through the
// roster's column layout, the players, and the common codes of the flagged
// rows and of the code sets assigned to the roster.
import { callCommand } from "../../host/callCommand";
import { COLUMN_KEYS, COLUMN_LETTERS, isColumnSet, presetLabel, readColumnsConfig, resolveTeamTokens, rowCells, type ColumnsConfig, type TeamSlot } from "../rosters/outputColumns";
import type { CommonCode, Player } from "./captionTagRules";
import type { CodeSetRow, Roster, RosterRow } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

// A player with the columns B to F of its row in force.
export type RosterPlayer = Player & { number: string; columns: string[] };

export type FolderRoster = {
  rosterId: number | null;
  versionId: number | null;
  roster: Roster | null;
  rows: RosterRow[];
  name: string;
  templateId: number | null;
  layout: ColumnsConfig;
  columnLabels: string[];
  players: RosterPlayer[];
  codes: CommonCode[];
  // The roster's team slots, which fill {team1} to {team4} in code values.
  teams: TeamSlot[];
};

export const NO_ROSTER: FolderRoster = { rosterId: null, versionId: null, roster: null, rows: [], name: "", templateId: null, layout: {}, columnLabels: [...COLUMN_LETTERS], players: [], codes: [], teams: [] };

const NUMBER_PRESETS = new Set(["number1", "number2", "number3"]);

// Column labels B to F: the preset's label, a custom column's own text, else
// the letter.
export function columnLabels(layout: ColumnsConfig): string[] {
  return COLUMN_KEYS.map((k, i) => {
    const e = layout[k];
    if (!isColumnSet(e)) return COLUMN_LETTERS[i];
    return e.type === "preset" ? presetLabel(e.value) : e.value;
  });
}

// The column (0 = B) carrying a preset, or -1.
function presetColumn(layout: ColumnsConfig, test: (v: string) => boolean): number {
  return COLUMN_KEYS.findIndex((k) => {
    const e = layout[k];
    return !!e && e.type === "preset" && test(e.value);
  });
}

// Codes of several code sets: a code keeps the first set's row.
export function codesOfSets(sets: readonly CodeSetRow[][]): CommonCode[] {
  const seen = new Map<string, CommonCode>();
  for (const rows of sets) {
    for (const r of [...rows].sort((a, b) => a.sort_index - b.sort_index)) {
      const code = r.code.trim().toLowerCase();
      if (!code || seen.has(code)) continue;
      const row = [r.col_b, r.col_c, r.col_d, r.col_e, r.col_f];
      seen.set(code, { code, phrase: r.col_b ?? "", row });
    }
  }
  return [...seen.values()];
}

// Players and flagged common codes of the rows in force.
export function rosterEntries(rows: readonly RosterRow[], roster: Pick<Roster, "league" | "mlb_coach_position_based">, layout: ColumnsConfig): { players: RosterPlayer[]; codes: CommonCode[] } {
  const numberCol = presetColumn(layout, (v) => NUMBER_PRESETS.has(v));
  const players: RosterPlayer[] = [];
  const codes: CommonCode[] = [];
  for (const r of rows) {
    const columns = rowCells(r, layout, { league: roster.league, mlbPositionBased: roster.mlb_coach_position_based });
    const name = columns[0] || r.full_name || r.shortcode;
    if (r.is_common_code) {
      codes.push({ code: r.shortcode.toLowerCase(), phrase: columns[0] || r.full_name, row: [columns[0] || r.full_name, columns[1] || null, columns[2] || null, columns[3] || null, columns[4] || null] });
      continue;
    }
    const number = (numberCol >= 0 ? columns[numberCol] : (r.jersey ?? "")).trim();
    players.push({ code: r.shortcode, name, position: r.position ?? "", team: r.team ?? "", number, columns });
  }
  return { players, codes };
}

// A code's values with the team placeholders filled from the roster's slots,
// as they are shown, composed and frozen into a tag.
export function withTeams(code: CommonCode, teams: readonly TeamSlot[], league: string | null): CommonCode {
  const fill = (v: string) => resolveTeamTokens(v, [...teams], league);
  return { ...code, phrase: fill(code.phrase), row: code.row.map((v) => (v === null ? null : fill(v))) };
}

// The roster's assigned code sets: its own, else its template's.
export async function assignedSets(rosterId: number, templateId: number | null): Promise<number[]> {
  const own = await callCommand("roster_code_set_assignments_for_roster", { rosterId });
  if (own.length || templateId === null) return own;
  return callCommand("code_set_assignments_for_template", { templateId });
}

export async function loadFolderRoster(folder: string): Promise<FolderRoster> {
  const binding = await callCommand("roster_effective_for_folder", { folderPath: folder }).catch(traceFailure("roster_effective_for_folder", null));
  if (!binding?.roster_id) return NO_ROSTER;
  const roster = await callCommand("rosters_get", { id: binding.roster_id }).catch(traceFailure("rosters_get", null));
  if (!roster) return NO_ROSTER;
  const versionId = binding.version_id ?? roster.current_version_id;
  const pinned = binding.version_id !== null && binding.version_id !== roster.current_version_id;
  const rows = await (pinned ? callCommand("roster_version_rows_list", { versionId: binding.version_id! }) : callCommand("roster_rows_list", { rosterId: roster.id })).catch(traceFailure("roster_rows_list", [] as RosterRow[]));
  const layout = readColumnsConfig(roster.columns_config_json);
  const { players, codes } = rosterEntries(rows, roster, layout);
  const setIds = await assignedSets(roster.id, roster.template_id).catch(traceFailure("roster code sets", [] as number[]));
  const setRows = await Promise.all(setIds.map((setId) => callCommand("code_set_rows_list", { setId }).catch(traceFailure("code_set_rows_list", [] as CodeSetRow[]))));
  const teams = await callCommand("roster_team_settings_list", { rosterId: roster.id }).catch(traceFailure("roster_team_settings_list", []));
  const flagged = new Set(codes.map((c) => c.code));
  const fromSets = codesOfSets(setRows).filter((c) => !flagged.has(c.code));
  const filled = [...codes, ...fromSets].map((c) => withTeams(c, teams, roster.league));
  return { rosterId: roster.id, versionId, roster, rows, name: roster.name, templateId: roster.template_id, layout, columnLabels: columnLabels(layout), players, codes: filled, teams };
}
