// Refresh of a feed roster: every row remembers what the feed last said, a
// hand correction is held until the feed delivers the same value, and the
// refresh merges the new feed rows with the held corrections.
import type { CommandName, ScopedInvoke } from "../../host/commands";
import { teamArticle } from "./outputColumns";
import {
  buildTeamRow,
  baseCode,
  detectTeamRows,
  foldName,
  joinFullName,
  placeCode,
  readStructure,
  resolveCollisions,
  splitFeedName,
  teamCodeOf,
  uniqueTeamCode,
  type RowInput,
} from "./shortcodes";
import { jsonText, type JsonText } from "../../host/jsonText";
import type { RosterFeedBaseline } from "../../host/contract";

export const TRACKED = ["first_name", "last_name", "jersey", "position", "team"] as const;
export type TrackedField = (typeof TRACKED)[number];
export type Tracked = Record<TrackedField, string>;
export const FIELD_LABELS: Record<TrackedField, string> = {
  first_name: "First name",
  last_name: "Last name",
  jersey: "Jersey",
  position: "Position",
  team: "Team",
};

export class RosterRefreshError extends Error {}

export function readBaseline(json: string | null | undefined): Tracked | null {
  if (!json) return null;
  let v: unknown;
  try {
    v = JSON.parse(json);
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const out = {} as Tracked;
  for (const f of TRACKED) out[f] = typeof o[f] === "string" ? (o[f] as string) : "";
  return out;
}

export function writeBaseline(t: Tracked): JsonText<RosterFeedBaseline> {
  const out = {} as RosterFeedBaseline;
  for (const f of TRACKED) out[f] = t[f];
  return jsonText(out);
}

// A stored baseline written again from what it reads as, or null when it does
// not read, so that no text the back end would refuse is ever sent back.
export function baselineText(json: string | null | undefined): JsonText<RosterFeedBaseline> | null {
  const b = readBaseline(json);
  return b ? writeBaseline(b) : null;
}

export function readHeld(json: string | null | undefined): TrackedField[] {
  if (!json) return [];
  let v: unknown;
  try {
    v = JSON.parse(json);
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
  if (!Array.isArray(v)) return [];
  return TRACKED.filter((f) => v.includes(f));
}

const writeHeld = (fields: TrackedField[]) => (fields.length ? JSON.stringify([...fields].sort()) : null);

export const comparisonForm = (v: string | null | undefined) => foldName((v ?? "").trim()).toLowerCase();
const agree = (a: string, b: string) => comparisonForm(a) === comparisonForm(b);

// What a saved row stores as its baseline and held fields.
export function recordCorrections(
  values: Tracked,
  feedJson: string | null,
): { feed_json: JsonText<RosterFeedBaseline> | null; locked_fields: string | null } {
  const baseline = readBaseline(feedJson);
  if (!baseline) return { feed_json: null, locked_fields: null };
  const held = TRACKED.filter((f) => !agree(values[f].trim(), baseline[f]));
  return { feed_json: writeBaseline(baseline), locked_fields: writeHeld(held) };
}

export type StoredRow = {
  shortcode: string;
  first_name?: string | null;
  last_name?: string | null;
  jersey?: string | null;
  position?: string | null;
  team?: string | null;
  custom_json?: string | null;
  feed_json?: string | null;
  locked_fields?: string | null;
};

export function trackedOf(r: StoredRow): Tracked {
  return {
    first_name: r.first_name ?? "",
    last_name: r.last_name ?? "",
    jersey: r.jersey ?? "",
    position: r.position ?? "",
    team: r.team ?? "",
  };
}

export const countCorrected = (rows: StoredRow[]) => rows.filter((r) => readHeld(r.locked_fields).length > 0).length;

const nameKey = (t: Tracked) => ["name", t.team, t.first_name, t.last_name].map(comparisonForm).join("\0");
const jerseyKey = (t: Tracked) => ["jersey", t.team, t.jersey].map(comparisonForm).join("\0");

type Correction = { current: Tracked; held: TrackedField[] };

export function buildCorrectionIndex(rows: StoredRow[]): Map<string, Correction> {
  const index = new Map<string, Correction>();
  const dropped = new Set<string>();
  const claim = (key: string, c: Correction) => {
    if (dropped.has(key)) return;
    if (index.has(key)) {
      index.delete(key);
      dropped.add(key);
      return;
    }
    index.set(key, c);
  };
  for (const r of rows) {
    const held = readHeld(r.locked_fields);
    if (held.length === 0) continue;
    const current = trackedOf(r);
    const ref = readBaseline(r.feed_json) ?? current;
    const c = { current, held };
    claim(nameKey(ref), c);
    claim(jerseyKey(ref), c);
  }
  return index;
}

export type FeedRow = {
  name?: string | null;
  jersey?: string | null;
  position?: string | null;
  team?: string | null;
  conf?: string | null;
  league?: string | null;
};
export type TeamSetting = { team_name: string; prefix: string; suffix: string; sort_index: number };
export type RefreshRoster = {
  id: number;
  source_kind: string;
  league?: string | null;
  teams_json: string;
  shortcode_structure: string;
  coach_code: string;
  staff_code: string;
};
export type RefreshResult = { rowCount: number; collisions: number; held: number; released: string[] };

// The roster's team list; throws the user's message when it is unusable.
export function refreshTeams(roster: RefreshRoster): string[] {
  if (roster.source_kind !== "snap") throw new RosterRefreshError(`Refresh isn't supported for ${roster.source_kind} rosters.`);
  if (!roster.league) throw new RosterRefreshError("Roster has no league — can't refresh from the Tarnsvale Roster Feed.");
  let teams: unknown;
  try {
    teams = JSON.parse(roster.teams_json);
  } catch {
    throw new RosterRefreshError("Roster teams_json is malformed.");
  }
  if (!Array.isArray(teams) || teams.some((t) => typeof t !== "string")) {
    throw new RosterRefreshError("Roster teams_json is malformed.");
  }
  if (teams.length === 0) throw new RosterRefreshError("Roster has no teams selected.");
  return teams as string[];
}

const orNull = (v: string | null | undefined) => (v ? v : null);

export function mergeRefresh(
  roster: RefreshRoster,
  teams: string[],
  settings: TeamSetting[],
  feed: FeedRow[],
  current: StoredRow[],
  keep: boolean,
): { rows: RowInput[]; result: RefreshResult } {
  const structure = readStructure(roster.shortcode_structure);
  const league = roster.league ?? null;
  const index = keep ? buildCorrectionIndex(current) : new Map<string, Correction>();
  const teamRows = detectTeamRows(current);
  const setting = (team: string) => settings.find((s) => s.team_name === team);
  const rows: RowInput[] = [];
  const positions: string[] = [];
  let held = 0;
  const released: string[] = [];
  for (const f of feed) {
    const team = f.team ?? "";
    if (team && !teams.includes(team)) continue;
    const { first, last } = splitFeedName(f.name ?? "");
    const feedValues: Tracked = {
      first_name: first,
      last_name: last,
      jersey: f.jersey ?? "",
      position: f.position ?? "",
      team,
    };
    const correction = index.get(nameKey(feedValues)) ?? index.get(jerseyKey(feedValues));
    const merged = { ...feedValues };
    const stillHeld: TrackedField[] = [];
    for (const field of correction?.held ?? []) {
      const mine = correction!.current[field];
      if (agree(mine, feedValues[field])) {
        const label = FIELD_LABELS[field];
        if (!released.includes(label)) released.push(label);
      } else {
        merged[field] = mine;
        stillHeld.push(field);
      }
    }
    if (stillHeld.length) held++;
    const s = setting(team);
    const fullName = joinFullName(merged.first_name, merged.last_name);
    const code = placeCode(
      structure,
      teamCodeOf(structure, s),
      baseCode({
        jersey: merged.jersey,
        position: merged.position,
        name: fullName,
        coachCode: roster.coach_code,
        staffCode: roster.staff_code,
      }),
    );
    positions.push(merged.position);
    rows.push({
      shortcode: code,
      first_name: orNull(merged.first_name),
      last_name: orNull(merged.last_name),
      full_name: fullName,
      jersey: orNull(merged.jersey),
      position: orNull(merged.position),
      team: orNull(merged.team),
      conf: orNull(f.conf),
      league: orNull(f.league),
      prefix: s?.prefix ?? "",
      suffix: s?.suffix ?? "",
      custom_json: null,
      sort_index: rows.length,
      is_common_code: false,
      feed_json: writeBaseline(feedValues),
      locked_fields: writeHeld(stillHeld),
    });
  }
  const resolved = resolveCollisions(
    rows.map((r, i) => ({ code: r.shortcode, position: positions[i] })),
    league,
  );
  rows.forEach((r, i) => (r.shortcode = resolved.codes[i]));
  let collisions = resolved.changed;
  if (teamRows) {
    const inUse = new Set(rows.map((r) => r.shortcode));
    for (const team of teams) {
      const teamCode = teamCodeOf(structure, setting(team));
      if (!team || !teamCode) continue;
      const code = uniqueTeamCode(inUse, teamCode);
      if (code !== teamCode) collisions++;
      rows.push(
        buildTeamRow({
          shortcode: code,
          teamName: team,
          league,
          structure,
          teamCode,
          kind: teamRows.kind,
          text: teamRows.text,
          sortIndex: rows.length,
          article: teamArticle,
        }),
      );
    }
  }
  return { rows, result: { rowCount: rows.length, collisions, held, released } };
}

type Caller = ScopedInvoke<CommandName>;

export async function refreshRoster(id: number, call: Caller, keep = true): Promise<RefreshResult> {
  const roster = await call("rosters_get", { id });
  if (!roster) throw new RosterRefreshError(`roster ${id} not found`);
  const teams = refreshTeams(roster);
  // refreshTeams has refused a roster without a league.
  const league = roster.league ?? "";
  const [settings, feed, current] = await Promise.all([
    call("roster_team_settings_list", { rosterId: id }),
    call("roster_snap_roster", { league, teams }),
    call("roster_rows_list", { rosterId: id }),
  ]);
  const { rows, result } = mergeRefresh(roster, teams, settings, feed, current, keep);
  await call("roster_rows_replace", { rosterId: id, rows, origin: "refresh" });
  await call("rosters_mark_fetched", { id });
  return result;
}

const plural = (n: number) => (n === 1 ? "" : "s");

export function refreshSummary(r: RefreshResult): string {
  let s = "";
  if (r.collisions > 0) s += ` · ${r.collisions} collision${plural(r.collisions)} disambiguated`;
  if (r.held > 0) s += ` · ${r.held} manual correction${plural(r.held)} kept`;
  if (r.released.length) s += ` · feed caught up on ${r.released.join(", ")} — now tracking again`;
  return s;
}
