// The New roster dialog's rules: the dated default name, the checks of
// Create and the rows built from the feed's squads. Pure.
import type { SnapRosterRow } from "./api";
import { teamArticle } from "./outputColumns";
import {
  baseCode,
  buildTeamRow,
  joinFullName,
  placeCode,
  resolveCollisions,
  splitFeedName,
  uniqueTeamCode,
  type Structure,
  type TeamRowSetting,
} from "./shortcodes";
import type { NewRosterRow, NewTeamSetting } from "../../host/contract";

const two = (n: number) => String(n).padStart(2, "0");

// "YY-MMDD League: Home vs Away", or "" until a league and a team are chosen.
export function datedName(league: string, teams: string[], now = new Date()): string {
  const chosen = teams.map((t) => t.trim()).filter((t) => t !== "");
  if (!league || chosen.length === 0) return "";
  return `${two(now.getFullYear() % 100)}-${two(now.getMonth() + 1)}${two(now.getDate())} ${league}: ${chosen.join(" vs ")}`;
}

export type Slots = { count: number; teams: string[]; codes: string[] };

export function createProblem(name: string, league: string, slots: Slots): { text: string; id?: string } | null {
  if (!name.trim()) return { text: "Give the roster a name", id: "validate-roster-name" };
  if (!league) return { text: "Pick a league", id: "validate-roster-league" };
  const teams = slots.teams.slice(0, slots.count);
  if (teams.every((t) => t.trim() === "")) return { text: "Pick at least one team", id: "validate-roster-teams" };
  const seen = new Set<string>();
  for (const c of slots.codes.slice(0, slots.count)) {
    const k = c.trim().toLowerCase();
    if (!k) continue;
    if (seen.has(k)) return { text: `Two teams share code "${c}" — adjust before saving`, id: "validate-roster-collisions" };
    seen.add(k);
  }
  return null;
}

// The chosen teams in slot order, each with the code typed in its own slot.
export function chosenTeams(slots: Slots): { team: string; code: string }[] {
  const out: { team: string; code: string }[] = [];
  for (let i = 0; i < slots.count; i++) {
    const team = slots.teams[i].trim();
    if (team) out.push({ team, code: slots.codes[i] ?? "" });
  }
  return out;
}

export type BuildInput = {
  feed: SnapRosterRow[];
  chosen: { team: string; code: string }[];
  league: string;
  structure: Structure;
  coachCode: string;
  staffCode: string;
  teamRows: TeamRowSetting;
};

const orNull = (v: string | null | undefined) => (v && v.trim() !== "" ? v : null);

export function buildFeedRows(b: BuildInput): NewRosterRow[] {
  const codeOf = new Map(b.chosen.map((c) => [c.team, c.code]));
  const fallback = b.chosen[0]?.code ?? "";
  const coach = b.coachCode.trim() || "hc";
  const staff = b.staffCode.trim() || "ac";
  const rows: NewRosterRow[] = b.feed.map((f, i) => {
    const team = f.team ?? "";
    const code = codeOf.get(team) ?? fallback;
    const names = splitFeedName(f.name ?? "");
    const base = baseCode({ jersey: f.jersey, position: f.position, name: f.name, coachCode: coach, staffCode: staff });
    return {
      shortcode: placeCode(b.structure, code, base),
      first_name: orNull(names.first),
      last_name: orNull(names.last),
      full_name: joinFullName(names.first, names.last),
      jersey: orNull(f.jersey),
      position: orNull(f.position),
      team: orNull(team),
      conf: orNull(f.conf),
      league: orNull(f.league),
      prefix: b.structure === "prefix" ? code : "",
      suffix: b.structure === "suffix" ? code : "",
      custom_json: null,
      sort_index: i,
      is_common_code: false,
      feed_json: null,
      locked_fields: null,
    };
  });
  const resolved = resolveCollisions(
    rows.map((r) => ({ code: r.shortcode, position: r.position })),
    b.league,
  );
  rows.forEach((r, i) => (r.shortcode = resolved.codes[i]));
  if (b.teamRows.enabled) {
    const inUse = new Set(rows.map((r) => r.shortcode));
    for (const c of b.chosen) {
      if (!c.code.trim()) continue;
      rows.push(
        buildTeamRow({
          shortcode: uniqueTeamCode(inUse, c.code.trim()),
          teamName: c.team,
          league: b.league,
          structure: b.structure,
          teamCode: c.code.trim(),
          kind: b.teamRows.kind,
          text: b.teamRows.text,
          sortIndex: rows.length,
          article: (team, league) => teamArticle(team, league),
        }),
      );
    }
  }
  return rows;
}

export function feedTeamSettings(chosen: { team: string; code: string }[], structure: Structure): NewTeamSetting[] {
  return chosen.map((c, i) => ({
    team_name: c.team,
    prefix: structure === "prefix" ? c.code : "",
    suffix: structure === "suffix" ? c.code : "",
    sort_index: i,
  }));
}
