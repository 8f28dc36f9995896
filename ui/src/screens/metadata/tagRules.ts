// Rules of tagging people on photos: which queued people and codes each
// photo receives, the people search, the apply of the Tag people dialog with
// its removal failures counted, and the caption panel's clean-up of roster
// tags whose person left the file's metadata.
import type { PhotoIptcTag } from "../../host/contract";

export type QueueItem =
  | { kind: "roster"; key: string; code: string; name: string; number: string; team: string }
  | { kind: "code"; key: string; code: string; name: string; row: string[] }
  | { kind: "subject"; key: string; id: number; name: string; jersey: string; externalId: string };

// `marked`: the ids of this photo's own tags that are marked for removal.
export type PhotoPlan = { path: string; leftOut: boolean; leftOff: ReadonlySet<string>; marked: ReadonlySet<number>; tags: PhotoIptcTag[] };

// The photo's tags that are marked for removal.
export const markedTags = (photo: PhotoPlan) => photo.tags.filter((t) => photo.marked.has(t.id));

export const presenceKey = (item: QueueItem) => (item.kind === "code" ? `code:${item.code}` : `name:${item.name.trim().toLowerCase()}`);

// What the photo already holds, tags marked for removal excepted.
export function heldKeys(photo: PhotoPlan, label: (t: PhotoIptcTag) => string): Set<string> {
  const held = new Set<string>();
  for (const t of photo.tags) {
    if (photo.marked.has(t.id)) continue;
    if (t.tag_kind === "common_code" && t.roster_code) held.add(`code:${t.roster_code.toLowerCase()}`);
    else if (t.tag_kind === "csv_roster" || t.tag_kind === "vorlink_subject") held.add(`name:${label(t).trim().toLowerCase()}`);
  }
  return held;
}

// The queue items a photo receives, in queue order.
export function receives(photo: PhotoPlan, queue: readonly QueueItem[], label: (t: PhotoIptcTag) => string): QueueItem[] {
  if (photo.leftOut) return [];
  const held = heldKeys(photo, label);
  const out: QueueItem[] = [];
  for (const item of queue) {
    if (photo.leftOff.has(item.key)) continue;
    const k = presenceKey(item);
    if (held.has(k)) continue;
    held.add(k);
    out.push(item);
  }
  return out;
}

const noZeros = (s: string) => s.replace(/^0+(?=\d)/, "");

// Whether a queue candidate matches the trimmed, lower-cased query.
export function matchesQuery(item: QueueItem, rawQuery: string): boolean {
  const q = rawQuery.trim().toLowerCase();
  if (!q) return true;
  if (item.kind === "code") return item.code.includes(q) || item.name.toLowerCase().includes(q);
  if (/^\d+$/.test(q)) {
    if (item.kind === "roster") {
      const n = item.number.trim() || item.code.replace(/\D/g, "");
      return n !== "" && noZeros(n) === noZeros(q);
    }
    return !!item.jersey && noZeros(item.jersey.trim()) === noZeros(q);
  }
  if (item.name.toLowerCase().includes(q)) return true;
  if (item.kind === "roster") return item.team.toLowerCase().includes(q) || item.code.includes(q);
  return (item.jersey ?? "").toLowerCase().includes(q) || (item.externalId ?? "").toLowerCase().includes(q);
}

// The suggestion list under the search box: the first 8 matching people,
// then the matching codes.
export function suggestions(people: readonly QueueItem[], codes: readonly QueueItem[], query: string): QueueItem[] {
  if (!query.trim()) return [];
  return [...people.filter((p) => matchesQuery(p, query)).slice(0, 8), ...codes.filter((c) => matchesQuery(c, query))];
}

export const wrapIndex = (i: number, n: number) => (n === 0 ? 0 : ((i % n) + n) % n);

// The photos that receive at least one item, then those with a tag of their
// own marked for removal.
export function photosToStamp(photos: readonly PhotoPlan[], queue: readonly QueueItem[], label: (t: PhotoIptcTag) => string): string[] {
  const receiving = photos.filter((p) => receives(p, queue, label).length > 0);
  return [...receiving, ...photos.filter((p) => !receiving.includes(p) && markedTags(p).length > 0)].map((p) => p.path);
}

export type TagApplyDeps = {
  removeTag: (id: number) => Promise<unknown>;
  addTag: (path: string, item: QueueItem) => Promise<unknown>;
  stamp: (paths: string[], removedLabels: string[]) => Promise<{ photosWritten: number; photosSkipped: number }>;
};
export type TagApplyOutcome = { tagged: number; added: number; removed: number; removeFailed: number; stamped: number; written: number; skipped: number };

// Removes the marked tags, adds what each photo receives and stamps the
// photos. A removal that fails is counted: the photo keeps that tag, so the
// apply must not read as a success.
export async function applyTags(photos: readonly PhotoPlan[], queue: readonly QueueItem[], label: (t: PhotoIptcTag) => string, deps: TagApplyDeps): Promise<TagApplyOutcome> {
  const plans = photos.map((p) => ({ photo: p, items: receives(p, queue, label) }));
  let removed = 0;
  let removeFailed = 0;
  const removedLabels: string[] = [];
  for (const p of photos) {
    for (const t of markedTags(p)) {
      try {
        await deps.removeTag(t.id);
        removed++;
        const l = label(t);
        if (!removedLabels.includes(l)) removedLabels.push(l);
      } catch {
        // a removal that fails is counted: the summary says how many tags stayed
        removeFailed++;
      }
    }
  }
  let added = 0;
  for (const { photo, items } of plans) {
    for (const item of items) {
      await deps.addTag(photo.path, item);
      added++;
    }
  }
  const toStamp = photosToStamp(photos, queue, label);
  const { photosWritten, photosSkipped } = await deps.stamp(toStamp, removedLabels);
  return { tagged: plans.filter((p) => p.items.length > 0).length, added, removed, removeFailed, stamped: toStamp.length, written: photosWritten, skipped: photosSkipped };
}

const s = (n: number) => (n === 1 ? "" : "s");

export function tagApplyToast(o: TagApplyOutcome): { message: string; type: "success" | "info" | "error" } {
  let message = `Tagged ${o.tagged} photo${s(o.tagged)} · ${o.written} written`;
  if (o.skipped > 0) message += `, ${o.skipped} skipped`;
  if (o.removeFailed > 0) return { message: `${message} — ${o.removeFailed} tag removal${s(o.removeFailed)} failed, those tags are still on the photos`, type: "error" };
  return { message, type: o.skipped > 0 ? "info" : "success" };
}

// The ledger's time stamps are UTC "YYYY-MM-DD HH:MM:SS".
export function ledgerTimeMs(createdAt: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(createdAt);
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : null;
}

// Roster tags whose person no longer appears in any stored field. Only a tag
// older than the file's last metadata write can have been edited out: a
// newer one simply has not been written yet, and an unknown write time or
// tag time deletes nothing.
export function staleRosterTags(tags: readonly PhotoIptcTag[], columnB: (code: string) => string | null, storedValues: readonly string[], lastWriteMs: number | null): PhotoIptcTag[] {
  if (lastWriteMs === null) return [];
  const stored = storedValues.map((v) => v.toLowerCase());
  return tags.filter((t) => {
    if (t.tag_kind !== "csv_roster" || !t.roster_code) return false;
    const name = (columnB(t.roster_code.toLowerCase()) ?? "").trim().toLowerCase();
    if (!name || stored.some((v) => v.includes(name))) return false;
    const at = ledgerTimeMs(t.created_at);
    return at !== null && at < lastWriteMs;
  });
}
