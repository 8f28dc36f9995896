// Output columns of a roster: which text goes into columns B to F of the
// exported code-replacement table, and the export table itself. Pure rules;
// the table loader takes the command caller as an argument so the companion
// server's handler can reuse it.
import type { CommandName, ScopedInvoke } from "../../host/commands";
import { compareCodes, isNcaaFootball, isStaffTitle, isTeamRowKind, teamRowOf } from "./shortcodes";
import type {
  NewCodeSetRow,
  RosterCaptionStyle,
  RosterCoachFormat,
  RosterColumn,
  RosterColumns,
  RosterRowCells,
  TemplateTeamRowCell,
} from "../../host/contract";
import { jsonText, type JsonText } from "../../host/jsonText";
import { traceFailure } from "../../frame/activity";

export type ColumnEntry = RosterColumn;
export type CoachEntry = RosterCoachFormat;
export type LongForm = RosterCaptionStyle["long"];
export type CaptionStyle = RosterCaptionStyle;
export type ColumnKey = Exclude<keyof RosterColumns, "style">;
export type ColumnsConfig = RosterColumns;

export const COLUMN_KEYS: ColumnKey[] = ["col2", "col3", "col4", "col5", "col6"];
export const COLUMN_LETTERS = ["B", "C", "D", "E", "F"];

export const PRESETS: { value: string; label: string }[] = [
  { value: "", label: "Select Option" },
  { value: "name", label: "Full Name" },
  { value: "firstName", label: "First Name" },
  { value: "lastName", label: "Last Name" },
  { value: "number1", label: "Number → 12" },
  { value: "number2", label: "Number → #12" },
  { value: "number3", label: "Number → (12)" },
  { value: "pos1", label: "Pos. → QB" },
  { value: "pos2", label: "Pos. → quarterback" },
  { value: "pos3", label: "Pos. → Quarterback" },
  { value: "team", label: "Team Name" },
  { value: "conf", label: "Conference" },
  { value: "long1", label: "Long Form 1" },
  { value: "long2", label: "Long Form 2" },
  { value: "long3", label: "Long Form 3" },
  { value: "long4", label: "Long Form 4" },
  { value: "custom", label: "Custom Format..." },
];

export const CAPTION_STYLES: { value: LongForm; label: string }[] = [
  { value: "long2", label: "Player of the team" },
  { value: "long4", label: "Team, position, player (N)" },
  { value: "long3", label: "Team, position, player" },
  { value: "long1", label: "Team, player (N)" },
];

export const COACH_FORMATS: { value: string; label: string }[] = [
  { value: "", label: "Same as the column" },
  { value: "nameCommaPosOfTeamLower", label: "Name, title, of the team — commas" },
  { value: "teamPosNameLower", label: "Team, title, name" },
  { value: "namePosOfTeamLower", label: "Name, title, of the team" },
  { value: "posNameSentence", label: "Title, name — starts the sentence" },
  { value: "posNameTitle", label: "Title, name — formal title" },
  { value: "nameCommaPosOfTeamTitle", label: "Name, title, of the team — commas, title case" },
  { value: "teamPosNameTitle", label: "Team, title, name — title case" },
  { value: "namePosOfTeamTitle", label: "Name, title, of the team — title case" },
  { value: "posNameLower", label: "Title, name — all lowercase" },
  { value: "custom", label: "Custom Format..." },
];

export const TOKENS: { token: string; description: string }[] = [
  { token: "{name}", description: "Full name" },
  { token: "{first}", description: "First name" },
  { token: "{last}", description: "Last name" },
  { token: "{jersey}", description: "Jersey number" },
  { token: "{#}", description: "Jersey with #" },
  { token: "{jersey_hash}", description: "Jersey with #" },
  { token: "{jersey_parens}", description: "Jersey in parens" },
  { token: "{position}", description: "Position abbrev" },
  { token: "{pos}", description: "Position abbrev" },
  { token: "{pos_lower}", description: "Position lowercase" },
  { token: "{pos_title}", description: "Position titlecase" },
  { token: "{team}", description: "Team name" },
  { token: "{of_team}", description: "Article-aware team phrase (league rules applied)" },
  { token: "{conf}", description: "Conference" },
];

const LONG_FORMS: LongForm[] = ["long1", "long2", "long3", "long4"];
const isLongForm = (v: unknown): v is LongForm => typeof v === "string" && (LONG_FORMS as string[]).includes(v);

export function presetLabel(value: string): string {
  return PRESETS.find((p) => p.value === value)?.label ?? value;
}

function readCoach(v: unknown): CoachEntry | undefined {
  if (!v || typeof v !== "object") return undefined;
  const o = v as Record<string, unknown>;
  if (typeof o.value !== "string" || o.value === "") return undefined;
  return { type: o.type === "custom" ? "custom" : "preset", value: o.value };
}

export function readColumnsConfig(json: string | null | undefined): ColumnsConfig {
  let v: unknown;
  try {
    v = JSON.parse(json ?? "");
  } catch {
    // text that does not parse reads as the fallback
    return {};
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return {};
  const o = v as Record<string, unknown>;
  const out: ColumnsConfig = {};
  for (const key of COLUMN_KEYS) {
    const e = o[key];
    if (!e || typeof e !== "object") continue;
    const eo = e as Record<string, unknown>;
    const entry: ColumnEntry = {
      type: eo.type === "custom" ? "custom" : "preset",
      value: typeof eo.value === "string" ? eo.value : "",
    };
    const coach = readCoach(eo.coach);
    if (coach) entry.coach = coach;
    out[key] = entry;
  }
  if (o.style && typeof o.style === "object") {
    const so = o.style as Record<string, unknown>;
    const style: CaptionStyle = { long: isLongForm(so.long) ? so.long : "long2" };
    const coach = readCoach(so.coach);
    if (coach) style.coach = coach;
    out.style = style;
  }
  return out;
}

export function isColumnSet(e: ColumnEntry | undefined): e is ColumnEntry {
  return !!e && (e.type === "custom" || e.value !== "");
}

export function writeColumnsConfig(config: ColumnsConfig, columnCount: number): JsonText<ColumnsConfig> {
  const out: ColumnsConfig = {};
  COLUMN_KEYS.slice(0, Math.max(0, columnCount - 1)).forEach((key) => {
    const e = config[key];
    if (isColumnSet(e)) out[key] = e;
  });
  if (config.style) out.style = config.style;
  return jsonText(out);
}

// What the program takes as a columns configuration: objects of the
// described keys only, each holding the type the description gives it.
const isPlainObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const hasOnly = (o: Record<string, unknown>, keys: readonly string[]) => Object.keys(o).every((k) => keys.includes(k));
const isFormatKind = (v: unknown) => v === undefined || v === "preset" || v === "custom";
const isTextOrAbsent = (v: unknown) => v === undefined || typeof v === "string";

function isCoachFormat(v: unknown): boolean {
  return isPlainObject(v) && hasOnly(v, ["type", "value"]) && isFormatKind(v.type) && isTextOrAbsent(v.value);
}

function isColumn(v: unknown): boolean {
  return (
    isPlainObject(v) &&
    hasOnly(v, ["type", "value", "coach"]) &&
    isFormatKind(v.type) &&
    isTextOrAbsent(v.value) &&
    (v.coach === undefined || isCoachFormat(v.coach))
  );
}

export function isColumnsConfig(v: unknown): v is ColumnsConfig {
  if (!isPlainObject(v) || !hasOnly(v, [...COLUMN_KEYS, "style"])) return false;
  if (!COLUMN_KEYS.every((k) => v[k] === undefined || isColumn(v[k]))) return false;
  const style = v.style;
  if (style === undefined) return true;
  return (
    isPlainObject(style) &&
    hasOnly(style, ["long", "coach"]) &&
    (style.long === undefined || isLongForm(style.long)) &&
    (style.coach === undefined || isCoachFormat(style.coach))
  );
}

// A stored columns configuration to send back: the text itself when it holds
// one, else the text of what the page reads from it (so a text an older
// version or another party wrote can never block a save, and shows the same).
export function columnsConfigText(text: string | null | undefined): JsonText<ColumnsConfig> {
  const v = parsed(text);
  return v !== undefined && isColumnsConfig(v) ? (text as JsonText<ColumnsConfig>) : jsonText(readColumnsConfig(text));
}

function parsed(text: string | null | undefined): unknown {
  if (text == null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    // text that does not parse reads as the fallback
    return undefined;
  }
}

export function readColumnCount(n: number | null | undefined): number {
  return typeof n === "number" && Number.isInteger(n) && n >= 2 && n <= 6 ? n : 2;
}

// ---- positions and staff titles

const FOOTBALL: Record<string, string> = {
  QB: "quarterback", RB: "running back", FB: "fullback", WR: "wide receiver", TE: "tight end",
  OL: "offensive lineman", T: "tackle", OT: "offensive tackle", G: "guard", OG: "offensive guard", C: "center",
  DL: "defensive lineman", DE: "defensive end", DT: "defensive tackle", NT: "nose tackle", EDGE: "edge rusher",
  LB: "linebacker", OLB: "outside linebacker", ILB: "inside linebacker", MLB: "middle linebacker",
  CB: "cornerback", DB: "defensive back", S: "safety", FS: "free safety", SS: "strong safety", K: "kicker",
  PK: "placekicker", P: "punter", KR: "kick returner", LS: "long snapper", ATH: "athlete",
};
const BASKETBALL: Record<string, string> = {
  G: "guard", PG: "point guard", SG: "shooting guard", F: "forward", SF: "small forward", PF: "power forward",
  C: "center", ATH: "athlete",
};
const HOCKEY: Record<string, string> = {
  C: "center", LW: "left wing", RW: "right wing", W: "wing", D: "defenseman", G: "goaltender", F: "forward",
};
const SOCCER: Record<string, string> = {
  GK: "goalkeeper", G: "goalkeeper", D: "defender", FB: "fullback", WB: "wingback", M: "midfielder",
  DM: "defensive midfielder", AM: "attacking midfielder", W: "winger", F: "forward", ST: "striker",
};
const BASEBALL: Record<string, string> = {
  P: "pitcher", SP: "starting pitcher", RP: "relief pitcher", CL: "closer", CP: "closer",
  LHP: "left-handed pitcher", RHP: "right-handed pitcher", C: "catcher", "1B": "first baseman",
  "2B": "second baseman", "3B": "third baseman", SS: "shortstop", LF: "left fielder", CF: "center fielder",
  RF: "right fielder", OF: "outfielder", DH: "designated hitter", IF: "infielder", UT: "utility",
  PH: "pinch hitter", PR: "pinch runner",
};

export function positionDictionary(league: string | null | undefined): Record<string, string> | null {
  const l = league ?? "";
  if (l === "NFL" || l === "NCAA FBS" || isNcaaFootball(l.toUpperCase().replace(/[^A-Z0-9]/g, ""))) return FOOTBALL;
  if (["NBA", "NCAA MBB", "NCAA WBB", "WNBA"].includes(l)) return BASKETBALL;
  if (l === "NHL") return HOCKEY;
  if (["MLS", "NWSL", "FIFA World Cup 26", "Liga MX", "Leagues Cup 26"].includes(l)) return SOCCER;
  if (l === "MLB") return BASEBALL;
  return null;
}

const STAFF_ABBREVIATIONS: [string, string][] = [
  ["manager", "MGR"], ["head coach", "HC"], ["bench coach", "BC"], ["pitching coach", "PC"],
  ["hitting coach", "HIT"], ["first base coach", "1B Coach"], ["third base coach", "3B Coach"],
  ["bullpen coach", "BP Coach"], ["bullpen catcher", "BP Catcher"], ["quality control coach", "QC"],
  ["assistant coach", "ASST"], ["associate head coach", "Assoc HC"], ["assistant pitching coach", "Asst PC"],
  ["assistant hitting coach", "Asst HIT"], ["defensive coordinator", "DC"], ["offensive coordinator", "OC"],
  ["special teams coordinator", "ST Coord"], ["goalkeeping coach", "GK Coach"], ["field coordinator", "FC"],
];

export function staffAbbreviation(title: string): string | null {
  const t = title.toLowerCase().trim();
  const exact = STAFF_ABBREVIATIONS.find(([k]) => k === t);
  if (exact) return exact[1];
  const prefix = STAFF_ABBREVIATIONS.find(([k]) => t.startsWith(k));
  if (prefix) return prefix[1];
  if (t.includes("coach")) return "COACH";
  if (t.includes("coordinator")) return "COORD";
  return null;
}

const upperFirst = (w: string) => (w ? w[0].toUpperCase() + w.slice(1) : w);

export type PositionInfo = { abbr: string; lower: string; title: string };

export function positionInfo(league: string | null | undefined, position: string | null | undefined): PositionInfo {
  const p = position ?? "";
  if (!p) return { abbr: "", lower: "", title: "" };
  const upper = p.toUpperCase();
  const found = positionDictionary(league)?.[upper];
  if (found) return { abbr: upper, lower: found, title: found.split(" ").map(upperFirst).join(" ") };
  if (p.includes(" ") || p.length > 4) {
    const title = p
      .split(" ")
      .map((w) => upperFirst(w.toLowerCase()))
      .join(" ");
    return { abbr: staffAbbreviation(p) ?? title, lower: title.toLowerCase(), title };
  }
  return { abbr: upper, lower: "", title: upper };
}

// ---- team names

const NO_ARTICLE = new Set([
  "america", "club america", "atlante", "atlas", "atletico de san luis", "cruz azul", "fc juarez", "guadalajara",
  "leon", "mazatlan fc", "monterrey", "necaxa", "pachuca", "puebla", "pumas unam", "queretaro", "santos",
  "tigres uanl", "tijuana", "toluca", "santos laguna",
]);
const WORLD_CUP = "FIFA World Cup 26";
const WORLD_CUP_ARTICLE = new Set(["netherlands", "gambia", "bahamas", "philippines", "maldives", "comoros"]);
const DISPLAY_NAMES: Record<string, Record<string, string>> = {
  "Liga MX": { santos: "Santos Laguna", america: "Club América" },
  "Leagues Cup 26": { santos: "Santos Laguna", america: "Club América" },
  [WORLD_CUP]: { turkiye: "Turkey", "united states": "USA" },
};

export function lookupForm(team: string): string {
  return team.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase().trim();
}

export function displayTeamName(team: string, league: string | null | undefined): string {
  return DISPLAY_NAMES[league ?? ""]?.[lookupForm(team)] ?? team;
}

// "the " or nothing.
export function teamArticle(team: string, league: string | null | undefined): string {
  if (!team) return "";
  const key = lookupForm(team);
  if (league === WORLD_CUP) return WORLD_CUP_ARTICLE.has(key) ? "the " : "";
  if (NO_ARTICLE.has(key)) return "";
  if (/\b(FC|SC|CF|CITY SC)\b/i.test(team)) return "";
  if (/^\s*(FC|CF|Real|Sporting|Inter)\b/i.test(team)) return "";
  if (/\bUnited\b/i.test(team)) return "";
  if (team === "LAFC" || team === "D.C. United") return "";
  return "the ";
}

export function ofTeamPhrase(team: string, league: string | null | undefined): string {
  if (!team) return "";
  return `of ${teamArticle(team, league)}${team.trim()}`;
}

// ---- cell texts

export type Person = {
  fullName: string;
  jersey?: string | null;
  position?: string | null;
  team?: string | null;
  conf?: string | null;
};
export type CellContext = { league: string | null | undefined; mlbPositionBased: boolean };

type Parts = {
  name: string;
  first: string;
  last: string;
  team: string;
  ofTeam: string;
  number: string;
  conf: string;
  pos: PositionInfo;
};

function partsOf(p: Person, league: string | null | undefined): Parts {
  const name = p.fullName ?? "";
  const words = name.split(" ");
  const first = words[0] ?? "";
  const last = words.length > 1 ? words.slice(1).join(" ") : name;
  const team = displayTeamName(p.team ?? "", league);
  const info = positionInfo(league, p.position);
  return {
    name,
    first,
    last,
    team,
    ofTeam: ofTeamPhrase(team, league),
    number: p.jersey ?? "",
    conf: p.conf ?? "",
    pos: { ...info, abbr: info.abbr || (p.position ?? "") },
  };
}

const tokenRe = (t: string) => new RegExp(t.replace(/[{}#]/g, (c) => `\\${c}`), "gi");
const EXPANSION: [string, (x: Parts) => string][] = [
  ["{of_team}", (x) => x.ofTeam],
  ["{jersey_parens}", (x) => (x.number ? `(${x.number})` : "")],
  ["{jersey_hash}", (x) => (x.number ? `#${x.number}` : "")],
  ["{pos_lower}", (x) => x.pos.lower],
  ["{pos_title}", (x) => x.pos.title],
  ["{position}", (x) => x.pos.abbr],
  ["{jersey}", (x) => x.number],
  ["{first}", (x) => x.first],
  ["{last}", (x) => x.last],
  ["{name}", (x) => x.name],
  ["{team}", (x) => x.team],
  ["{conf}", (x) => x.conf],
  ["{pos}", (x) => x.pos.abbr],
  ["{#}", (x) => (x.number ? `#${x.number}` : "")],
];

function expandFormat(format: string, x: Parts): string {
  let out = format;
  for (const [token, value] of EXPANSION) {
    const v = value(x);
    out = out.replace(tokenRe(token), () => v);
  }
  return out;
}

const spaced = (...parts: string[]) => parts.filter((p) => p !== "").join(" ");

function coachText(coach: CoachEntry, x: Parts): string {
  if (coach.type === "custom") return expandFormat(coach.value, x).trim();
  const { name, team, ofTeam } = x;
  const { lower, title } = x.pos;
  switch (coach.value) {
    case "teamPosNameTitle":
      return spaced(team, title, name).trim();
    case "teamPosNameLower":
      return spaced(team, lower, name).trim();
    case "namePosOfTeamTitle":
      return spaced(name, title, ofTeam).trim();
    case "namePosOfTeamLower":
      return spaced(name, lower, ofTeam).trim();
    case "nameCommaPosOfTeamTitle":
      return `${name}, ${spaced(title, ofTeam)},`.trim();
    case "nameCommaPosOfTeamLower":
      return `${name}, ${spaced(lower, ofTeam)},`.trim();
    case "posNameTitle":
      return spaced(title, name).trim();
    case "posNameSentence":
      return spaced(upperFirst(lower), name).trim();
    case "posNameLower":
      return spaced(lower, name).trim();
    default:
      return "";
  }
}

function longForm(form: LongForm, x: Parts, coachForm: boolean): string {
  const parens = x.number ? `(${x.number})` : "";
  switch (form) {
    case "long1":
      return (coachForm ? spaced(x.team, x.pos.title, x.name) : spaced(x.team, x.name, parens)).trim();
    case "long2":
      return (
        coachForm
          ? spaced(x.name, x.pos.title, x.ofTeam)
          : spaced(x.name, x.number ? `#${x.number}` : "", x.ofTeam)
      ).trim();
    case "long3":
      return spaced(x.team, x.pos.lower, x.name).trim();
    case "long4":
      return (coachForm ? spaced(x.team, x.pos.lower, x.name) : spaced(x.team, x.pos.lower, x.name, parens)).trim();
  }
}

// `column` is a preset value, or a custom format when `custom` is set.
export function cellText(
  person: Person,
  column: { type: "preset" | "custom"; value: string },
  coach: CoachEntry | undefined,
  ctx: CellContext,
): string {
  const x = partsOf(person, ctx.league);
  const staff = isStaffTitle(x.pos.title);
  const isLong = column.type === "preset" && isLongForm(column.value);
  if ((isLong || column.type === "custom") && staff && coach) {
    const t = coachText(coach, x);
    if (t) return t;
  }
  if (column.type === "custom") return expandFormat(column.value, x);
  if (isLong) {
    const coachForm = staff && (!x.number || (ctx.league === "MLB" && ctx.mlbPositionBased));
    return longForm(column.value as LongForm, x, coachForm);
  }
  return presetText(column.value, x);
}

function presetText(value: string, x: Parts): string {
  switch (value) {
    case "name":
      return x.name;
    case "firstName":
      return x.first;
    case "lastName":
      return x.last;
    case "number1":
      return x.number;
    case "number2":
      return x.number ? `#${x.number}` : "";
    case "number3":
      return x.number ? `(${x.number})` : "";
    case "pos1":
      return x.pos.abbr;
    case "pos2":
      return x.pos.lower;
    case "pos3":
      return x.pos.title;
    case "team":
      return x.team;
    case "conf":
      return x.conf;
    default:
      return "";
  }
}

export function defaultColumns(style: CaptionStyle | undefined): ColumnEntry[] {
  const long = style?.long ?? "long2";
  return ["name", long, "number1", "team", "pos2"].map((value) => ({ type: "preset" as const, value }));
}

export type RowPerson = {
  full_name: string;
  jersey?: string | null;
  position?: string | null;
  team?: string | null;
  conf?: string | null;
};

// Columns B to F of a roster row.
export function rowCells(row: RowPerson, config: ColumnsConfig, ctx: CellContext): string[] {
  const person: Person = {
    fullName: row.full_name,
    jersey: row.jersey,
    position: row.position,
    team: row.team,
    conf: row.conf,
  };
  const styleCoach = config.style?.coach;
  if (COLUMN_KEYS.some((k) => isColumnSet(config[k]))) {
    return COLUMN_KEYS.map((k) => {
      const e = config[k];
      return isColumnSet(e) ? cellText(person, e, e.coach ?? styleCoach, ctx) : "";
    });
  }
  return defaultColumns(config.style).map((e) => cellText(person, e, styleCoach, ctx));
}

// ---- team tokens in code-set values

export type TeamSlot = { team_name: string; sort_index: number };

export function resolveTeamTokens(value: string, teams: TeamSlot[], league: string | null | undefined): string {
  if (!value.includes("{")) return value;
  return value.replace(/\{team([1-4])(_the)?\}/gi, (_m, slot: string, the: string | undefined) => {
    const team = teams.find((t) => t.sort_index === Number(slot) - 1)?.team_name ?? "";
    if (!team) return "";
    const shown = displayTeamName(team, league);
    return (the ? teamArticle(team, league) : "") + shown;
  });
}

// ---- export tables

export type ExportRosterRow = RowPerson & { shortcode: string; custom_json?: string | null };
export type ExportCodeSetRow = Omit<NewCodeSetRow, "sort_index"> & { sort_index?: number };
export type ExportTable = { header: string[]; rows: string[][]; defaultLayout: boolean };

export function customCols(customJson: string | null | undefined): string[] | null {
  if (!customJson) return null;
  try {
    const v = JSON.parse(customJson);
    if (!v || !Array.isArray(v.cols)) return null;
    return [0, 1, 2, 3, 4].map((i) => (typeof v.cols[i] === "string" ? v.cols[i] : ""));
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
}

function isRowCells(v: unknown): v is RosterRowCells {
  if (!isPlainObject(v) || !hasOnly(v, ["cols", "team_row"])) return false;
  if (v.cols !== undefined && !(Array.isArray(v.cols) && v.cols.every((c) => typeof c === "string"))) return false;
  const mark = v.team_row;
  if (mark === undefined) return true;
  if (!isPlainObject(mark) || !hasOnly(mark, ["col_c"])) return false;
  const cell = mark.col_c;
  return isPlainObject(cell) && hasOnly(cell, ["kind", "text"]) && isTeamRowKind(cell.kind) && typeof cell.text === "string";
}

// A row's own cells as written: its custom columns and, for a team row, the mark.
export function rowCellsText(cols: string[] | null, teamRow: TemplateTeamRowCell | null): JsonText<RosterRowCells> | null {
  if (!cols && !teamRow) return null;
  const out: RosterRowCells = {};
  if (cols) out.cols = cols;
  if (teamRow) out.team_row = { col_c: teamRow };
  return jsonText(out);
}

// A stored row's cells to send back: the text itself when it holds them, else
// the text of what the page reads from it, or null when it reads as none.
export function checkedRowCells(text: string | null | undefined): JsonText<RosterRowCells> | null {
  if (text == null) return null;
  const v = parsed(text);
  return v !== undefined && isRowCells(v) ? (text as JsonText<RosterRowCells>) : rowCellsText(customCols(text), teamRowOf(text));
}

const CODE_SET_COLS = ["col_b", "col_c", "col_d", "col_e", "col_f"] as const;

export type ExportInput = {
  league: string | null | undefined;
  columnCount: number;
  config: ColumnsConfig;
  mlbPositionBased: boolean;
  rows: ExportRosterRow[];
  teams: TeamSlot[];
  // Each set's rows, already sorted by code.
  codeSets: ExportCodeSetRow[][];
};

// Whether every row has columns B to F of its own; such a roster exports
// them as they are and needs no code sets.
export function allRowsCustom(rows: { custom_json?: string | null }[]): boolean {
  return rows.length > 0 && rows.every((r) => customCols(r.custom_json) !== null);
}

export function buildExportTable(input: ExportInput): ExportTable {
  const { rows, config, league } = input;
  const ctx: CellContext = { league, mlbPositionBased: input.mlbPositionBased };
  if (allRowsCustom(rows)) {
    const cols = rows.map((r) => customCols(r.custom_json) as string[]);
    let width = 0;
    for (const c of cols) c.forEach((v, i) => v.trim() !== "" && (width = Math.max(width, i + 1)));
    return { header: [], rows: rows.map((r, i) => [r.shortcode, ...cols[i].slice(0, width)]), defaultLayout: false };
  }
  const m = Math.max(0, input.columnCount - 1);
  const configured = COLUMN_KEYS.slice(0, m).some((k) => isColumnSet(config[k]));
  const width = configured ? m : Math.max(3, m);
  const header = configured
    ? [
        "shortcode",
        ...COLUMN_KEYS.slice(0, m).map((k, i) => {
          const e = config[k];
          if (!isColumnSet(e)) return "";
          return e.type === "custom" ? `Column ${COLUMN_LETTERS[i]}` : presetLabel(e.value);
        }),
      ]
    : ["shortcode", ...defaultColumns(config.style).slice(0, width).map((e) => presetLabel(e.value))];
  const out: string[][] = rows.map((r) => {
    const cells = customCols(r.custom_json) ?? rowCells(r, config, ctx);
    return [r.shortcode, ...cells.slice(0, width)];
  });
  for (const set of input.codeSets) {
    for (const r of set) {
      const values = CODE_SET_COLS.slice(0, width).map((k) => resolveTeamTokens(r[k] ?? "", input.teams, league));
      while (values.length < width) values.push("");
      out.push([r.code, ...values]);
    }
  }
  return { header, rows: out, defaultLayout: !configured };
}

export const byCode = (a: { code: string }, b: { code: string }) => compareCodes(a.code, b.code);

export function codeSetExportTable(columnCount: number, rows: ExportCodeSetRow[]): { header: string[]; rows: string[][] } {
  const width = Math.min(5, Math.max(1, columnCount - 1));
  const sorted = [...rows].sort((a, b) => (a.sort_index ?? 0) - (b.sort_index ?? 0));
  return {
    header: ["code", ...COLUMN_LETTERS.slice(0, width).map((l) => `Column ${l}`)],
    rows: sorted.map((r) => [r.code, ...CODE_SET_COLS.slice(0, width).map((k) => r[k] ?? "")]),
  };
}

type Caller = ScopedInvoke<CommandName>;

// The export table of a stored roster, read through the roster commands.
export async function loadExportTable(rosterId: number, call: Caller): Promise<ExportTable> {
  const roster = await call("rosters_get", { id: rosterId });
  if (!roster) throw new Error(`roster ${rosterId} not found`);
  const rows = await call("roster_rows_list", { rosterId });
  const base = {
    league: roster.league,
    columnCount: roster.column_count,
    config: readColumnsConfig(roster.columns_config_json),
    mlbPositionBased: roster.mlb_coach_position_based,
    rows,
  };
  if (allRowsCustom(rows)) return buildExportTable({ ...base, teams: [], codeSets: [] });
  let setIds = await call("roster_code_set_assignments_for_roster", { rosterId });
  if (setIds.length === 0 && roster.template_id != null) {
    setIds = await call("code_set_assignments_for_template", { templateId: roster.template_id }).catch(
      traceFailure("code_set_assignments_for_template", [] as number[]),
    );
  }
  const codeSets = await Promise.all(
    setIds.map((setId) =>
      call("code_set_rows_list", { setId }).then(
        (r) => [...r].sort(byCode),
        traceFailure("code_set_rows_list", []),
      ),
    ),
  );
  const teams = await call("roster_team_settings_list", { rosterId });
  return buildExportTable({ ...base, teams, codeSets });
}
