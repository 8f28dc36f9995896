// A new common code made from the caption panel: checked against the roster,
// appended to the roster's own quick-codes set (created and assigned when
// missing), and then tagged on the photo by the panel.
import { callCommand } from "../../host/callCommand";
import { assignedSets, type FolderRoster } from "./captionRoster";
import type { NewCodeSetRow } from "../../host/contract";

export const quickCodesSetName = (rosterName: string) => `Quick codes · ${rosterName.trim() || "roster"}`;

// Why the code cannot be added, or null.
export function newCodeRefusal(rawCode: string, phrase: string, roster: Pick<FolderRoster, "rosterId" | "players" | "codes">): string | null {
  const code = rawCode.trim().toLowerCase();
  if (roster.rosterId === null) return "Bind a roster to this folder first";
  if (!code || /\s/.test(code)) return "A code is one word, no spaces — e.g. hnd";
  if (!phrase.trim()) return "Enter the phrase the code writes";
  if (roster.players.some((p) => p.code.toLowerCase() === code) || roster.codes.some((c) => c.code.toLowerCase() === code)) return `"${code}" is already a code or a player on this roster`;
  return null;
}

// The set's rows in sort order, renumbered from 0, with the new row last.
export function appendCodeRow(rows: readonly NewCodeSetRow[], code: string, phrase: string): NewCodeSetRow[] {
  const kept = [...rows].sort((a, b) => a.sort_index - b.sort_index).map((r, i) => ({ code: r.code, col_b: r.col_b ?? null, col_c: r.col_c ?? null, col_d: r.col_d ?? null, col_e: r.col_e ?? null, col_f: r.col_f ?? null, sort_index: i }));
  return [...kept, { code, col_b: phrase, col_c: null, col_d: null, col_e: null, col_f: null, sort_index: kept.length }];
}

// Adds the code to the quick-codes set and answers the set's name.
export async function addQuickCode(roster: Pick<FolderRoster, "rosterId" | "templateId" | "name">, rawCode: string, phrase: string): Promise<string> {
  if (roster.rosterId === null) throw new Error("Bind a roster to this folder first");
  const rosterId = roster.rosterId;
  const code = rawCode.trim().toLowerCase();
  const name = quickCodesSetName(roster.name);
  const sets = await callCommand("code_sets_list");
  let setId = sets.find((s) => s.name === name)?.id;
  if (setId === undefined) {
    const assigned = await assignedSets(rosterId, roster.templateId);
    setId = await callCommand("code_sets_create", { input: { name, column_count: 2, description: "Codes added from the photo panel", source: "local" } });
    await callCommand("roster_code_set_assignments_replace_for_roster", { rosterId, setIds: [...assigned, setId] });
  }
  const rows = await callCommand("code_set_rows_list", { setId });
  await callCommand("code_set_rows_replace", { setId, rows: appendCodeRow(rows, code, phrase.trim()) });
  return name;
}
