// The rules of the processing screens, kept free of React so that tests can
// hold them to their tables: thresholds and bands, per-photo flags and
// filters, the face list with jersey siblings, selection, toast texts, the
// photo cache and the folder scope of the faces panel.
import type { DetectJobResult, EmbedJobResult, JobPhotoScanResult, MatchCandidate, MatchPhotoResult, ReviewQueueItem, Subject } from "../../host/contract";
import { photoCountOfPaths, photosAndFiles, photosOfPaths } from "../browse/pairs";
import { fieldLabel, FIELDS } from "../metadata/fieldCatalog";
import { shortenedSummary } from "../metadata/iptcLimits";

export type Thresholds = { auto: number; noiseFloor: number };
export type Band = "none" | "high" | "medium" | "low";

export const DEFAULT_AUTO_THRESHOLD = 0.65;
export const DEFAULT_NOISE_FLOOR = 0.3;

// The auto threshold as the back end answers it: a number from 0 to 2, else
// the screens' own default.
export function autoThresholdFrom(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 2 ? v : DEFAULT_AUTO_THRESHOLD;
}

// The noise floor setting as stored text: a number from 0 to 1, else 0.3.
export function noiseFloorFrom(v: string | null | undefined): number {
  if (v === null || v === undefined || v.trim() === "") return DEFAULT_NOISE_FLOOR;
  const n = Number(v);
  return Number.isFinite(n) && n >= 0 && n <= 1 ? n : DEFAULT_NOISE_FLOOR;
}

export function bandOf(confidence: number | null | undefined, t: Thresholds): Band {
  if (confidence === null || confidence === undefined || confidence < t.noiseFloor) return "none";
  if (confidence >= t.auto) return "high";
  if (confidence >= (t.auto + t.noiseFloor) / 2) return "medium";
  return "low";
}

export const ACCEPTED_SOURCES = new Set(["auto_approved", "confirmed", "reassigned"]);
const DECIDED = new Set(["confirmed", "reassigned"]);

export type Flag = "confirmed" | "matched" | "auto" | "review";
export type WorkspaceFilter = "all" | "review" | "auto" | "confirmed" | "no_tags";
export const WORKSPACE_FILTERS: { id: WorkspaceFilter; label: string; title?: string }[] = [
  { id: "all", label: "All", title: "Every photo — navigation unfiltered." },
  { id: "review", label: "Review" },
  { id: "auto", label: "Auto" },
  { id: "confirmed", label: "Confirmed" },
  { id: "no_tags", label: "No Tags" },
];

// The flags one detection sets on its photo; a detection without a matched
// subject counts for nothing.
export function detectionFlags(d: Pick<ReviewQueueItem, "matched_subject_id" | "match_source" | "match_confidence">, t: Thresholds): Flag[] {
  if (d.matched_subject_id === null) return [];
  const s = d.match_source;
  if (DECIDED.has(s)) return ["confirmed", "matched"];
  if (s === "auto_approved" || s === "auto") return bandOf(d.match_confidence, t) === "high" ? ["auto", "matched"] : ["review", "matched"];
  if (s === "ocr_only") return ["review", "matched"];
  if (s === "rejected") return [];
  return (d.match_confidence ?? 0) >= t.noiseFloor ? ["review", "matched"] : [];
}

// The badge of one face card, by the rule that counts the workspace's
// filters, so a "Confirmed" badge is always one of the "Confirmed" count: an
// engine's own approval is "Auto" (or "Review" below the auto threshold). A
// face the user accepted, or a person linked by hand, is confirmed.
export type FaceBadge = "JERSEY" | "Confirmed" | "Auto" | "Review";
export function faceBadge(source: string, confidence: number | null, accepted: boolean, t: Thresholds): FaceBadge | null {
  if (source === "ocr_only") return "JERSEY";
  if (accepted && source !== "auto_approved") return "Confirmed";
  const flags = detectionFlags({ matched_subject_id: 0, match_source: source, match_confidence: confidence }, t);
  if (flags.includes("confirmed")) return "Confirmed";
  if (flags.includes("auto")) return "Auto";
  if (flags.includes("review")) return "Review";
  return null;
}

export function photoFlags(detections: readonly ReviewQueueItem[], t: Thresholds): Map<number, Set<Flag>> {
  const out = new Map<number, Set<Flag>>();
  for (const d of detections) {
    const flags = detectionFlags(d, t);
    if (flags.length === 0) continue;
    let set = out.get(d.photo_id);
    if (!set) out.set(d.photo_id, (set = new Set()));
    for (const f of flags) set.add(f);
  }
  return out;
}

// The one chip a photo is counted under, so that the chips add up to All:
// a face still to decide puts it under Review, else an engine approval under
// Auto, else the user's own under Confirmed; a photo without a match is No Tags.
export function chipOf(flags: Set<Flag> | undefined): Exclude<WorkspaceFilter, "all"> {
  if (!flags?.has("matched")) return "no_tags";
  if (flags.has("review")) return "review";
  if (flags.has("auto")) return "auto";
  return flags.has("confirmed") ? "confirmed" : "no_tags";
}

export function inFilter(flags: Set<Flag> | undefined, filter: WorkspaceFilter): boolean {
  return filter === "all" || chipOf(flags) === filter;
}

export function filterCounts(photoIds: readonly number[], flags: Map<number, Set<Flag>>): Record<WorkspaceFilter, number> {
  const counts: Record<WorkspaceFilter, number> = { all: 0, review: 0, auto: 0, confirmed: 0, no_tags: 0 };
  for (const id of photoIds) for (const f of WORKSPACE_FILTERS) if (inFilter(flags.get(id), f.id)) counts[f.id]++;
  return counts;
}

// Each file's chip with a RAW+JPEG pair as one photo: the chip its files'
// flags give together, so both halves of a pair are under the same chip.
export function photoChips(rows: readonly { id: number; file_path: string }[], flags: Map<number, Set<Flag>>): Map<string, Exclude<WorkspaceFilter, "all">> {
  const out = new Map<string, Exclude<WorkspaceFilter, "all">>();
  for (const photo of photosOfPaths(rows)) {
    const chip = chipOf(new Set(photo.flatMap((r) => [...(flags.get(r.id) ?? [])])));
    for (const r of photo) out.set(r.file_path, chip);
  }
  return out;
}

// The chips' counts in photos, a RAW+JPEG pair once.
export function photoFilterCounts(rows: readonly { id: number; file_path: string }[], flags: Map<number, Set<Flag>>): Record<WorkspaceFilter, number> {
  const counts: Record<WorkspaceFilter, number> = { all: 0, review: 0, auto: 0, confirmed: 0, no_tags: 0 };
  for (const photo of photosOfPaths(rows)) {
    counts.all++;
    counts[chipOf(new Set(photo.flatMap((r) => [...(flags.get(r.id) ?? [])])))]++;
  }
  return counts;
}

// The navigation list: photos in the given (file path) order that match the
// filter, plus every visited photo.
export function navigationList<P extends { id: number }>(photos: readonly P[], flags: Map<number, Set<Flag>>, filter: WorkspaceFilter, visited: ReadonlySet<number>): P[] {
  return photos.filter((p) => visited.has(p.id) || inFilter(flags.get(p.id), filter));
}

export type FaceEntry = {
  detection: ReviewQueueItem;
  subjectId: number;
  accepted: boolean;
  label: string | null;
};

// The faces shown for one photo: not rejected, with a matched subject, above
// the noise floor unless accepted or jersey-only; one entry per subject, an
// accepted detection winning over another, else the higher confidence.
export function faceList(photoDetections: readonly ReviewQueueItem[], t: Thresholds): FaceEntry[] {
  const best = new Map<number, ReviewQueueItem>();
  for (const d of photoDetections) {
    if (d.match_source === "rejected" || d.matched_subject_id === null) continue;
    const kept = d.match_source === "ocr_only" || ACCEPTED_SOURCES.has(d.match_source) || (d.match_confidence ?? 0) >= t.noiseFloor;
    if (!kept) continue;
    const prev = best.get(d.matched_subject_id);
    if (!prev || beats(d, prev)) best.set(d.matched_subject_id, d);
  }
  return [...best.values()].map((d) => ({
    detection: d,
    subjectId: d.matched_subject_id!,
    accepted: ACCEPTED_SOURCES.has(d.match_source),
    label: d.match_source === "ocr_only" && d.ocr_number ? `Jersey #${d.ocr_number}` : null,
  }));
}

function beats(a: ReviewQueueItem, b: ReviewQueueItem): boolean {
  const aa = ACCEPTED_SOURCES.has(a.match_source);
  const ba = ACCEPTED_SOURCES.has(b.match_source);
  if (aa !== ba) return aa;
  return (a.match_confidence ?? 0) > (b.match_confidence ?? 0);
}

type SiblingShape = { id: number; match_source: string; ocr_number: string | null; matched_subject_id: number | null };

// Several roster players wearing the number read on one jersey-only face.
export function jerseySiblings<D extends SiblingShape>(d: D, photoDetections: readonly D[]): D[] {
  if (d.match_source !== "ocr_only" || !d.ocr_number || d.ocr_number.trim() === "") return [];
  const n = d.ocr_number.trim();
  return photoDetections.filter((o) => o.id !== d.id && o.match_source === "ocr_only" && (o.ocr_number ?? "").trim() === n && o.matched_subject_id !== null && o.matched_subject_id !== d.matched_subject_id);
}

// A click toggles one photo; a shift-click with a selection selects the range
// of the visible list between the clicked photo and the first selected one.
export function clickSelection(visible: readonly number[], selected: ReadonlySet<number>, clicked: number, shift: boolean): Set<number> {
  if (shift && selected.size > 0) {
    const first = visible.findIndex((id) => selected.has(id));
    const at = visible.indexOf(clicked);
    if (first >= 0 && at >= 0) {
      const [lo, hi] = first <= at ? [first, at] : [at, first];
      return new Set(visible.slice(lo, hi + 1));
    }
  }
  if (shift) return new Set([clicked]);
  const next = new Set(selected);
  if (next.has(clicked)) next.delete(clicked);
  else next.add(clicked);
  return next;
}

const plural = (n: number, one: string, many = `${one}s`) => (n === 1 ? one : many);

// A job counts files; where a RAW+JPEG pair makes them differ from the
// photos Browse shows, the button names both.
export function findFacesText(paths: readonly string[]): string {
  return photoCountOfPaths(paths) === paths.length ? `Find faces (${paths.length})` : `Find faces (${photosAndFiles(paths)})`;
}

// The fields an embed writes: enabled, with a template that is not blank
// (a blank one resolves to nothing and is skipped).
export function writtenFields<F extends { enabled: boolean; template: string }>(set: { fields: readonly F[] }): F[] {
  return set.fields.filter((f) => f.enabled && f.template.trim() !== "");
}

export function countedFields(fields: readonly unknown[]): string {
  return `${fields.length} enabled ${plural(fields.length, "field")}`;
}

// The caption template's fields a job's Embed writes under the app default:
// its caption, keywords, people and comment. The photo window's Save and the
// workspace's caption write write the rest of it.
const EMBED_WRITES: ReadonlySet<string> = new Set(["user_comment", "keywords", "description", "persons"]);
const SHOWN_NAMES: Readonly<Record<string, string>> = { title_object_name: "Title" };

// What the Processing line says of the caption template's fields that Embed
// leaves to the photo window, or null when Embed writes all it holds.
export function leftToSaveText(template: Readonly<Record<string, string>>): string | null {
  const ids = FIELDS.map((f) => f.id).filter((id) => !EMBED_WRITES.has(id) && (template[id] ?? "").trim() !== "");
  if (ids.length === 0) return null;
  const names = ids.map((id) => SHOWN_NAMES[id] ?? fieldLabel(id));
  const listed = names.length === 1 ? names[0] : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
  return `${listed} of the caption template ${names.length === 1 ? "is" : "are"} written by the photo window's Save, not by Embed`;
}

// The selected rows' files, named as photos (and files where pairs differ).
export function tagButtonText(paths: readonly string[]): string {
  return `Tag ${photosAndFiles(paths)}…`;
}

export function assignedText(subjects: number, paths: readonly string[]): string {
  return `Assigned ${subjects} ${plural(subjects, "subject")} to ${photosAndFiles(paths)}`;
}

export function scanText(r: JobPhotoScanResult): string {
  return `Scanned ${r.total_seen} files: ${r.inserted} new, ${r.already_present} already known, ${r.skipped_unsupported} unsupported.`;
}

// The run counts the job's rows, which are files: given the job's files,
// the text says files where RAW+JPEG pairs make them more than its photos.
export function detectSummary(r: DetectJobResult, jobPaths?: readonly string[]): string {
  const unit = jobPaths && photoCountOfPaths(jobPaths) !== jobPaths.length ? "file(s)" : "photo(s)";
  const parts = [`Detected ${r.faces_total} face(s) across ${r.processed} ${unit}.`, `${r.auto_approved} auto-matched`, `${r.review} in review`, `${r.unmatched} unmatched`];
  if (r.errored > 0) parts.push(`${r.errored} errored`);
  return parts.join(" · ");
}

// The run's count, then each IPTC tag it cut: Embed writes a raster file's
// IPTC tag alone, so no XMP copy in the file holds the whole text.
export function embedText(r: EmbedJobResult): string {
  return [`Embedded metadata in ${r.embedded} of ${r.total} (${r.errored} errored).`, ...shortenedSummary(r.iptc_shortened, false).map((t) => `${t}.`)].join(" ");
}

export function metadataWrittenText(n: number): string {
  return `Metadata written to ${n} ${plural(n, "photo")}`;
}

export function facesWord(n: number): string {
  return `${n} ${plural(n, "face")}`;
}

export function jerseyHint(pairs: number): string {
  return pairs === 1 ? "Pick the player for the jersey number: approve the one in the photo." : `Pick the players for ${pairs} jersey numbers: approve the one in the photo for each.`;
}

export function batchDoneText(kind: "approve" | "reject", count: number, pairsLeft: number): string {
  let t = `${kind === "approve" ? "Approved" : "Rejected"} ${count} ${plural(count, "match", "matches")}`;
  if (kind === "approve" && pairsLeft > 0) t += pairsLeft === 1 ? ". One jersey number is left to pick." : `. ${pairsLeft} jersey numbers are left to pick.`;
  return t;
}

// Keys A and R: the batch of a photo's shown faces that are not yet accepted.
// A leaves out jersey-only faces with siblings (one pair per photo and number).
export function keyBatch(entries: readonly FaceEntry[], photoDetections: readonly ReviewQueueItem[], kind: "approve" | "reject"): { faces: FaceEntry[]; pairsLeft: number } {
  const open = entries.filter((e) => !e.accepted);
  const pairs = new Set<string>();
  const faces: FaceEntry[] = [];
  const seen = new Set<number>();
  for (const e of open) {
    if (kind === "approve" && jerseySiblings(e.detection, photoDetections).length > 0) {
      pairs.add(`${e.detection.photo_id}|${(e.detection.ocr_number ?? "").trim()}`);
      continue;
    }
    if (seen.has(e.subjectId)) continue;
    seen.add(e.subjectId);
    faces.push(e);
  }
  return { faces, pairsLeft: pairs.size };
}

// The footer's face part for one photo.
export function facesFooter(photoDetections: readonly { ocr_number: string | null; match_source: string }[], jerseyOnly: (d: { match_source: string }) => boolean = (d) => d.match_source === "ocr_only"): string {
  const faces = photoDetections.filter((d) => !jerseyOnly(d));
  if (faces.length > 0) return facesWord(faces.length);
  const numbers = photoDetections.filter((d) => d.ocr_number).map((d) => `#${d.ocr_number}`);
  if (numbers.length > 0) return `no faces · jersey ${numbers.join(", ")}`;
  return "no faces yet";
}

// The banner of a reference that matches far too many faces.
export function badReferenceBanner(detections: readonly ReviewQueueItem[], nameOf: (id: number) => string | null): string | null {
  const counts = new Map<number, number>();
  for (const d of detections) {
    if (d.matched_subject_id === null) continue;
    if (!["auto_approved", "auto", "confirmed", "reassigned"].includes(d.match_source)) continue;
    counts.set(d.matched_subject_id, (counts.get(d.matched_subject_id) ?? 0) + 1);
  }
  const ranked = [...counts.entries()].sort((a, b) => b[1] - a[1]);
  if (ranked.length === 0) return null;
  const [top, n] = ranked[0];
  const second = ranked[1]?.[1] ?? 1;
  if (n < 25 || n < 3 * second) return null;
  return `Possible bad reference: ${nameOf(top) ?? `subject ${top}`} is the top match for ${n} faces — far more than any other subject, which usually means a wrong reference photo. Open Subjects → References to check, then re-run Find faces.`;
}

// A small cache that forgets the least recently used entry.
export class RecentCache<V> {
  private map = new Map<string, V>();
  constructor(private readonly limit: number) {}
  get(key: string): V | undefined {
    const v = this.map.get(key);
    if (v === undefined) return undefined;
    this.map.delete(key);
    this.map.set(key, v);
    return v;
  }
  set(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }
  delete(key: string): void {
    this.map.delete(key);
  }
  has(key: string): boolean {
    return this.map.has(key);
  }
}

export const PHOTO_CACHE_SIZE = 24;

// The folder of a path: the text up to the last forward or backward slash.
export function folderOfPath(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(0, i) : "";
}

export const FOLDER_SELECTION_PREFIX = "tvl-local.browse.process.folder.";

export type FolderSelection = {
  orgId: number | null;
  categoryId: number | string | null;
  subcategoryIds: number[];
  cascade: boolean;
  teamSlots: (string | null)[];
  codeSetIds: number[] | null;
  confidence: "low" | "medium" | "high" | null;
};

export function parseSelection(text: string | null): FolderSelection | null {
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Partial<FolderSelection>;
    if (!v || typeof v !== "object") return null;
    return {
      orgId: typeof v.orgId === "number" ? v.orgId : null,
      categoryId: typeof v.categoryId === "number" || typeof v.categoryId === "string" ? v.categoryId : null,
      subcategoryIds: Array.isArray(v.subcategoryIds) ? v.subcategoryIds.filter((x): x is number => typeof x === "number") : [],
      cascade: v.cascade === true,
      teamSlots: Array.isArray(v.teamSlots) ? v.teamSlots : [null, null, null, null],
      codeSetIds: Array.isArray(v.codeSetIds) ? v.codeSetIds.filter((x): x is number => typeof x === "number") : null,
      confidence: v.confidence === "low" || v.confidence === "medium" || v.confidence === "high" ? v.confidence : null,
    };
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
}

// The folder's own selection, else that of the nearest parent (at most 64
// levels up, splitting at "/") whose selection cascades.
export function folderSelection(folder: string, read: (key: string) => string | null): FolderSelection | null {
  const own = parseSelection(read(FOLDER_SELECTION_PREFIX + folder));
  if (own) return own;
  let path = folder;
  for (let level = 0; level < 64; level++) {
    const i = path.lastIndexOf("/");
    if (i < 0) return null;
    path = path.slice(0, i);
    const key = path === "" ? "/" : path;
    const sel = parseSelection(read(FOLDER_SELECTION_PREFIX + key));
    if (sel) return sel.cascade ? sel : null;
    if (path === "") return null;
  }
  return null;
}

// The positive category id of a selection, or null.
export function selectedCategory(sel: FolderSelection): number | null {
  const n = typeof sel.categoryId === "number" ? sel.categoryId : Number(sel.categoryId);
  return Number.isInteger(n) && n > 0 ? n : null;
}

export type Override = "confirmed" | "rejected";

export type CandidateEntry = { candidate: MatchCandidate; subjectId: number; matched: boolean; source: string; label: string | null };

const isRejected = (c: MatchCandidate, overrides: ReadonlyMap<number, Override>) => {
  const o = overrides.get(c.matched_subject_id!);
  return o ? o === "rejected" : c.rejected;
};

// The entries of a match result: one per subject, not rejected, the higher
// confidence kept.
export function candidateEntries(r: MatchPhotoResult, overrides: ReadonlyMap<number, Override>): CandidateEntry[] {
  const best = new Map<number, MatchCandidate>();
  for (const c of r.candidates) {
    if (c.matched_subject_id === null || isRejected(c, overrides)) continue;
    const prev = best.get(c.matched_subject_id);
    if (!prev || (c.match_confidence ?? 0) > (prev.match_confidence ?? 0)) best.set(c.matched_subject_id, c);
  }
  return [...best.values()].map((c) => {
    const o = overrides.get(c.matched_subject_id!);
    const matched = o ? o === "confirmed" : c.already_tagged;
    return {
      candidate: c,
      subjectId: c.matched_subject_id!,
      matched,
      source: matched ? "confirmed" : c.match_source,
      label: !matched && c.match_source === "ocr_only" && c.ocr_number ? `Jersey #${c.ocr_number}` : null,
    };
  });
}

export function rejectedSubjects(r: MatchPhotoResult, overrides: ReadonlyMap<number, Override>): number[] {
  const out: number[] = [];
  for (const c of r.candidates) if (c.matched_subject_id !== null && isRejected(c, overrides) && !out.includes(c.matched_subject_id)) out.push(c.matched_subject_id);
  return out;
}

export function resultSummary(r: MatchPhotoResult, entries: readonly CandidateEntry[], rejected: number): string {
  const d = facesWord(r.faces_detected);
  const shown = entries.length;
  if (shown > 0) {
    const decided = entries.filter((e) => e.source === "confirmed" || e.source === "reassigned").length;
    const jersey = entries.filter((e) => e.source === "ocr_only").length;
    const predicted = shown - decided - jersey;
    const parts: string[] = [];
    if (predicted > 0) parts.push(`${predicted} predicted`);
    if (jersey > 0) parts.push(`${jersey} from a jersey number`);
    if (decided > 0 || parts.length === 0) parts.push(`${decided} confirmed`);
    return `${d} detected · ${parts.join(", ")} · ${r.roster_size} in roster`;
  }
  if (r.faces_detected > 0 && rejected > 0) return `${d} detected · every match rejected here · ${r.roster_size} in roster`;
  if (r.faces_detected > 0) return `${d} detected, none matched the roster.`;
  return "No faces detected in this photo.";
}

// The roster cards of a job: the organization's subjects narrowed to the
// groups of its assignments.
export function rosterCards(subjects: readonly Subject[], assignedIds: readonly number[]): Subject[] {
  if (assignedIds.length === 0) return [...subjects];
  const assigned = subjects.filter((s) => assignedIds.includes(s.id));
  const subs = new Set(assigned.map((s) => s.subcategory_id).filter((x): x is number => x !== null));
  if (subs.size > 0) return subjects.filter((s) => s.subcategory_id !== null && subs.has(s.subcategory_id));
  const cats = new Set(assigned.map((s) => s.category_id).filter((x): x is number => x !== null));
  if (cats.size > 0) return subjects.filter((s) => s.category_id !== null && cats.has(s.category_id));
  return [...subjects];
}

// Search of the roster cards: all digits match jersey numbers by prefix,
// other text names, person ids or jersey numbers anywhere. Sorted by jersey
// number (cards without one last), then by name.
export function searchCards(cards: readonly Subject[], query: string): Subject[] {
  const q = query.trim().toLowerCase();
  const hit = (s: Subject) => {
    if (q === "") return true;
    if (/^\d+$/.test(q)) return (s.jersey_number ?? "").startsWith(q);
    return s.display_name.toLowerCase().includes(q) || s.external_id.toLowerCase().includes(q) || (s.jersey_number ?? "").toLowerCase().includes(q);
  };
  const num = (s: Subject) => {
    const n = Number.parseInt(s.jersey_number ?? "", 10);
    return Number.isFinite(n) ? n : Number.POSITIVE_INFINITY;
  };
  return cards.filter(hit).sort((a, b) => num(a) - num(b) || a.display_name.localeCompare(b.display_name));
}

// The tag box's suggestions: exact matches (jersey number, person id) first,
// then prefix matches (a word of the name, the number or the person id
// beginning with the text), then the rest that hold the text anywhere; in
// card order within each group.
export function suggestions(cards: readonly Subject[], text: string): Subject[] {
  const q = text.trim().toLowerCase();
  if (q === "") return [];
  const rank = (s: Subject) => {
    const num = (s.jersey_number ?? "").toLowerCase();
    const pid = s.external_id.toLowerCase();
    if (num === q || pid === q) return 0;
    if (num.startsWith(q) || pid.startsWith(q) || s.display_name.toLowerCase().split(/\s+/).some((w) => w.startsWith(q))) return 1;
    return 2;
  };
  const hits = cards.filter((s) => s.display_name.toLowerCase().includes(q) || s.external_id.toLowerCase().includes(q) || (s.jersey_number ?? "").toLowerCase().includes(q));
  return searchCards(hits, "")
    .map((s, i) => ({ s, i, r: rank(s) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.s);
}

// Arrow moves through a list of `n`, wrapping at both ends.
export function wrapIndex(i: number, by: number, n: number): number {
  return n === 0 ? 0 : (((i + by) % n) + n) % n;
}

// The code-set scope of a job: the smallest subcategory of its subjects, else
// the smallest category.
export function codeSetScope(subjects: readonly Subject[]): { kind: "subcategory" | "category"; id: number } | null {
  const subs = subjects.map((s) => s.subcategory_id).filter((x): x is number => x !== null);
  if (subs.length > 0) return { kind: "subcategory", id: Math.min(...subs) };
  const cats = subjects.map((s) => s.category_id).filter((x): x is number => x !== null);
  if (cats.length > 0) return { kind: "category", id: Math.min(...cats) };
  return null;
}

// The percentage of a raw score as the band badge's title shows it.
export function rawScoreText(score: number | null | undefined): string {
  return typeof score === "number" ? `${(score * 100).toFixed(1)}% raw` : "no score";
}

export function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join("");
}
