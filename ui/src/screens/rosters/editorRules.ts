// The roster editor's working state and its rules: ordering, team checks,
// the rows a Save writes and the Save itself, apart from the screen.
import { checkedRowCells, customCols, rowCellsText, teamArticle, writeColumnsConfig, type ColumnsConfig } from "./outputColumns";
import { recordCorrections } from "./refresh";
import {
  baseCode,
  buildTeamRow,
  collisionGroups,
  compareCodes,
  detectTeamRows,
  joinFullName,
  placeCode,
  resolveCollisions,
  splitFeedName,
  teamCodeOf,
  teamRowOf,
  uniqueTeamCode,
  type RowInput,
  type Structure,
  type TeamRowKind,
} from "./shortcodes";
import { parseTeams } from "./labels";
import type { Roster, SnapRosterRow, UpdateRoster } from "./api";
import { checkedJsonText, DEFAULT_SLOT_CODES, isTextList, jsonText, type JsonText } from "../../host/jsonText";
import type { RosterRowCells } from "../../host/contract";

export type WorkRow = {
  key: string;
  id?: number;
  is_common_code: boolean;
  shortcode: string;
  jersey: string;
  first_name: string;
  last_name: string;
  full_name: string;
  team: string;
  position: string;
  prefix: string;
  suffix: string;
  conf: string;
  league: string;
  custom_json: JsonText<RosterRowCells> | null;
  feed_json: string | null;
  locked_fields: string | null;
};
export type WorkTeam = { id: number; team_name: string; prefix: string; suffix: string };

let keySeq = 0;
export const newRowKey = () => `r${++keySeq}`;

export function toWorkRow(r: Partial<RowInput> & { id?: number }): WorkRow {
  return {
    key: newRowKey(),
    id: r.id,
    is_common_code: !!r.is_common_code,
    shortcode: r.shortcode ?? "",
    jersey: r.jersey ?? "",
    first_name: r.first_name ?? "",
    last_name: r.last_name ?? "",
    full_name: r.full_name ?? "",
    team: r.team ?? "",
    position: r.position ?? "",
    prefix: r.prefix ?? "",
    suffix: r.suffix ?? "",
    conf: r.conf ?? "",
    league: r.league ?? "",
    custom_json: checkedRowCells(r.custom_json),
    feed_json: r.feed_json ?? null,
    locked_fields: r.locked_fields ?? null,
  };
}

// Two empty values are equal, an empty one sorts last, numbers compare as
// numbers, anything else in natural order ignoring case and accents.
export function compareValues(a: string, b: string): number {
  const ea = a === "";
  const eb = b === "";
  if (ea || eb) return ea && eb ? 0 : ea ? 1 : -1;
  const na = Number(a);
  const nb = Number(b);
  if (a.trim() !== "" && b.trim() !== "" && Number.isFinite(na) && Number.isFinite(nb) && na !== nb) return na - nb;
  return compareCodes(a, b);
}

export type OrderKey = "" | "shortcode" | "jersey" | "first_name" | "last_name" | "position" | "team";
export const ORDER_KEYS: { value: OrderKey; label: string }[] = [
  { value: "", label: "As built" },
  { value: "shortcode", label: "Shortcode" },
  { value: "jersey", label: "Number" },
  { value: "first_name", label: "First name" },
  { value: "last_name", label: "Last name" },
  { value: "position", label: "Position" },
  { value: "team", label: "Team" },
];
export type Order = { primary: OrderKey; primaryDesc: boolean; secondary: OrderKey; secondaryDesc: boolean };

export function orderRows(rows: WorkRow[], o: Order): WorkRow[] {
  if (!o.primary) return rows;
  const by = (k: OrderKey, desc: boolean) => (a: WorkRow, b: WorkRow) => {
    if (!k) return 0;
    const c = compareValues(a[k], b[k]);
    return desc ? -c : c;
  };
  const p = by(o.primary, o.primaryDesc);
  const s = by(o.secondary, o.secondaryDesc);
  return [...rows].sort((a, b) => Number(a.is_common_code) - Number(b.is_common_code) || p(a, b) || s(a, b));
}

// Loaded rows read in team, then shortcode order.
export function loadOrder(rows: WorkRow[]): WorkRow[] {
  return [...rows].sort((a, b) => a.team.localeCompare(b.team) || compareCodes(a.shortcode, b.shortcode));
}

export type HeaderKey = "type" | "shortcode" | "jersey" | "first_name" | "last_name" | "team" | "position";
export type HeaderSort = { key: HeaderKey; desc: boolean }[];
export const INITIAL_HEADER_SORT: HeaderSort = [
  { key: "type", desc: false },
  { key: "shortcode", desc: false },
];

export function headerSortClick(sort: HeaderSort, key: HeaderKey, shift: boolean): HeaderSort {
  const [first, second] = sort;
  if (!shift) {
    if (first?.key === key) return [{ key, desc: !first.desc }, ...(second ? [second] : [])];
    return [{ key, desc: false }, ...(first ? [first] : [])];
  }
  if (second?.key === key) return [first, { key, desc: !second.desc }];
  if (first?.key === key) return sort;
  return [first, { key, desc: false }];
}

export function headerSorted(rows: WorkRow[], sort: HeaderSort, hasType: boolean): WorkRow[] {
  const keys = sort.filter((k) => hasType || k.key !== "type");
  const value = (r: WorkRow, k: HeaderKey) => (k === "type" ? (r.is_common_code ? "Code" : "Person") : r[k]);
  return [...rows].sort((a, b) => {
    for (const k of keys) {
      const c = compareValues(value(a, k.key), value(b, k.key));
      if (c) return k.desc ? -c : c;
    }
    return 0;
  });
}

export function teamsToAdd(roster: Roster, teams: WorkTeam[], leagueTeams: string[]): string[] {
  if (roster.source_kind !== "snap" || !roster.league || leagueTeams.length === 0) return [];
  const existing = parseTeams(roster.teams_json);
  const out: string[] = [];
  for (const t of teams) {
    const n = t.team_name.trim();
    if (n && leagueTeams.includes(n) && !existing.includes(n) && !out.includes(n)) out.push(n);
  }
  return out;
}

export function teamChecks(teams: WorkTeam[], structure: Structure, adding: string[]): string[] {
  const out: string[] = [];
  if (teams.some((t) => !t.team_name.trim())) out.push("Every team needs a name.");
  const seen = new Map<string, string>();
  for (const t of teams) {
    const n = t.team_name.trim();
    if (!n) continue;
    const k = n.toLowerCase();
    if (seen.has(k)) {
      out.push(`Two teams are both named "${seen.get(k)}".`);
      break;
    }
    seen.set(k, n);
  }
  if (structure !== "none") {
    for (const name of adding) {
      const t = teams.find((x) => x.team_name.trim() === name);
      if (!teamCodeOf(structure, t).trim()) out.push(`Give ${name} a ${structure} below — its players' codes are built from it.`);
    }
  }
  return out;
}

const orNull = (v: string) => (v ? v : null);
export const hasCustomCols = (r: { custom_json: string | null }) => customCols(r.custom_json) !== null;

// The stored form of a working row at a position.
export function rowToWrite(r: WorkRow, index: number): RowInput {
  const shortcode = r.shortcode.trim();
  const first = r.first_name.trim();
  const last = r.last_name.trim();
  const fullName = hasCustomCols(r) ? r.full_name.trim() || shortcode : joinFullName(first, last);
  const values = {
    first_name: first,
    last_name: last,
    jersey: r.jersey.trim(),
    position: r.position.trim(),
    team: r.team.trim(),
  };
  const held = recordCorrections(values, r.feed_json);
  return {
    shortcode,
    first_name: orNull(first),
    last_name: orNull(last),
    full_name: fullName,
    jersey: orNull(values.jersey),
    position: orNull(values.position),
    team: orNull(values.team),
    conf: orNull(r.conf),
    league: orNull(r.league),
    prefix: r.prefix,
    suffix: r.suffix,
    custom_json: r.custom_json,
    sort_index: index,
    is_common_code: r.is_common_code,
    feed_json: held.feed_json,
    locked_fields: held.locked_fields,
  };
}

export type CodeContext = { structure: Structure; coachCode: string; staffCode: string; league: string | null };

// The rows of newly added feed teams, their codes made unique against `existing`.
export function rowsForAddedTeams(
  feed: SnapRosterRow[],
  adding: string[],
  teams: WorkTeam[],
  existing: RowInput[],
  teamRows: { kind: TeamRowKind; text: string } | null,
  ctx: CodeContext,
): RowInput[] {
  const setting = (name: string) => teams.find((t) => t.team_name.trim() === name);
  const fresh: RowInput[] = [];
  const positions: string[] = [];
  for (const f of feed) {
    const team = f.team ?? "";
    if (!adding.includes(team)) continue;
    const { first, last } = splitFeedName(f.name ?? "");
    const full = joinFullName(first, last);
    const s = setting(team);
    positions.push(f.position ?? "");
    fresh.push({
      shortcode: placeCode(
        ctx.structure,
        teamCodeOf(ctx.structure, s),
        baseCode({
          jersey: f.jersey,
          position: f.position,
          name: full,
          coachCode: ctx.coachCode || "hc",
          staffCode: ctx.staffCode || "ac",
        }),
      ),
      first_name: orNull(first),
      last_name: orNull(last),
      full_name: full,
      jersey: orNull(f.jersey ?? ""),
      position: orNull(f.position ?? ""),
      team: orNull(team),
      conf: orNull(f.conf ?? ""),
      league: orNull(f.league ?? ""),
      prefix: s?.prefix ?? "",
      suffix: s?.suffix ?? "",
      custom_json: null,
      sort_index: 0,
      is_common_code: false,
      feed_json: null,
      locked_fields: null,
    });
  }
  const resolved = resolveCollisions(
    fresh.map((r, i) => ({ code: r.shortcode, position: positions[i] })),
    ctx.league,
  );
  const inUse = new Set(existing.map((r) => r.shortcode));
  let next = existing.reduce((m, r) => Math.max(m, r.sort_index), -1) + 1;
  fresh.forEach((r, i) => {
    r.shortcode = uniqueTeamCode(inUse, resolved.codes[i]);
    r.sort_index = next++;
  });
  if (teamRows) {
    for (const name of adding) {
      const teamCode = teamCodeOf(ctx.structure, setting(name)).trim();
      if (!teamCode) continue;
      fresh.push(
        buildTeamRow({
          shortcode: uniqueTeamCode(inUse, teamCode),
          teamName: name,
          league: ctx.league,
          structure: ctx.structure,
          teamCode,
          kind: teamRows.kind,
          text: teamRows.text,
          sortIndex: next++,
          article: teamArticle,
        }),
      );
    }
  }
  return fresh;
}

export type EditorState = {
  roster: Roster;
  name: string;
  teams: WorkTeam[];
  rows: WorkRow[];
  setIds: number[];
  columnCount: number;
  config: ColumnsConfig;
  structure: Structure;
  coachCode: string;
  staffCode: string;
  leagueTeams: string[];
};

export type SaveApi = {
  update: (input: UpdateRoster) => Promise<unknown>;
  replaceTeamSettings: (rosterId: number, settings: { team_name: string; prefix: string; suffix: string; sort_index: number }[]) => Promise<unknown>;
  snapRoster: (league: string, teams: string[]) => Promise<SnapRosterRow[]>;
  replaceRows: (rosterId: number, rows: RowInput[], origin: string) => Promise<unknown>;
  replaceCodeSetIds: (rosterId: number, setIds: number[]) => Promise<unknown>;
};

const plural = (n: number) => (n === 1 ? "" : "s");

// Writes the working state. The players of added teams are fetched before
// anything is written: a failed fetch leaves the roster as it was, so the
// teams are still "to add" at the next Save.
export async function saveRoster(s: EditorState, api: SaveApi): Promise<string> {
  const adding = teamsToAdd(s.roster, s.teams, s.leagueTeams);
  const rows = s.rows.map(rowToWrite);
  let added: RowInput[] = [];
  if (adding.length && s.roster.league) {
    const feed = await api.snapRoster(s.roster.league, adding);
    added = rowsForAddedTeams(feed, adding, s.teams, rows, detectTeamRows(rows), {
      structure: s.structure,
      coachCode: s.coachCode,
      staffCode: s.staffCode,
      league: s.roster.league,
    });
  }
  const r = s.roster;
  await api.update({
    id: r.id,
    name: s.name.trim(),
    league: r.league,
    teams_json: adding.length ? jsonText([...parseTeams(r.teams_json), ...adding]) : checkedJsonText(r.teams_json, isTextList, []),
    source_kind: r.source_kind,
    source_file: r.source_file,
    auto_update: r.auto_update,
    column_count: s.columnCount,
    columns_config_json: writeColumnsConfig(s.config, s.columnCount),
    shortcode_structure: s.structure,
    shortcode_codes_json: checkedJsonText(r.shortcode_codes_json, isTextList, DEFAULT_SLOT_CODES),
    coach_code: s.coachCode,
    staff_code: s.staffCode,
    mlb_coach_position_based: r.mlb_coach_position_based,
    mlb_coach_number_based: r.mlb_coach_number_based,
  });
  await api.replaceTeamSettings(
    r.id,
    s.teams.map((t, i) => ({ team_name: t.team_name, prefix: t.prefix, suffix: t.suffix, sort_index: i })),
  );
  const all = [...rows, ...added];
  await api.replaceRows(r.id, all, "edit");
  await api.replaceCodeSetIds(r.id, [...s.setIds].sort((a, b) => a - b));
  const players = added.filter((x) => !teamRowOf(x.custom_json)).length;
  if (adding.length) {
    return `Saved — added ${players} player${plural(players)} from ${adding.join(" and ")}`;
  }
  return `Saved ${all.length} row${plural(all.length)}`;
}

export function saveProblems(name: string, rows: WorkRow[]): { name: boolean; collisions: number; blank: number } {
  const g = collisionGroups(rows.map((r) => r.shortcode));
  return { name: !name.trim(), collisions: g.collisions.length, blank: g.blank };
}

// New codes for every person row by the current structure and coach codes;
// common-code rows keep theirs.
export function rebuildCodes(rows: WorkRow[], teams: WorkTeam[], ctx: CodeContext): { codes: string[]; changed: number } {
  const proposed = rows.map((r) => {
    if (r.is_common_code) return r.shortcode;
    const team = teams.find((t) => t.team_name === r.team);
    return placeCode(
      ctx.structure,
      teamCodeOf(ctx.structure, team),
      baseCode({
        jersey: r.jersey,
        position: r.position,
        name: joinFullName(r.first_name, r.last_name) || r.full_name,
        coachCode: ctx.coachCode,
        staffCode: ctx.staffCode,
      }),
    );
  });
  const { codes } = resolveCollisions(
    rows.map((r, i) => ({ code: proposed[i], position: r.position, fixed: r.is_common_code })),
    ctx.league,
  );
  const changed = rows.filter((r, i) => !r.is_common_code && codes[i] !== r.shortcode).length;
  return { codes, changed };
}

// Whole-word replacement of an edited cell's old value in the row's other
// columns; a letter or digit next to it means another word.
export function replaceWord(text: string, oldValue: string, newValue: string): string {
  if (!oldValue) return text;
  const esc = oldValue.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return text.replace(new RegExp(`(?<![\\p{L}\\p{N}])${esc}(?![\\p{L}\\p{N}])`, "gu"), () => newValue);
}

const stripJersey = (v: string) => v.replace(/^#/, "").replace(/^\((.*)\)$/, "$1");

export type CellMemory = { cols: string[]; full_name: string; jersey: string; position: string; team: string; conf: string };

// A custom-column row after column `col` (0 = B) changed from the remembered value to `value`.
export function editCustomCell(row: WorkRow, memory: CellMemory, col: number, value: string): WorkRow {
  const cols = [...(customCols(row.custom_json) ?? ["", "", "", "", ""])];
  cols[col] = value;
  const next: WorkRow = { ...row };
  if (col === 0) next.full_name = value;
  const oldT = memory.cols[col].trim();
  const newT = value.trim();
  if (oldT !== "") {
    for (let i = 0; i < cols.length; i++) if (i !== col) cols[i] = replaceWord(memory.cols[i], oldT, newT);
    if (col !== 0 && memory.full_name === oldT) next.full_name = newT;
    if (memory.jersey === oldT || memory.jersey === stripJersey(oldT)) next.jersey = stripJersey(newT);
    if (memory.position === oldT) next.position = newT;
    if (memory.team === oldT) next.team = newT;
    if (memory.conf === oldT) next.conf = newT;
  }
  next.custom_json = rowCellsText(cols, teamRowOf(row.custom_json));
  return next;
}

