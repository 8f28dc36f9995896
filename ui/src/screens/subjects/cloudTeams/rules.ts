// The rules of the Cloud teams panel: cleaned names, the messages made from
// a check's summary, the progress texts and fraction, relative times, and the
// rail's merge of the online team tree with the teams linked on this computer.
import type { CloudOrgLink, CloudPerson, CloudRosterCategory, CloudTeamLink, CloudTeamRef, TeamSyncProgress, TeamSyncSummary } from "../../../host/contract";

const NAMED: Record<string, string> = Object.assign(Object.create(null) as Record<string, string>, {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: "\u00a0",
});

function codePoint(n: number): string | null {
  return Number.isInteger(n) && n >= 0 && n <= 0x10ffff && !(n >= 0xd800 && n <= 0xdfff) ? String.fromCodePoint(n) : null;
}

// Character references the service leaves in names, decoded; others stay as written.
export function decodeEntities(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (all, ref: string) => {
    if (ref[0] !== "#") return NAMED[ref] ?? all;
    const n = ref[1] === "x" || ref[1] === "X" ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    return codePoint(n) ?? all;
  });
}

// A name from the service: decoded, trimmed, empty counts as missing.
export function cleanName(text: string | null | undefined): string | null {
  if (typeof text !== "string") return null;
  const out = decodeEntities(text).trim();
  return out === "" ? null : out;
}

export const teamLabel = (displayName: string | null | undefined, name: string | null | undefined) =>
  cleanName(displayName) ?? cleanName(name) ?? "Team";
export const categoryLabel = (name: string | null | undefined) => cleanName(name) ?? "Cloud teams";

export type MessageKind = "success" | "info" | "error";
export type SummaryMessage = { text: string; kind: MessageKind };

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// A check's summary as one message, in index mode (teams just picked) or sync
// mode (a check of linked teams); null when sync mode has nothing to say.
export function summaryMessage(summary: TeamSyncSummary, mode: "index" | "sync"): SummaryMessage | null {
  if (summary.skipped) return { text: summary.skipped, kind: "info" };
  const sum = { added: 0, updated: 0, new_pictures: 0, left: 0, rejoined: 0, no_face: 0, failed: 0 };
  let erroring = 0;
  let firstError: string | null = null;
  for (const t of summary.teams) {
    for (const k of Object.keys(sum) as (keyof typeof sum)[]) sum[k] += t[k] ?? 0;
    if (t.error) {
      erroring += 1;
      firstError ??= t.error;
    }
  }
  const good: string[] = [];
  if (sum.added) good.push(`${plural(sum.added, "person", "people")} indexed`);
  if (sum.updated) good.push(`${sum.updated} updated`);
  if (sum.new_pictures) good.push(plural(sum.new_pictures, "new headshot", "new headshots"));
  if (sum.rejoined) good.push(`${sum.rejoined} back on a team`);
  if (sum.left) good.push(`${sum.left} moved off a team`);
  const bad: string[] = [];
  if (sum.no_face) bad.push(`${sum.no_face} with no usable face`);
  if (sum.failed) bad.push(`${sum.failed} couldn't be downloaded or indexed`);
  if (erroring) bad.push(`${plural(erroring, "team", "teams")} couldn't be checked`);
  if (good.length === 0 && bad.length === 0) {
    return mode === "index" ? { text: "Nothing to index: no one on that team has a headshot yet.", kind: "info" } : null;
  }
  const lead = mode === "index" && summary.teams.length === 1 && summary.teams[0].team ? `${summary.teams[0].team}: ` : "";
  const body = [good.join(", "), bad.join(", ")].filter((s) => s !== "").join(" · ");
  const tail = firstError !== null ? ` (${firstError})` : "";
  const kind: MessageKind = erroring > 0 || (sum.failed > 0 && sum.added + sum.updated === 0) ? "error" : bad.length > 0 ? "info" : "success";
  return { text: lead + body + tail, kind };
}

// A summary in which some team gained, changed or lost people.
export const summaryChangedPeople = (summary: TeamSyncSummary) =>
  summary.teams.some((t) => t.added + t.updated + t.new_pictures + t.left + t.rejoined > 0);

export function stepText(p: TeamSyncProgress): string {
  if (p.stage === "checking" || p.count === 0) return "checking Cloud";
  const k = Math.min(p.done + 1, p.count);
  return p.stage === "downloading" ? `downloading headshots, ${k} of ${p.count}` : `indexing, ${k} of ${p.count}`;
}

export const stepCounter = (p: TeamSyncProgress) => `${Math.min(p.done + 1, p.count)}/${p.count}`;

export const lineText = (p: TeamSyncProgress) => `${p.team}: ${stepText(p)}${p.total > 1 ? ` (team ${p.index} of ${p.total})` : ""}`;

export const capitalized = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

export function progressFraction(p: TeamSyncProgress): number {
  const part = p.count > 0 ? Math.min(1, p.done / p.count) : 0;
  const r = p.stage === "downloading" ? part / 2 : p.stage === "indexing" ? 0.5 + part / 2 : 0;
  return Math.min(1, (p.index - 1 + r) / Math.max(1, p.total));
}

const STAMP = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(\.\d+)?Z?$/;

// How long ago a stored UTC stamp was, each unit rounded from the one before;
// null for an unreadable stamp.
export function relativeTime(stamp: string | null | undefined, now: number): string | null {
  const m = typeof stamp === "string" ? STAMP.exec(stamp.trim()) : null;
  if (!m) return null;
  const t = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], m[7] ? Math.round(parseFloat(m[7]) * 1000) : 0);
  if (!Number.isFinite(t)) return null;
  const secs = Math.round((now - t) / 1000);
  if (secs < 60) return "just now";
  const mins = Math.round(secs / 60);
  if (mins < 60) return `${mins} min ago`;
  const hours = Math.round(mins / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.round(hours / 24)} days ago`;
}

// The newest of some stamps, compared as the stamps they are (same format).
export function newestStamp(stamps: (string | null)[]): string | null {
  let best: string | null = null;
  for (const s of stamps) if (s && (best === null || s.replace("T", " ") > best.replace("T", " "))) best = s;
  return best;
}

export const hasHeadshot = (p: Pick<CloudPerson, "headshot_url">) => {
  const h = (p.headshot_url ?? "").trim();
  return h !== "" && h !== "pending";
};

export function initials(name: string | null): string {
  const words = (cleanName(name) ?? "").split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const first = words[0][0];
  const last = words.length > 1 ? words[words.length - 1][0] : "";
  return (first + last).toUpperCase();
}

// One team of a rail group: its label, the online ref, the local link.
export type RailTeam = { key: string; label: string; ref: CloudTeamRef | null; link: CloudTeamLink | null; missing: boolean };
export type RailGroup = { key: string; label: string; teams: RailTeam[]; localCount: number };

const countOf = (teams: RailTeam[]) => teams.reduce((n, t) => n + (t.link?.subject_count ?? 0), 0);
const finish = (groups: RailGroup[]) =>
  groups.filter((g) => g.teams.length > 0).map((g) => ({ ...g, localCount: countOf(g.teams) }));

// The signed-in account's groups: the online tree, then every linked team the
// tree no longer shows, in its own category's group (kept, marked missing).
export function signedInGroups(tree: CloudRosterCategory[], links: CloudTeamLink[]): RailGroup[] {
  const bySub = new Map(links.map((l) => [l.cloud_subcategory_id, l]));
  const groups: RailGroup[] = [];
  const byCategory = new Map<string, RailGroup>();
  const shown = new Set<string>();
  for (const c of tree) {
    const catName = cleanName(c.name);
    const group: RailGroup = { key: `c:${c.category_id}`, label: categoryLabel(c.name), teams: [], localCount: 0 };
    for (const s of c.subcategories) {
      const ref: CloudTeamRef = {
        cloud_category_id: c.category_id,
        cloud_category_name: catName,
        cloud_subcategory_id: s.subcategory_id,
        cloud_name: cleanName(s.name),
        cloud_display_name: cleanName(s.display_name),
      };
      shown.add(s.subcategory_id);
      group.teams.push({ key: `s:${s.subcategory_id}`, label: teamLabel(s.display_name, s.name), ref, link: bySub.get(s.subcategory_id) ?? null, missing: false });
    }
    groups.push(group);
    if (!byCategory.has(c.category_id)) byCategory.set(c.category_id, group);
  }
  for (const l of links) {
    if (shown.has(l.cloud_subcategory_id)) continue;
    let group = byCategory.get(l.cloud_category_id);
    if (!group) {
      group = { key: `c:${l.cloud_category_id}`, label: l.category_name, teams: [], localCount: 0 };
      byCategory.set(l.cloud_category_id, group);
      groups.push(group);
    }
    group.teams.push({ key: `l:${l.subcategory_id}`, label: l.display_name || l.name, ref: null, link: l, missing: true });
  }
  return finish(groups);
}

// Another account's groups: its linked teams by local category.
export function linkedGroups(links: CloudTeamLink[]): RailGroup[] {
  const byCategory = new Map<number, RailGroup>();
  for (const l of links) {
    let group = byCategory.get(l.category_id);
    if (!group) {
      group = { key: `k:${l.category_id}`, label: l.category_name, teams: [], localCount: 0 };
      byCategory.set(l.category_id, group);
    }
    group.teams.push({ key: `l:${l.subcategory_id}`, label: l.display_name || l.name, ref: null, link: l, missing: false });
  }
  return finish([...byCategory.values()]);
}

export type AccountNode = {
  key: string;
  kind: "signedIn" | "member" | "linked";
  clientId: string;
  label: string;
  org: CloudOrgLink | null;
};

// The rail's accounts: the signed-in one, the other memberships, then linked
// organizations of accounts this sign-in does not list.
export function accountNodes(
  signedIn: { client_id: string; client_name: string | null } | null,
  memberships: { client_id: string; client_name: string | null }[],
  orgs: CloudOrgLink[],
): AccountNode[] {
  const orgOf = new Map(orgs.map((o) => [o.cloud_client_id, o]));
  const listed = new Set<string>();
  const out: AccountNode[] = [];
  if (signedIn) {
    listed.add(signedIn.client_id);
    out.push({ key: `a:${signedIn.client_id}`, kind: "signedIn", clientId: signedIn.client_id, label: signedIn.client_name || "Cloud account", org: orgOf.get(signedIn.client_id) ?? null });
    for (const m of memberships) {
      if (listed.has(m.client_id)) continue;
      listed.add(m.client_id);
      const org = orgOf.get(m.client_id) ?? null;
      out.push({ key: `a:${m.client_id}`, kind: "member", clientId: m.client_id, label: m.client_name || org?.name || "Unnamed account", org });
    }
  }
  for (const o of orgs) {
    if (listed.has(o.cloud_client_id)) continue;
    listed.add(o.cloud_client_id);
    out.push({ key: `a:${o.cloud_client_id}`, kind: "linked", clientId: o.cloud_client_id, label: o.name, org: o });
  }
  return out;
}
