// The code-set form's rules: starter codes by sport, the merge of pasted or
// uploaded rows, sorting and the checks and rows of a save. Pure.
import { plural } from "./labels";
import { compareCodes } from "./shortcodes";
import type { NewCodeSetRow } from "../../host/contract";

export type FormRow = { code: string; values: string[] };
export const emptyRow = (): FormRow => ({ code: "", values: ["", "", "", "", ""] });

export type Sport = "football" | "basketball" | "baseball" | "hockey" | "soccer";
export const SPORTS: { id: Sport; label: string }[] = [
  { id: "football", label: "Football" },
  { id: "basketball", label: "Basketball" },
  { id: "baseball", label: "Baseball" },
  { id: "hockey", label: "Hockey" },
  { id: "soccer", label: "Soccer" },
];

const starter = (lines: string): [string, string][] =>
  lines.split(";").map((l) => {
    const t = l.trim();
    const at = t.indexOf(" ");
    return [t.slice(0, at), t.slice(at + 1)];
  });

export const STARTER_CODES: Record<Sport, [string, string][]> = {
  baseball: starter(
    "hts hits a home run; ptc pitches the ball; fld fields a ground ball; swn swings at a pitch; sld slides into base; ct1 catches a fly ball; tgs tags a runner; cl1 celebrates a win; rnd rounds the bases; stl steals a base; crs crosses home plate",
  ),
  basketball: starter(
    "drv drives to the basket; sht shoots a jumper; tks takes a shot; tk1 takes a shot on goal; gsf goes for a layup; sc1 scores a layup; blc blocks a shot; dnk dunks the ball; rbn rebounds the ball; st1 steals the ball; cl2 celebrates a basket; dr1 dribbles past defender; grd guards an opponent; cmm commits a foul; cl1 celebrates a win",
  ),
  football: starter(
    "dvn advances the ball; ctc catches a pass; tck tackles a player; rns runs for a touchdown; scr scores a touchdown; thr throws a pass; kck kicks a field goal; kc1 kicks an extra point; crr carries the ball; mks makes an interception; rcv recovers a fumble; clb celebrates a touchdown; bl1 blocks a kick; lns lines up for a play; cl1 celebrates a win",
  ),
  hockey: starter(
    "tk1 takes a shot on goal; tks takes a shot; ps1 passes the puck; sc2 scores a goal; cl3 celebrates a goal; df1 defends the net; mk1 makes a save; blc blocks a shot; chc checks an opponent; fcs faces off; cl1 celebrates a win",
  ),
  soccer: starter(
    "tk1 takes a shot on goal; tks takes a shot; pss passes the ball; drb dribbles the ball; hds heads the ball; dfn defends the ball; sc2 scores a goal; svs saves a shot; sl1 slides for the ball; cl3 celebrates a goal; grd guards an opponent; kc2 kicks a corner kick; tk2 takes a penalty kick; th1 throw-ins the ball",
  ),
};

export const isFilled = (r: FormRow) => r.code.trim() !== "" || r.values.some((v) => v.trim() !== "");
const key = (code: string) => code.trim().toLowerCase();
const has = (rows: FormRow[], code: string) => rows.some((r) => key(r.code) === key(code));

export type FormToast = { text: string; kind: "success" | "info" | "error" };
// The rows after a merge (null: nothing changes), the widened column count and what to say.
export type MergeResult = { rows: FormRow[] | null; columnCount?: number; toast: FormToast };

export function addStarter(rows: FormRow[], code: string, text: string): MergeResult {
  if (has(rows, code)) return { rows: null, toast: { text: `"${code}" is already in this set`, kind: "info" } };
  return {
    rows: [...rows.filter(isFilled), { code, values: [text, "", "", "", ""] }, emptyRow()],
    toast: { text: `Added "${code}"`, kind: "success" },
  };
}

export function addAllStarters(rows: FormRow[], sport: Sport): MergeResult {
  const label = SPORTS.find((s) => s.id === sport)!.label;
  const all = STARTER_CODES[sport];
  const fresh = all.filter(([c]) => !has(rows, c));
  if (fresh.length === 0) return { rows: null, toast: { text: `All ${all.length} ${label} codes are already in this set`, kind: "info" } };
  const skipped = all.length - fresh.length;
  return {
    rows: [...rows.filter(isFilled), ...fresh.map(([code, t]) => ({ code, values: [t, "", "", "", ""] })), emptyRow()],
    toast: {
      text: `Added ${fresh.length} ${label} code${plural(fresh.length)}${skipped > 0 ? ` (${skipped} already present)` : ""}`,
      kind: "success",
    },
  };
}

// Pasted text: one row a line, split at tabs when the line has one, else at commas.
export function parsePaste(text: string): FormRow[] {
  return text
    .split(/\r?\n/)
    .filter((l) => l.trim() !== "")
    .map((l) => {
      const cells = (l.includes("\t") ? l.split("\t") : l.split(",")).map((c) => c.trim());
      const values = cells.slice(1, 6);
      while (values.length < 5) values.push("");
      return { code: cells[0] ?? "", values };
    });
}

// Adds incoming rows whose codes are new; widens the column count to the
// widest value column used.
export function mergeRows(rows: FormRow[], incoming: FormRow[], columnCount: number): MergeResult {
  const withCode = incoming.filter((r) => r.code.trim() !== "");
  if (withCode.length === 0) return { rows: null, toast: { text: "No rows found — expected code in column A", kind: "error" } };
  let widest = 0;
  for (const r of withCode) r.values.forEach((v, i) => v.trim() !== "" && (widest = Math.max(widest, i + 1)));
  const count = Math.min(6, Math.max(columnCount, 2, widest + 1));
  const kept = rows.filter(isFilled);
  const fresh: FormRow[] = [];
  for (const r of withCode) if (!has(kept, r.code) && !has(fresh, r.code)) fresh.push({ code: r.code.trim(), values: r.values });
  const skipped = withCode.length - fresh.length;
  if (fresh.length === 0) return { rows: null, toast: { text: "All pasted codes are already in this set", kind: "info" } };
  return {
    rows: [...kept, ...fresh, emptyRow()],
    columnCount: count,
    toast: {
      text: `Imported ${fresh.length} row${plural(fresh.length)}${skipped > 0 ? ` (${skipped} duplicate${plural(skipped)} skipped)` : ""}`,
      kind: "success",
    },
  };
}

export function sortByCode(rows: FormRow[]): FormRow[] {
  return [...rows].sort((a, b) => {
    const x = key(a.code);
    const y = key(b.code);
    if (!x || !y) return x ? -1 : y ? 1 : 0;
    return compareCodes(x, y);
  });
}

export function codeSetProblem(name: string, columnCount: number, rows: FormRow[]): string | null {
  if (!name.trim()) return "Give the code set a name";
  if (columnCount < 2 || columnCount > 6) return "Column count must be 2–6";
  const seen = new Set<string>();
  for (const r of rows) {
    const k = key(r.code);
    if (!k) continue;
    if (seen.has(k)) return `Duplicate code "${r.code.trim()}" — codes must be unique within the set`;
    seen.add(k);
  }
  return null;
}

const COLS = ["col_b", "col_c", "col_d", "col_e", "col_f"] as const;

export function rowsToWrite(rows: FormRow[], columnCount: number): NewCodeSetRow[] {
  return rows
    .filter((r) => r.code.trim() !== "")
    .map((r, i) => {
      const out: NewCodeSetRow = { code: r.code.trim(), sort_index: i };
      COLS.forEach((c, j) => {
        out[c] = j < columnCount - 1 && r.values[j] !== "" ? r.values[j] : null;
      });
      return out;
    });
}

// "{name}-{date}.tsv" with every run outside A-Z, a-z and 0-9 turned into "-".
export function codeSetFileName(name: string, date: string): string {
  const base = name.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "") || "codes";
  return `${base}-${date}.tsv`;
}

export function sourceBadge(source: string): string {
  return source === "local" ? "Local" : source === "import" ? "Import" : source === "snap_standard" ? "Standard" : source;
}
