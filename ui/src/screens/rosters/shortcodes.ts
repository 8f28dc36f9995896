// Shortcode rules shared by every screen that builds or checks roster rows,
// and by the companion app's roster handler. Pure string work: nothing here
// calls a command.
import type { NewRosterRow } from "../../host/contract";
import { jsonText, type JsonText } from "../../host/jsonText";
import type { TemplateTeamRowCell, TemplateTeamRows } from "../../host/contract";

export type Structure = "none" | "prefix" | "suffix";

export function readStructure(value: string | null | undefined): Structure {
  return value === "none" || value === "suffix" || value === "prefix" ? value : "prefix";
}

const FOLD_MAP: Record<string, string> = {
  "ø": "o", "Ø": "O", "ł": "l", "Ł": "L", "đ": "d", "Đ": "D", "ß": "ss", "æ": "ae", "Æ": "AE",
  "œ": "oe", "Œ": "OE", "þ": "th", "Þ": "Th", "ð": "d", "Ð": "D", "ı": "i", "İ": "I",
  "\u2018": "'", "\u2019": "'", "\u201C": '"', "\u201D": '"', "\u2013": "-", "\u2014": "-", "\u00A0": " ",
};
const FOLD_CHARS = new RegExp(`[${Object.keys(FOLD_MAP).join("")}]`, "g");
const COMBINING = /[\u0300-\u036f]/g;

// The form names are compared in (and generated shortcodes are built from):
// never written, since names are stored and written as the roster spells them.
export function foldName<T extends string | null | undefined>(text: T): T {
  if (!text) return text;
  return text.replace(FOLD_CHARS, (c) => FOLD_MAP[c]).normalize("NFKD").replace(COMBINING, "") as T;
}

export function splitFeedName(name: string | null | undefined): { first: string; last: string } {
  const t = (name ?? "").trim();
  if (!t) return { first: "", last: "" };
  const at = t.indexOf(" ");
  if (at < 0) return { first: t, last: "" };
  return { first: t.slice(0, at), last: t.slice(at + 1).trim() };
}

export function joinFullName(first: string | null | undefined, last: string | null | undefined): string {
  return [first ?? "", last ?? ""].filter((p) => p !== "").join(" ");
}

export function isStaffTitle(position: string | null | undefined): boolean {
  const p = (position ?? "").toLowerCase().trim();
  if (!p) return false;
  if (p === "manager" || p === "bullpen catcher") return true;
  return ["coach", "coordinator", "instructor", "analyst", "director", "interpreter"].some((w) => p.includes(w));
}

export type BaseCodeInput = {
  jersey?: string | null;
  position?: string | null;
  name?: string | null;
  coachCode?: string | null;
  staffCode?: string | null;
};

export function baseCode({ jersey, position, name, coachCode, staffCode }: BaseCodeInput): string {
  const j = (jersey ?? "").trim();
  if (j) return j;
  const p = (position ?? "").toLowerCase().trim();
  if (p === "hc" || p === "manager" || p === "head coach") return coachCode || "hc";
  if (isStaffTitle(position)) return staffCode || "ac";
  const n = (name ?? "").trim();
  if (!n) return "";
  const words = n.split(" ").filter((w) => w !== "");
  const first = words[0][0].toLowerCase();
  return words.length > 1 ? first + words[words.length - 1][0].toLowerCase() : first;
}

export function placeCode(structure: Structure, teamCode: string | null | undefined, base: string): string {
  const b = base.trim();
  const t = (teamCode ?? "").trim();
  if (structure === "none") return b;
  return structure === "prefix" ? t + b : b + t;
}

// The team's code under a structure: its suffix under "suffix", else its prefix.
export function teamCodeOf(structure: Structure, team: { prefix?: string; suffix?: string } | undefined): string {
  if (!team) return "";
  return (structure === "suffix" ? team.suffix : team.prefix) ?? "";
}

const alnumUpper = (s: string) => s.toUpperCase().replace(/[^A-Z0-9]/g, "");

export function isFootballLeague(league: string | null | undefined): boolean {
  const k = alnumUpper(league ?? "");
  if (!k) return false;
  if (k.includes("FOOTBALL") || ["NFL", "CFL", "UFL", "XFL"].includes(k)) return true;
  return isNcaaFootball(k);
}

// The NCAA part of the football test, on the squeezed upper-case league.
export function isNcaaFootball(squeezed: string): boolean {
  return squeezed.startsWith("NCAA") && (squeezed.endsWith("FB") || squeezed.endsWith("FBS") || squeezed.endsWith("FCS"));
}

export type Side = "o" | "d" | "s" | "";

const DEF_HEADS = ["DL", "DE", "DT", "NT", "EDGE", "LB", "OLB", "ILB", "MLB", "CB", "DB", "S", "FS", "SS", "SAF", "ROV", "NB"];
const DEF_WORDS = ["DEFEN", "LINEBACK", "CORNER", "SAFET", "SAFTEY", "NOSE", "SECONDARY"];
const ST_HEADS = ["K", "PK", "P", "LS", "KR", "PR", "KP"];
const ST_WORDS = ["KICK", "PUNT", "SNAP", "RETURN", "SPECIALTEAM"];
const OFF_HEADS = ["QB", "RB", "FB", "WR", "TE", "OL", "T", "OT", "G", "OG", "C", "TB", "HB", "SB", "SL", "WO"];
const OFF_WORDS = ["QUARTER", "QUATER", "RUNNING", "TAILBACK", "FULLBACK", "RECEIV", "RECIEV", "TIGHT", "OFFENS", "CENTER", "GUARD", "TACKLE", "SLOT"];

export function sideOfBall(position: string | null | undefined): Side {
  const p = (position ?? "").toUpperCase().trim();
  if (!p) return "";
  const head = p.split("/")[0].trim();
  const squeeze = alnumUpper(p);
  const has = (words: string[]) => words.some((w) => squeeze.includes(w));
  if (DEF_HEADS.includes(head) || squeeze === "DLINE" || has(DEF_WORDS)) return "d";
  if (ST_HEADS.includes(head) || ST_HEADS.includes(squeeze) || has(ST_WORDS)) return "s";
  if (OFF_HEADS.includes(head) || squeeze === "OLINE" || has(OFF_WORDS)) return "o";
  return "";
}

// Bijective base 26 in lower case: 0 → a, 25 → z, 26 → aa.
export function letterOf(n: number): string {
  let out = "";
  let k = n + 1;
  while (k > 0) {
    const r = (k - 1) % 26;
    out = String.fromCharCode(97 + r) + out;
    k = Math.floor((k - 1) / 26);
  }
  return out;
}

// The n-th letter of the sequence that leaves the side letters o, d and s free.
export function sideFreeLetter(n: number): string {
  let seen = -1;
  for (let i = 0; ; i++) {
    const l = letterOf(i);
    if (l === "o" || l === "d" || l === "s") continue;
    if (++seen === n) return l;
  }
}

export type CollisionRow = { code: string; position?: string | null; fixed?: boolean };

export function resolveCollisions(rows: CollisionRow[], league: string | null | undefined): { codes: string[]; changed: number } {
  const codes = rows.map((r) => r.code);
  const groups = new Map<string, number[]>();
  rows.forEach((r, i) => {
    if (r.code === "") return;
    const g = groups.get(r.code);
    if (g) g.push(i);
    else groups.set(r.code, [i]);
  });
  const taken = new Set<string>();
  for (const [code, members] of groups) {
    if (members.length === 1 || members.some((i) => rows[i].fixed)) taken.add(code);
  }
  const makeFree = (candidate: string) => {
    let c = candidate;
    for (let k = 2; taken.has(c); k++) c = candidate + k;
    taken.add(c);
    return c;
  };
  const football = isFootballLeague(league);
  let changed = 0;
  for (const [code, members] of groups) {
    if (members.length < 2) continue;
    const movable = members.filter((i) => !rows[i].fixed);
    if (movable.length === 0) continue;
    const assign = (i: number, candidate: string) => {
      codes[i] = makeFree(candidate);
      changed++;
    };
    if (football) {
      const buckets: Record<string, number[]> = { o: [], d: [], s: [], "": [] };
      for (const i of movable) buckets[sideOfBall(rows[i].position)].push(i);
      for (const side of ["o", "d", "s"] as const) {
        buckets[side].forEach((i, k) => assign(i, code + side + (k > 0 ? String(k + 1) : "")));
      }
      buckets[""].forEach((i, k) => assign(i, code + sideFreeLetter(k)));
    } else {
      movable.forEach((i, k) => assign(i, code + letterOf(k)));
    }
  }
  return { codes, changed };
}

// A team row's code: the team code when free, else the team code with letters.
export function uniqueTeamCode(inUse: Set<string>, teamCode: string): string {
  if (teamCode === "") return "";
  let c = teamCode;
  for (let k = 0; inUse.has(c); k++) c = teamCode + letterOf(k);
  inUse.add(c);
  return c;
}

export type TeamRowKind = TemplateTeamRowCell["kind"];
export type TeamRowSetting = { enabled: boolean; kind: TeamRowKind; text: string };
export const DEFAULT_TEAM_ROW_SETTING: TeamRowSetting = { enabled: true, kind: "blank", text: "" };
const TEAM_ROW_KINDS: TeamRowKind[] = ["blank", "players_of", "team_players", "custom"];

export function isTeamRowKind(k: unknown): k is TeamRowKind {
  return typeof k === "string" && (TEAM_ROW_KINDS as string[]).includes(k);
}

// The text a template stores its team rows setting as.
export function teamRowsText(s: TeamRowSetting): JsonText<TemplateTeamRows> {
  return jsonText({ enabled: s.enabled, col_c: { kind: s.kind, text: s.kind === "custom" ? s.text : "" } });
}

// The stored `team_rows_json` of a template.
export function readTeamRowSetting(json: string | null | undefined): TeamRowSetting {
  try {
    const v = JSON.parse(json ?? "");
    const kind = v?.col_c?.kind;
    if (!v || typeof v !== "object" || !isTeamRowKind(kind)) return { ...DEFAULT_TEAM_ROW_SETTING };
    const text = kind === "custom" && typeof v.col_c.text === "string" ? v.col_c.text : "";
    return { enabled: v.enabled !== false, kind, text };
  } catch {
    // text that does not parse reads as the fallback
    return { ...DEFAULT_TEAM_ROW_SETTING };
  }
}

// The values a roster row is written with.
export type RowInput = NewRosterRow;

export type TeamRowInput = {
  shortcode: string;
  teamName: string;
  league: string | null;
  structure: Structure;
  teamCode: string;
  kind: TeamRowKind;
  text: string;
  sortIndex: number;
  article: (team: string, league: string | null) => string;
};

export function teamRowColumnC(kind: TeamRowKind, text: string, team: string, article: string): string {
  switch (kind) {
    case "blank":
      return "";
    case "players_of":
      return `Players of ${article}${team}`;
    case "team_players":
      return `${team} players`;
    case "custom":
      return text.split("{team_the}").join(article + team).split("{team}").join(team);
  }
}

export function buildTeamRow(t: TeamRowInput): RowInput {
  const colC = teamRowColumnC(t.kind, t.text, t.teamName, t.article(t.teamName, t.league));
  return {
    shortcode: t.shortcode,
    first_name: null,
    last_name: null,
    full_name: t.teamName,
    jersey: null,
    position: null,
    team: t.teamName || null,
    conf: null,
    league: t.league,
    prefix: t.structure === "prefix" ? t.teamCode : "",
    suffix: t.structure === "suffix" ? t.teamCode : "",
    custom_json: jsonText({
      cols: [t.teamName, colC, "", "", ""],
      team_row: { col_c: { kind: t.kind, text: t.kind === "custom" ? t.text : "" } },
    }),
    sort_index: t.sortIndex,
    is_common_code: false,
    feed_json: null,
    locked_fields: null,
  };
}

// The team-row kind and text of a row, when it is a team row.
export function teamRowOf(customJson: string | null | undefined): { kind: TeamRowKind; text: string } | null {
  if (!customJson) return null;
  try {
    const v = JSON.parse(customJson);
    const cc = v?.team_row?.col_c;
    if (!cc || !isTeamRowKind(cc.kind)) return null;
    return { kind: cc.kind, text: typeof cc.text === "string" ? cc.text : "" };
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
}

export function detectTeamRows(rows: { custom_json?: string | null }[]): { kind: TeamRowKind; text: string } | null {
  for (const r of rows) {
    const t = teamRowOf(r.custom_json);
    if (t) return t;
  }
  return null;
}

// Codes held by two or more rows (after trimming), and rows without a code.
export function collisionGroups(codes: string[]): { collisions: string[]; blank: number } {
  const counts = new Map<string, number>();
  let blank = 0;
  for (const c of codes) {
    const t = c.trim();
    if (!t) {
      blank++;
      continue;
    }
    counts.set(t, (counts.get(t) ?? 0) + 1);
  }
  return { collisions: [...counts].filter(([, n]) => n > 1).map(([c]) => c), blank };
}

// Codes in the order people read them: runs of digits compare as numbers
// (e1, e3, e10, e14), letters without regard to case or accents.
const codeCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export const compareCodes = (a: string, b: string): number => codeCollator.compare(a, b);

export type DuplicateGroup = { key: string; rows: number[] };

export function findDuplicates(codes: string[]): DuplicateGroup[] {
  const byKey = new Map<string, number[]>();
  codes.forEach((c, i) => {
    const k = c.trim().toLowerCase();
    const list = byKey.get(k);
    if (list) list.push(i + 1);
    else byKey.set(k, [i + 1]);
  });
  return [...byKey]
    .filter(([, rows]) => rows.length > 1)
    .map(([key, rows]) => ({ key, rows }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

export function duplicateReport(groups: DuplicateGroup[]): string {
  const parts = groups.slice(0, 3).map((g) => `"${g.key}" on rows ${g.rows.join(" and ")}`);
  let text = parts.join("; ");
  if (groups.length > 3) text += `; and ${groups.length - 3} more`;
  return text;
}

export function isLikelyCommonCode(code: string): boolean {
  const t = code.trim();
  return t !== "" && !/[0-9]/.test(t);
}

export function looksLikePerson(label: string): boolean {
  const t = label.trim();
  if (!t) return false;
  return t.split(/\s+/).every((w) => /^[A-Z]/.test(w)) && /[a-z]/.test(t);
}
