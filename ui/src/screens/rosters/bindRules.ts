// The Set roster dialog's feed rules: default team prefixes, preview row
// keys, the preview with its edits, codes and order, and the rows it writes.
// Pure: nothing here calls a command.
import type { SnapRosterRow } from "./api";
import {
  baseCode,
  collisionGroups,
  isFootballLeague,
  joinFullName,
  placeCode,
  resolveCollisions,
  splitFeedName,
  teamCodeOf,
  type Structure,
} from "./shortcodes";
import type { NewRosterRow } from "../../host/contract";
import { jsonText, type JsonText } from "../../host/jsonText";

export type TeamCodes = { prefix: string; suffix: string };

const isLetterOrDigit = (c: string) => /^[\p{L}\p{N}]$/u.test(c);

// Keeps the codes of teams still selected and gives each newly selected team
// an empty suffix and a free one-character prefix.
export function withDefaultPrefixes(
  selection: string[],
  current: ReadonlyMap<string, TeamCodes>,
): Map<string, TeamCodes> {
  const taken = new Set([...current.values()].map((c) => c.prefix.toLowerCase()));
  const next = new Map<string, TeamCodes>();
  selection.forEach((team, place) => {
    const kept = current.get(team);
    if (kept) {
      next.set(team, kept);
      return;
    }
    const prefix = defaultPrefix(team, place, taken);
    if (prefix) taken.add(prefix);
    next.set(team, { prefix, suffix: "" });
  });
  return next;
}

function defaultPrefix(team: string, place: number, taken: ReadonlySet<string>): string {
  const chars = [...team.toLowerCase()].filter(isLetterOrDigit);
  if (chars.length > 0 && !taken.has(chars[0])) return chars[0];
  const free = chars.find((c) => !taken.has(c));
  if (free) return free;
  for (let i = 0; i < 26; i++) {
    const c = String.fromCharCode(97 + ((place + i) % 26));
    if (!taken.has(c)) return c;
  }
  return "";
}

// One key per feed row: team, name and jersey, with an occurrence number for
// the second and later rows that share them.
export function previewKeys(rows: SnapRosterRow[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((r) => {
    const base = [r.team ?? "", r.name ?? "", r.jersey ?? ""].join("\0");
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n === 0 ? base : `${base}\0${n}`;
  });
}

export type PreviewField = "team" | "jersey" | "first_name" | "last_name" | "position" | "shortcode";
export type PreviewEdits = Record<string, Partial<Record<PreviewField, string>>>;
export type PreviewRow = {
  key: string;
  team: string;
  jersey: string;
  first_name: string;
  last_name: string;
  position: string;
  conf: string;
  league: string;
  shortcode: string;
  fixed: boolean;
  added: boolean;
};

export type SortKey = "" | "number" | "first_name" | "last_name" | "position" | "team";
export type PreviewSort = { primary: SortKey; primaryDesc: boolean; secondary: SortKey; secondaryDesc: boolean };
export const DEFAULT_SORT: PreviewSort = { primary: "number", primaryDesc: false, secondary: "", secondaryDesc: false };

export type PreviewSetup = {
  league: string;
  selection: string[];
  codes: ReadonlyMap<string, TeamCodes>;
  structure: Structure;
  coachCode: string;
  staffCode: string;
  edits: PreviewEdits;
  deleted: ReadonlySet<string>;
  added: PreviewRow[];
  sort: PreviewSort;
};

const num = (s: string) => (/^\s*-?\d+(\.\d+)?\s*$/.test(s) ? Number(s) : null);
const fold = (s: string) => s.normalize("NFKD").replace(/[\u0300-\u036f]/g, "").toLowerCase();

function compareBy(key: SortKey, desc: boolean, a: PreviewRow, b: PreviewRow): number {
  if (key === "") return 0;
  if (key === "number") {
    const x = num(a.jersey);
    const y = num(b.jersey);
    if (x !== null && y !== null) return desc ? y - x : x - y;
    if (x !== null) return -1;
    if (y !== null) return 1;
    return 0;
  }
  const c = fold(a[key]).localeCompare(fold(b[key]));
  return desc ? -c : c;
}

export function sortPreview(rows: PreviewRow[], sort: PreviewSort): PreviewRow[] {
  return [...rows].sort(
    (a, b) => compareBy(sort.primary, sort.primaryDesc, a, b) || compareBy(sort.secondary, sort.secondaryDesc, a, b),
  );
}

export type Preview = { rows: PreviewRow[]; changed: number; collisions: number; blank: number };

export function buildPreview(feed: SnapRosterRow[], s: PreviewSetup): Preview {
  const keys = previewKeys(feed);
  const selected = new Set(s.selection);
  const fromFeed: PreviewRow[] = [];
  feed.forEach((f, i) => {
    const key = keys[i];
    const team = f.team ?? "";
    if (team && selected.size > 0 && !selected.has(team)) return;
    if (s.deleted.has(key)) return;
    const names = splitFeedName(f.name);
    const base = baseCode({ jersey: f.jersey, position: f.position, name: f.name, coachCode: s.coachCode, staffCode: s.staffCode });
    const row: PreviewRow = {
      key,
      team,
      jersey: f.jersey ?? "",
      first_name: names.first,
      last_name: names.last,
      position: f.position ?? "",
      conf: f.conf ?? "",
      league: f.league ?? s.league,
      shortcode: placeCode(s.structure, teamCodeOf(s.structure, s.codes.get(team)), base),
      fixed: false,
      added: false,
    };
    const edit = s.edits[key];
    if (edit) {
      Object.assign(row, edit);
      if (edit.shortcode !== undefined) row.fixed = true;
    }
    fromFeed.push(row);
  });
  const resolved = resolveCollisions(
    fromFeed.map((r) => ({ code: r.shortcode, position: r.position, fixed: r.fixed })),
    s.league,
  );
  fromFeed.forEach((r, i) => (r.shortcode = resolved.codes[i]));
  const added = s.added.filter((r) => !s.deleted.has(r.key)).map((r) => ({ ...r, ...s.edits[r.key] }));
  const rows = [...sortPreview(fromFeed, s.sort), ...added];
  const groups = collisionGroups(rows.map((r) => r.shortcode));
  return { rows, changed: resolved.changed, collisions: groups.collisions.length, blank: groups.blank };
}

export const resolveMethod = (league: string) =>
  isFootballLeague(league) ? "o / d / s for the side of the ball" : "a, b, c…";

// The team codes of the first four selected teams, with "h" and "a" standing
// in for a missing first and second.
export function teamCodesJson(selection: string[], codes: ReadonlyMap<string, TeamCodes>, structure: Structure): JsonText<string[]> {
  const out = [0, 1, 2, 3].map((i) => {
    const team = selection[i];
    if (team === undefined) return i === 0 ? "h" : i === 1 ? "a" : "";
    return teamCodeOf(structure, codes.get(team));
  });
  return jsonText(out);
}

const orNull = (v: string) => (v.trim() ? v.trim() : null);

export function previewRowsToWrite(rows: PreviewRow[], codes: ReadonlyMap<string, TeamCodes>): NewRosterRow[] {
  return rows.map((r, i) => {
    const team = codes.get(r.team);
    return {
      shortcode: r.shortcode.trim(),
      first_name: orNull(r.first_name),
      last_name: orNull(r.last_name),
      full_name: joinFullName(r.first_name.trim(), r.last_name.trim()),
      jersey: orNull(r.jersey),
      position: orNull(r.position),
      team: orNull(r.team),
      conf: orNull(r.conf),
      league: orNull(r.league),
      prefix: team?.prefix ?? "",
      suffix: team?.suffix ?? "",
      custom_json: null,
      sort_index: i,
      is_common_code: false,
      feed_json: null,
      locked_fields: null,
    };
  });
}
