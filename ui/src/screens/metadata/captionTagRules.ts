// Rules of tagging one photo in the photo window's caption panel: the badge
// strip and its reordering, the tag box's candidates, ranking and completion,
// and tagging by a code typed between two delimiters.
import type { PhotoIptcTag } from "../../host/contract";

export const PLACEHOLDER_ID = -1;

export function shortcodeDelimiter(setting: string | null): string {
  return setting !== null && [...setting].length === 1 ? setting : "\\";
}

const FOLDS: [RegExp, string][] = [
  [/ø/g, "o"],
  [/ł/g, "l"],
  [/[đð]/g, "d"],
  [/ß/g, "ss"],
  [/æ/g, "ae"],
  [/œ/g, "oe"],
  [/þ/g, "th"],
  [/ı/g, "i"],
  [/[‘’‚‛]/g, "'"],
  [/[“”„‟]/g, '"'],
  [/[‐‑‒–—―]/g, "-"],
  [/\u00a0/g, " "],
];

// Case- and accent-insensitive form for prefix ranking and completion.
export function fold(s: string): string {
  let out = s.toLowerCase();
  for (const [re, to] of FOLDS) out = out.replace(re, to);
  return out.normalize("NFD").replace(/\p{M}/gu, "");
}

const SUFFIX_RANK = ["", "o", "d", "s"];
const suffixRank = (s: string) => {
  const i = SUFFIX_RANK.indexOf(s === "" ? "" : s[0]);
  return i < 0 ? SUFFIX_RANK.length : s === "" ? 0 : i;
};
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// Shortcodes in natural order: by their first number, then the text after it
// (none, then o, d, s, then the rest); codes without a number come last and
// are equal among themselves.
export function compareShortcodes(a: string, b: string): number {
  const ma = /\d+/.exec(a);
  const mb = /\d+/.exec(b);
  if (!ma || !mb) return ma ? -1 : mb ? 1 : 0;
  const byNumber = Number(ma[0]) - Number(mb[0]);
  if (byNumber !== 0) return byNumber;
  const ra = a.slice(ma.index + ma[0].length).toLowerCase();
  const rb = b.slice(mb.index + mb[0].length).toLowerCase();
  const byRank = suffixRank(ra) - suffixRank(rb);
  return byRank !== 0 ? byRank : collator.compare(ra, rb);
}

export type Player = { code: string; name: string; position: string; team: string; number?: string };
export type CommonCode = { code: string; phrase: string; row: (string | null)[] };
export type Candidate = { kind: "player"; player: Player } | { kind: "code"; code: CommonCode };

const candidateCode = (c: Candidate) => (c.kind === "player" ? c.player.code : c.code.code);
const candidateText = (c: Candidate) => (c.kind === "player" ? c.player.name : c.code.phrase);

// The query: the typed text without delimiters, trimmed and lower-cased.
export const tagQuery = (typed: string, delimiter: string) => typed.split(delimiter).join("").trim().toLowerCase();

const startsWord = (text: string, q: string) => fold(text).split(/\s+/).some((w) => w.startsWith(q));

// A jersey number typed as "7" or "#7" finds the player wearing it.
const numberQuery = (query: string) => query.replace(/^#\s*/, "");
const numberOf = (p: Player) => (p.number ?? "").trim().toLowerCase();
const numberMatches = (p: Player, query: string) => numberQuery(query) !== "" && numberOf(p).startsWith(numberQuery(query));

export function candidates(query: string, players: readonly Player[], codes: readonly CommonCode[]): Candidate[] {
  const people = players
    .filter((p) => p.code.toLowerCase().includes(query) || p.name.toLowerCase().includes(query) || numberMatches(p, query))
    .sort((a, b) => compareShortcodes(a.code, b.code) || a.name.localeCompare(b.name))
    .map((player): Candidate => ({ kind: "player", player }));
  const common = codes
    .filter((c) => c.code.toLowerCase().includes(query) || c.phrase.toLowerCase().includes(query))
    .sort((a, b) => a.code.localeCompare(b.code))
    .map((code): Candidate => ({ kind: "code", code }));
  const all = [...people, ...common];
  if (!query) return all;
  const q = fold(query);
  const rank = (c: Candidate) => {
    const code = candidateCode(c).toLowerCase();
    if (code === query || (c.kind === "player" && numberOf(c.player) === numberQuery(query))) return 0;
    return fold(code).startsWith(q) || startsWord(candidateText(c), q) || (c.kind === "player" && numberMatches(c.player, query)) ? 1 : 2;
  };
  // Array sort is stable, so each rank keeps the natural order.
  return all.map((c) => ({ c, r: rank(c) })).sort((a, b) => a.r - b.r).map((x) => x.c);
}

// Grey completion text offered after what was typed, or null.
export function completion(typed: string, c: Candidate | undefined): string | null {
  if (!c || !typed.trim()) return null;
  const t = fold(typed);
  const name = candidateText(c);
  const code = candidateCode(c);
  if (fold(name).startsWith(t)) return name.slice(typed.length);
  if (fold(code).startsWith(t)) return `${code.slice(typed.length)} → ${name}`;
  return startsWord(name, t.trim()) ? ` → ${name}` : null;
}

// Space takes the candidate unless some player's name goes on past the typed
// text and a space.
export function spaceTakes(typed: string, players: readonly Player[]): boolean {
  const t = `${fold(typed)} `;
  return !players.some((p) => fold(p.name).startsWith(t));
}

// Delimiter, code, delimiter: the candidate the code names, when exactly one
// player or exactly one common code carries it.
export function delimitedTarget(typed: string, delimiter: string, players: readonly Player[], codes: readonly CommonCode[]): Candidate | null {
  if (!typed.endsWith(delimiter)) return null;
  const parts = typed.split(delimiter);
  if (parts.length < 3) return null;
  const code = parts[parts.length - 2].toLowerCase();
  if (!code) return null;
  const p = players.filter((x) => x.code.toLowerCase() === code);
  const c = codes.filter((x) => x.code.toLowerCase() === code);
  if (p.length + c.length !== 1) return null;
  return p.length ? { kind: "player", player: p[0] } : { kind: "code", code: c[0] };
}

export type Badge = { id: number; group: "person" | "code"; label: string; origin: "roster" | "vorlink"; noNumber: boolean; qualifier: string | null; title: string };

// columnB resolves a roster tag's name at the tag's own roster version.
export type BadgeLookups = { columnB: (tag: PhotoIptcTag) => string | null; subjectName: (id: number) => string | null; phrase: (tag: PhotoIptcTag) => string | null };

export function badgeFor(t: PhotoIptcTag, look: BadgeLookups): Badge | null {
  const base = { id: t.id, noNumber: t.hide_number, qualifier: t.qualifier };
  if (t.tag_kind === "csv_roster" && t.roster_code) {
    const name = look.columnB(t);
    let title = name ? `${t.roster_code} — ${name}` : `${t.roster_code} — not in the bound roster, so nothing resolves from it`;
    if (t.hide_number) title += "\nTagged without the jersey number";
    return { ...base, group: "person", origin: "roster", label: name || t.roster_code, title };
  }
  if (t.tag_kind === "vorlink_subject" && t.subject_id !== null) {
    const name = look.subjectName(t.subject_id);
    const title = name ? `${name} — tagged through Vorlink` : `Subject #${t.subject_id} — tagged through Vorlink; this subject no longer resolves to a name`;
    return { ...base, group: "person", origin: "vorlink", label: name || `Subject #${t.subject_id}`, title };
  }
  if (t.tag_kind === "common_code" && t.roster_code) {
    const phrase = look.phrase(t);
    const title = phrase ? `${t.roster_code} — ${phrase}` : `${t.roster_code} — no phrase for this code in the assigned sets`;
    return { ...base, group: "code", origin: "roster", label: t.roster_code, title };
  }
  return null;
}

// The strip's groups: people then codes, or one group in ledger order when a
// field composes {sequence}.
export function badgeGroups(badges: readonly Badge[], sequence: boolean): Badge[][] {
  if (sequence) return [[...badges]];
  return [badges.filter((b) => b.group === "person"), badges.filter((b) => b.group === "code")];
}

// Swaps a badge with its neighbour inside its group; answers the new ledger
// order (the groups, then the rows without a badge) or null at an end.
export function moveBadge(tags: readonly PhotoIptcTag[], badges: readonly Badge[], id: number, step: -1 | 1, sequence: boolean): PhotoIptcTag[] | null {
  const groups = badgeGroups(badges, sequence).map((g) => g.map((b) => b.id));
  const group = groups.find((g) => g.includes(id));
  if (!group) return null;
  const i = group.indexOf(id);
  const j = i + step;
  if (j < 0 || j >= group.length) return null;
  [group[i], group[j]] = [group[j], group[i]];
  const ordered = groups.flat();
  const byId = new Map(tags.map((t) => [t.id, t]));
  const placed = new Set<PhotoIptcTag>();
  const out: PhotoIptcTag[] = [];
  // Placeholders share one id, so they are matched by position among themselves.
  const placeholders = tags.filter((t) => t.id === PLACEHOLDER_ID);
  for (const bid of ordered) {
    const t = bid === PLACEHOLDER_ID ? placeholders.shift() : byId.get(bid);
    if (t && !placed.has(t)) {
      placed.add(t);
      out.push(t);
    }
  }
  return [...out, ...tags.filter((t) => !placed.has(t))];
}

// The ids a new order sends to the ledger: placeholders never reach it.
export const savedOrder = (tags: readonly PhotoIptcTag[]) => tags.map((t) => t.id).filter((id) => id !== PLACEHOLDER_ID);

export type AdditiveOutcome = { kind: "add" } | { kind: "set-number"; hide: boolean } | { kind: "already" } | { kind: "replace"; old: PhotoIptcTag };

// Tagging a player additively: the tag of this roster and code (else a
// Vorlink tag with the player's name) is kept when up to date; a tag whose
// code now names someone else is replaced.
export function additiveTag(tags: readonly PhotoIptcTag[], rosterId: number, player: Player, hide: boolean, look: BadgeLookups): AdditiveOutcome {
  const code = player.code.toLowerCase();
  const roster = tags.find((t) => t.tag_kind === "csv_roster" && t.roster_id === rosterId && (t.roster_code ?? "").toLowerCase() === code);
  const name = player.name.trim().toLowerCase();
  const vorlink = roster ? undefined : tags.find((t) => t.tag_kind === "vorlink_subject" && t.subject_id !== null && (look.subjectName(t.subject_id) ?? "").trim().toLowerCase() === name);
  const existing = roster ?? vorlink;
  if (!existing) return { kind: "add" };
  if (roster && (look.columnB(roster) ?? "").trim().toLowerCase() !== name) return { kind: "replace", old: roster };
  if (roster && roster.id !== PLACEHOLDER_ID && roster.hide_number !== hide) return { kind: "set-number", hide };
  return { kind: "already" };
}

export const QUALIFIERS = ["left", "right", "center", "top", "bottom"] as const;

// Choosing the current qualifier again, or "clear", removes it.
export const chosenQualifier = (current: string | null, chosen: string): string | null => (chosen === "clear" || chosen === current ? null : chosen);

export type ToggleOutcome = { kind: "add" } | { kind: "remove"; old: PhotoIptcTag } | { kind: "replace"; old: PhotoIptcTag };

// The existing tag of a player: the roster tag with this code (in any case:
// codes are stored lower-cased, older tags may not be), else a Vorlink tag
// whose subject carries the player's name.
export function existingPlayerTag(tags: readonly PhotoIptcTag[], rosterId: number, player: Player, look: BadgeLookups): PhotoIptcTag | undefined {
  const code = player.code.toLowerCase();
  const roster = tags.find((t) => t.tag_kind === "csv_roster" && t.roster_id === rosterId && (t.roster_code ?? "").toLowerCase() === code);
  if (roster) return roster;
  const name = player.name.trim().toLowerCase();
  return tags.find((t) => t.tag_kind === "vorlink_subject" && t.subject_id !== null && (look.subjectName(t.subject_id) ?? "").trim().toLowerCase() === name);
}

// A roster tag is outdated when its code now names someone else.
export function outdatedName(tag: PhotoIptcTag, player: Player, look: BadgeLookups): string | null {
  if (tag.tag_kind !== "csv_roster") return null;
  const was = look.columnB(tag) ?? "";
  return was.trim().toLowerCase() === player.name.trim().toLowerCase() ? null : was;
}

// A roster card click: an up-to-date tag comes off, an outdated one is
// replaced, an untagged player is added.
export function togglePlayer(tags: readonly PhotoIptcTag[], rosterId: number, player: Player, look: BadgeLookups): ToggleOutcome {
  const old = existingPlayerTag(tags, rosterId, player, look);
  if (!old) return { kind: "add" };
  return outdatedName(old, player, look) !== null ? { kind: "replace", old } : { kind: "remove", old };
}

// The hover text of a roster card: what a click does, then the row's
// further non-empty columns as "label: value" lines.
export function playerCardTitle(player: Player & { columns: string[] }, shown: string, old: PhotoIptcTag | undefined, look: BadgeLookups, labels: readonly string[], displayColumn: number): string {
  let head: string;
  if (!shown) head = "No value for this column";
  else if (!old) head = `Tag ${player.columns[0] || player.code}`;
  else {
    const was = outdatedName(old, player, look);
    head = was !== null ? `Tagged as "${was}" — click to update to ${player.name}` : "Tagged — click to remove from this photo";
  }
  const lines = player.columns.map((v, i) => (i !== displayColumn && v.trim() ? `${labels[i]}: ${v}` : "")).filter(Boolean);
  return [head, ...lines].join("\n");
}

const LETTERS = ["C", "D", "E", "F"];

export function codeCardTitle(code: CommonCode, tagged: boolean): string {
  const more = code.row.slice(1).map((v, i) => (v && v.trim() ? `Col ${LETTERS[i]}: ${v}` : "")).filter(Boolean);
  return [code.code, code.phrase, ...more, tagged ? "Tagged — click to remove from this photo" : "Click to tag"].filter(Boolean).join("\n");
}

// A roster position shortened for a card or a suggestion row.
export const shortPosition = (p: string) => (p.length > 14 ? `${p.slice(0, 13)}…` : p);
