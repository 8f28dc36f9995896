// Rows pasted or imported into one step of a camera-serial set, and the
// moving of steps with their rows.
import { COLUMNS, type MatchKey } from "./brantleEval";
import type { DraftRow } from "./brantleRules";
import type { ImportedRow } from "../../host/contract";

// Every non-blank line is a row, split at tabs when it has one, else at
// commas; the first cell is the match value, up to five more are B to F.
export function parsePasted(text: string): string[][] {
  return text
    .split(/\r\n|\n|\r/)
    .filter((l) => l.trim() !== "")
    .map((l) => l.split(l.includes("\t") ? "\t" : ",").map((c) => c.trim()));
}

// A file read for import: the row's code is the match value and its further
// cells are the columns; a person list offers its name as column B.
export const importedCells = (rows: readonly ImportedRow[]): string[][] => rows.map((r) => [r.shortcode ?? "", ...(r.cols.length ? r.cols : [r.name ?? ""])]);

const blankRow = (key_index: number): DraftRow => ({ key_index, match_value: "", col_b: "", col_c: "", col_d: "", col_e: "", col_f: "" });
const hasContent = (r: DraftRow) => r.match_value.trim() !== "" || COLUMNS.some((c) => r[c].trim() !== "");

export type ImportOutcome = { kind: "error" | "info"; message: string } | { kind: "success"; message: string; rows: DraftRow[]; columnCount: number };

// Adds the cells to the rows of step `step`: empty match values are dropped,
// values already in the step or met earlier are skipped (ignoring case), the
// step's empty rows give way, and one empty row follows the new ones.
export function importIntoStep(rows: readonly DraftRow[], step: number, columnCount: number, cells: readonly string[][]): ImportOutcome {
  const given = cells.filter((c) => (c[0] ?? "").trim() !== "");
  if (given.length === 0) return { kind: "error", message: "No rows found — expected the match value in column A" };
  const seen = new Set(rows.filter((r) => r.key_index === step).map((r) => r.match_value.trim().toLowerCase()));
  const fresh: DraftRow[] = [];
  let lastColumn = 0;
  for (const c of given) {
    const value = c[0].trim();
    if (seen.has(value.toLowerCase())) continue;
    seen.add(value.toLowerCase());
    const row = blankRow(step);
    row.match_value = value;
    COLUMNS.forEach((col, i) => {
      const v = (c[i + 1] ?? "").trim();
      row[col] = v;
      if (v) lastColumn = Math.max(lastColumn, i + 1);
    });
    fresh.push(row);
  }
  if (fresh.length === 0) return { kind: "info", message: "All imported values are already in this step" };
  const skipped = given.length - fresh.length;
  const kept = rows.filter((r) => r.key_index !== step || hasContent(r));
  // Rows show under their step, so appending keeps their order within it.
  const next = [...kept, ...fresh, blankRow(step)];
  let message = `Imported ${fresh.length} row${fresh.length === 1 ? "" : "s"}`;
  if (skipped > 0) message += ` (${skipped} duplicate${skipped === 1 ? "" : "s"} skipped)`;
  return { kind: "success", message, rows: next, columnCount: Math.min(6, Math.max(2, columnCount, lastColumn + 1)) };
}

// Swaps step `i` with its neighbour above (-1) or below (+1); the rows go with their steps.
export function moveStep(keys: readonly MatchKey[], rows: readonly DraftRow[], i: number, dir: -1 | 1): { keys: MatchKey[]; rows: DraftRow[] } | null {
  const j = i + dir;
  if (i < 0 || i >= keys.length || j < 0 || j >= keys.length) return null;
  const nextKeys = [...keys];
  [nextKeys[i], nextKeys[j]] = [nextKeys[j], nextKeys[i]];
  const swapped = rows.map((r) => (r.key_index === i ? { ...r, key_index: j } : r.key_index === j ? { ...r, key_index: i } : r));
  // Screen order follows step order, so the saved sort indices do too.
  const ordered = [...swapped].sort((a, b) => a.key_index - b.key_index);
  return { keys: nextKeys, rows: ordered };
}
