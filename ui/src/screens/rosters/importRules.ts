// What a read roster file becomes: its summary, the checks before a save and
// the team settings and rows it is written as. Pure: nothing here calls a
// command.
import { plural } from "./labels";
import { jsonText } from "../../host/jsonText";
import { duplicateReport, findDuplicates, isLikelyCommonCode, joinFullName, looksLikePerson } from "./shortcodes";
import type { ImportedRow, NewRosterRow, NewTeamSetting } from "../../host/contract";

export const IMPORT_EXTENSIONS = ["xlsx", "xls", "xlsm", "tsv", "csv", "txt"];
export const ROSTER_FILE_FILTERS = [
  { name: "Spreadsheet", extensions: ["xlsx", "xls", "xlsm"] },
  { name: "Tab- or comma-separated", extensions: ["tsv", "csv", "txt"] },
];

export const trimmedCode = (r: ImportedRow) => (r.shortcode ?? "").trim();
const text = (v: string | null | undefined) => (v ?? "").trim();
const orNull = (v: string | null | undefined) => (v && v.trim() !== "" ? v : null);
const hasCols = (r: ImportedRow) => r.cols.length > 0;

export function acceptedPath(path: string): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && IMPORT_EXTENSIONS.includes(path.slice(dot + 1).toLowerCase());
}

// The kind of a read file as the user knows it: its extension, so that a
// .csv reads "csv" although it is stored as a delimited ("tsv") source.
export function fileKindLabel(path: string, sourceKind: string): string {
  return acceptedPath(path) ? path.slice(path.lastIndexOf(".") + 1).toLowerCase() : sourceKind;
}

export const dropHint = () => `Drop a roster spreadsheet (${IMPORT_EXTENSIONS.map((e) => `.${e}`).join(", ")})`;

// The file name without folder and extension.
export function fileStem(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

// Row positions flagged as common codes when a file is read. A roster of
// people whose codes carry no number at all is a roster without numbers, not
// a list of codes: nothing is flagged then.
export function initialCommonFlags(rows: ImportedRow[]): Set<number> {
  const flags = new Set<number>();
  const coded = rows.filter((r) => trimmedCode(r) !== "");
  if (coded.length > 0 && !rows.some(hasCols) && coded.every((r) => isLikelyCommonCode(r.shortcode ?? ""))) return flags;
  rows.forEach((r, i) => {
    if (isLikelyCommonCode(r.shortcode ?? "")) flags.add(i);
  });
  return flags;
}

export function distinctTeams(rows: ImportedRow[]): string[] {
  const seen: string[] = [];
  for (const r of rows) {
    const t = r.team ?? "";
    if (t.trim() !== "" && !seen.includes(t)) seen.push(t);
  }
  return seen;
}

const PERSON_FIELDS = ["shortcode", "name", "first_name", "last_name", "jersey", "position", "team", "prefix", "suffix"] as const;
const LETTERS = ["B", "C", "D", "E", "F"];

export function detectedColumns(rows: ImportedRow[]): string[] {
  const first = rows[0];
  if (!first) return [];
  const present = (k: keyof ImportedRow) => first[k] !== null && first[k] !== undefined;
  if (hasCols(first)) {
    return [
      "shortcode",
      ...LETTERS.slice(0, Math.min(5, first.cols.length)),
      ...(["jersey", "position", "team"] as const).filter(present),
    ];
  }
  return PERSON_FIELDS.filter(present);
}

export type ImportSummary = { rows: number; blank: number; teams: number; columns: string[] };

export function importSummary(rows: ImportedRow[]): ImportSummary {
  return {
    rows: rows.length,
    blank: rows.filter((r) => trimmedCode(r) === "").length,
    teams: distinctTeams(rows).length,
    columns: detectedColumns(rows),
  };
}

// First, last and full name of a person row of a file.
export function fileNames(r: ImportedRow): { first: string; last: string; full: string } {
  const first = text(r.first_name);
  const last = text(r.last_name);
  if (first || last) return { first, last, full: joinFullName(first, last) };
  const name = text(r.name);
  if (!name) return { first: "", last: "", full: "" };
  const space = name.indexOf(" ");
  if (space < 0) return { first: name, last: "", full: name };
  return { first: name.slice(0, space), last: name.slice(space + 1), full: name };
}

// The label of a common-code candidate: its name, else column B.
export const candidateLabel = (r: ImportedRow) => text(r.name) || text(r.cols[0]);

export type Candidate = { index: number; code: string; label: string; personLike: boolean };

// Rows whose code looks like a common code; those labelled like a person first.
export function commonCodeCandidates(rows: ImportedRow[]): Candidate[] {
  const all = rows
    .map((r, index) => ({ index, code: trimmedCode(r), label: candidateLabel(r) }))
    .filter((c) => isLikelyCommonCode(c.code))
    .map((c) => ({ ...c, personLike: looksLikePerson(c.label) }));
  return [...all.filter((c) => c.personLike), ...all.filter((c) => !c.personLike)];
}

// The first problem that stops an import, as its toast text; null when none.
// Why no roster can be made of a read file whatever the user does next, or
// null: the dialogs say it beside the file and keep their Import off.
export function unusableFile(rows: ImportedRow[]): string | null {
  if (rows.length === 0) return "File has no data rows";
  if (rows.every((r) => trimmedCode(r) === "")) return "No shortcode column detected — every row needs a shortcode in the file";
  return null;
}

export function importProblem(rows: ImportedRow[] | null, name: string): string | null {
  if (!rows) return "Pick a file first";
  if (!name.trim()) return "Give the roster a name";
  const unusable = unusableFile(rows);
  if (unusable) return unusable;
  // Rows are numbered in file order, so rows without a code keep their
  // numbers but form no group of their own.
  const groups = findDuplicates(rows.map(trimmedCode)).filter((g) => g.key !== "");
  if (groups.length === 0) return null;
  return `Duplicate shortcodes — ${duplicateReport(groups)}. Every code must be unique within a roster; fix the file, or give each team its own prefix so "p1" becomes "hp1" and "vp1".`;
}

export function importTeamSettings(rows: ImportedRow[]): NewTeamSetting[] {
  return distinctTeams(rows).map((team, i) => {
    const first = rows.find((r) => r.team === team);
    return { team_name: team, prefix: first?.prefix ?? "", suffix: first?.suffix ?? "", sort_index: i };
  });
}

export type ImportPlan = { rows: NewRosterRow[]; skipped: number; common: number };

export function importRows(rows: ImportedRow[], flags: ReadonlySet<number>): ImportPlan {
  const out: NewRosterRow[] = [];
  let skipped = 0;
  rows.forEach((r, i) => {
    const shortcode = trimmedCode(r);
    if (!shortcode) {
      skipped++;
      return;
    }
    const common = flags.has(i);
    const shared = {
      shortcode,
      jersey: orNull(r.jersey),
      position: orNull(r.position),
      team: orNull(r.team),
      conf: orNull(r.conf),
      league: orNull(r.league),
      sort_index: i,
      is_common_code: common,
      feed_json: null,
      locked_fields: null,
    };
    if (hasCols(r)) {
      const first = text(r.first_name);
      const last = text(r.last_name);
      out.push({
        ...shared,
        first_name: first || null,
        last_name: last || null,
        full_name: text(r.name) || shortcode,
        prefix: "",
        suffix: "",
        custom_json: jsonText({ cols: r.cols }),
      });
      return;
    }
    const names = fileNames(r);
    out.push({
      ...shared,
      first_name: names.first || null,
      last_name: names.last || null,
      full_name: names.full,
      prefix: r.prefix ?? "",
      suffix: r.suffix ?? "",
      custom_json: null,
    });
  });
  return { rows: out, skipped, common: out.filter((r) => r.is_common_code).length };
}

export function importedToast(plan: ImportPlan, sets: number): string {
  const n = plan.rows.length;
  let t = `Imported ${n} row${plural(n)}`;
  if (plan.common > 0) t += ` (${plan.common} as common code${plural(plan.common)})`;
  if (plan.skipped > 0) t += ` (skipped ${plan.skipped} with no shortcode)`;
  if (sets > 0) t += `, ${sets} code set${plural(sets)} assigned`;
  return t;
}
