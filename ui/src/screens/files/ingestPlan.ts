// The card-ingest plan as the dialog works it out before any copy: the
// profile, the order of the captures, each file's target name, the skip
// decision, the disk check and the chunks the run is sent in.
import type { IngestCheck } from "../../host/contract";
import type { VorlinkScope } from "./ingestBinding";
import { groupCaptures, renderPattern, stemOf, type PatternPhoto, type RatingRecord, type PeopleSettings } from "./namingPattern";

export type IngestFile = PatternPhoto & { file_size: number; protected: boolean; kind?: string };

export type SeqMode = "manual" | "global" | "folder";
export type IngestProfile = {
  dest: string;
  folderMode: "existing" | "create";
  folderPattern: string;
  renameEnabled: boolean;
  pattern: string;
  mode: "copy" | "move";
  seqDigits: number;
  seqStart: number;
  seqCrossIngest: boolean;
  seqMode?: SeqMode;
  focusCheck?: boolean;
  rosterId?: number | null;
  templateName?: string | null;
  applyTemplate?: boolean;
  brantleSetId?: number | null;
  vorlinkScope?: VorlinkScope | null;
};

export const DEFAULT_PROFILE: IngestProfile = {
  dest: "",
  folderMode: "existing",
  folderPattern: "{date} Ingest",
  renameEnabled: true,
  pattern: "{date}_{name}_{seq}",
  mode: "copy",
  seqDigits: 1,
  seqStart: 1,
  seqCrossIngest: false,
};

export const seqModeOf = (p: IngestProfile): SeqMode => p.seqMode ?? (p.seqCrossIngest ? "global" : "manual");

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A stored profile: the defaults overlaid by its stored members.
export function readProfile(v: unknown): IngestProfile {
  return isObject(v) ? { ...DEFAULT_PROFILE, ...(v as Partial<IngestProfile>) } : { ...DEFAULT_PROFILE };
}

// The stored profiles; "Default" always exists. Unreadable text leaves only it.
export function readProfiles(raw: string | null): Record<string, IngestProfile> {
  const out: Record<string, IngestProfile> = {};
  try {
    const v: unknown = raw ? JSON.parse(raw) : null;
    if (isObject(v)) for (const [name, p] of Object.entries(v)) out[name] = readProfile(p);
  } catch {
    // unparsable profiles: only the default
  }
  if (!out.Default) out.Default = { ...DEFAULT_PROFILE };
  return out;
}

// Edits compared without the start number, which runs move on.
export function sameProfile(a: IngestProfile, b: IngestProfile): boolean {
  const strip = ({ seqStart: _s, ...rest }: IngestProfile) => JSON.stringify(Object.entries(rest).sort(([x], [y]) => x.localeCompare(y)));
  return strip(a) === strip(b);
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// Milliseconds of a capture: the camera's time, else the modification time
// read as local time; none sorts last.
function captureMs(f: PatternPhoto): number | null {
  if (f.capture_at !== null) return f.capture_at * 1000 + (f.capture_subsec_ms ?? 0);
  if (f.modified_at !== null) return f.modified_at * 1000 - new Date(f.modified_at * 1000).getTimezoneOffset() * 60_000;
  return null;
}

// Captures by time, untimed last, ties by natural file name then first
// appearance; the files of one capture stay together.
export function orderCaptures<T extends IngestFile>(files: readonly T[]): T[] {
  const caps = groupCaptures(files).map((c, i) => ({ c, i, t: captureMs(c.files[0]) }));
  caps.sort((a, b) => {
    if (a.t === null || b.t === null) {
      if (a.t !== b.t) return a.t === null ? 1 : -1;
    } else if (a.t !== b.t) return a.t - b.t;
    return collator.compare(a.c.files[0].file_name, b.c.files[0].file_name) || a.i - b.i;
  });
  return caps.flatMap((x) => x.c.files);
}

export type PlannedItem = { file: IngestFile; target: string; captureIndex: number };

export type PlanOptions = {
  profile: IngestProfile;
  seqStart: number;
  ratings?: Map<string, RatingRecord>;
  meta?: Map<string, Record<string, string>>;
  people?: PeopleSettings;
  now?: Date;
  // The sub-folder number per rendered folder name, for folder patterns with {seq}.
  folderSeq?: Map<string, number>;
};

export const folderPatternHasSeq = (pattern: string) => /\{seqn?(?::[^}]*)?\}/.test(pattern);

export function subFolderOf(file: IngestFile, o: PlanOptions, seq = 1): string {
  return renderPattern(o.profile.folderPattern, { photo: file, seq, seqDigits: o.profile.seqDigits, meta: o.meta?.get(file.file_path), people: o.people, now: o.now }, false).trim();
}

const extOf = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot) : "";
};

// One stem per capture (the pattern rendered for its representative, or the
// representative's own name), each file with its own extension, under the
// capture's sub-folder when the profile creates one.
export function planTargets(ordered: readonly IngestFile[], o: PlanOptions): PlannedItem[] {
  const items: PlannedItem[] = [];
  groupCaptures(ordered).forEach((c, i) => {
    const stem = o.profile.renameEnabled
      ? stemOf(
          renderPattern(o.profile.pattern, {
            photo: c.rep,
            rating: o.ratings?.get(c.rep.file_path) ?? null,
            seq: o.seqStart + i,
            seqDigits: o.profile.seqDigits,
            meta: o.meta?.get(c.rep.file_path),
            people: o.people,
            now: o.now,
          }),
        )
      : stemOf(c.rep.file_name);
    let prefix = "";
    if (o.profile.folderMode === "create") {
      const plain = subFolderOf(c.rep, o);
      const sub = folderPatternHasSeq(o.profile.folderPattern) ? subFolderOf(c.rep, o, o.folderSeq?.get(plain) ?? 1) : plain;
      prefix = sub ? `${sub}/` : "";
    }
    for (const f of c.files) items.push({ file: f, target: prefix + stem + extOf(f.file_name), captureIndex: i });
  });
  return items;
}

export function duplicateTargets(items: readonly PlannedItem[]): number {
  const seen = new Set<string>();
  let dup = 0;
  for (const it of items) {
    const k = it.target.toLowerCase();
    if (seen.has(k)) dup++;
    else seen.add(k);
  }
  return dup;
}

// A run goes in chunks: 50 files first, so the first photos land soon, then 200.
export function chunkItems<T>(items: readonly T[]): T[][] {
  const out: T[][] = [];
  let i = 0;
  while (i < items.length) {
    const n = out.length === 0 ? 50 : 200;
    out.push(items.slice(i, i + n));
    i += n;
  }
  return out;
}

export type Presence = { checkIndexes: number[]; ledgerSkip: boolean[]; identity: boolean[]; unfinished?: number[] };

// Which planned items are skipped: identity matches and ledger skips when
// identity found anything, else the destination check's hits too; never a
// group an earlier run left unfinished, whose rest the run then brings in.
export function skippedItems(count: number, p: Presence): boolean[] {
  const anyIdentity = p.identity.some(Boolean);
  const check = new Set(p.checkIndexes);
  const unfinished = new Set(p.unfinished ?? []);
  return Array.from(
    { length: count },
    (_, i) => !unfinished.has(i) && (Boolean(p.identity[i]) || Boolean(p.ledgerSkip[i]) || (!anyIdentity && check.has(i))),
  );
}

// The check's answer when it could not be asked: nothing there, nothing left over.
export const NO_CHECK: IngestCheck = { existing: [], unfinished: [], companions_to_copy: 0, card_files_to_remove: 0 };

// The positions already at the destination.
export function existingOf(answer: IngestCheck): number[] {
  return answer.existing;
}

// What an earlier, interrupted run left to do, for the check preview.
export function unfinishedText(answer: IngestCheck): string {
  const parts: string[] = [];
  if (answer.companions_to_copy > 0) parts.push(`${answer.companions_to_copy} companion${plural(answer.companions_to_copy)} still to copy`);
  if (answer.card_files_to_remove > 0) parts.push(`${answer.card_files_to_remove} file${plural(answer.card_files_to_remove)} still to remove from the card`);
  return parts.join(", ");
}

// The companions that landed and the earlier moves finished, after the summary.
export function groupsNote(o: { companions: number; finished: number; carryFailed?: number; move?: boolean }): string {
  const parts: string[] = [];
  if (o.companions > 0) parts.push(`${o.companions} companion${plural(o.companions)} copied`);
  if (o.finished > 0) parts.push(`${o.finished} file${plural(o.finished)} of an earlier move removed from the card`);
  const lost = o.carryFailed ?? 0;
  if (lost > 0) {
    parts.push(
      o.move
        ? `${lost} left on the card: rating or focus could not follow (see Activity)`
        : `rating or focus of ${lost} photo${plural(lost)} not carried (see Activity)`,
    );
  }
  return parts.length > 0 ? ` — ${parts.join(", ")}` : "";
}

// How many photos a run will copy: those with a file that is not skipped.
export function capturesToCopy(plan: readonly { captureIndex: number }[], skip: readonly boolean[] | null): number {
  return new Set(plan.filter((_, i) => !skip?.[i]).map((p) => p.captureIndex)).size;
}

export function ingestButtonText(toCopy: number): string {
  return toCopy === 0 ? "Nothing new to copy" : `Ingest ${photosText(toCopy)}`;
}

export function nothingNewText(captures: number, ledgerSkipped: boolean): string {
  if (captures === 1) return ledgerSkipped ? "Nothing new to copy — that photo was already ingested" : "Nothing new to copy — that photo is already at the destination";
  return ledgerSkipped
    ? `Nothing new to copy — all ${captures} were already ingested`
    : `Nothing new to copy — all ${captures} are already at the destination`;
}

const GIB = 1024 ** 3;

export function formatSize(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${Math.round(bytes / 1024 ** 2)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

export type DiskFree = { dest_free: number | null; dest_root: string; boot_free: number | null; boot_root: string; boot_is_dest: boolean; same_volume_as_source: boolean };
export type DiskWarning = { title: string; body: string };

// The free-space check before a run: the photos plus a margin for metadata
// writes, nothing for a move within one volume; then the startup disk.
export function diskWarning(bytes: number, moveWithinVolume: boolean, free: DiskFree): DiskWarning | null {
  const margin = Math.max(2 * GIB, Math.ceil(bytes * 0.02));
  const need = moveWithinVolume ? 0 : bytes + margin;
  if (free.dest_free !== null && free.dest_free < need) {
    return {
      title: `Need ${formatSize(need)}, have ${formatSize(free.dest_free)}`,
      body: `${free.dest_root} has ${formatSize(free.dest_free)} free. This ingest is ${formatSize(bytes)} of photos plus ${formatSize(margin)} to spare for metadata writes and temporary files.`,
    };
  }
  if (!free.boot_is_dest && free.boot_free !== null && free.boot_free < margin) {
    return {
      title: `Need ${formatSize(margin)} on the startup disk, have ${formatSize(free.boot_free)}`,
      body: `The photos fit on the destination, but the startup disk (${free.boot_root}) is nearly full. ExifTool's temporary files and the thumbnail caches live there, and a full startup disk makes metadata writes fail.`,
    };
  }
  return null;
}

const plural = (n: number) => (n === 1 ? "" : "s");

// The counts are of files; `photos` is how many photos (a RAW and its JPEG
// are one) they make, and the toast names both when they differ, so it
// agrees with the "Ingest {n} photos" button.
export function summaryText(verb: "Copied" | "Moved", o: { succeeded: number; renamed: number; total: number; failed: number; photos?: number }, skipped: string): string {
  const files = (n: number) => `${n} file${plural(n)}`;
  const both = o.photos !== undefined && o.photos !== o.succeeded ? `${photosText(o.photos)}, ${files(o.succeeded)}` : null;
  if (o.failed > 0) return `${verb} ${o.succeeded}/${o.total}${both ? ` files (${photosText(o.photos!)})` : ""} — ${o.failed} failed`;
  if (o.renamed > 0) return `${verb} ${both ?? o.succeeded} (${o.renamed} auto-renamed)${skipped}`;
  return `${verb} ${both ?? photosText(o.succeeded)}${skipped}`;
}

export const photosText = (n: number) => `${n} photo${plural(n)}`;

type Landing = { failed: { source: string }[]; final_paths: string[]; disk_full?: { not_copied_sources: string[] } | null; cancelled_sources?: string[] };

// The sources that the answer does not name as failed or not attempted.
export function landedSources(sources: readonly string[], out: Landing): string[] {
  const gone = new Set([...out.failed.map((f) => f.source), ...(out.disk_full?.not_copied_sources ?? []), ...(out.cancelled_sources ?? [])]);
  return sources.filter((s) => !gone.has(s));
}

// Each succeeded source with its final path: the sources named in `failed`,
// `disk_full` and `cancelled_sources` are removed and the rest walked in order.
export function pairFinalPaths(
  sources: readonly string[],
  out: Landing,
): [string, string][] {
  const left = landedSources(sources, out);
  return out.final_paths.map((final, i) => [left[i] ?? "", final] as [string, string]).filter(([s]) => s !== "");
}

const parentOf = (p: string) => p.slice(0, Math.max(1, p.lastIndexOf("/")));
const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);

// "{n} already ingested", those found through the index, and the two
// destination folders holding most of them.
export function ledgerSummary(verdicts: readonly { skip: boolean; via_index: boolean; dest_path: string | null }[]): string {
  const skip = verdicts.filter((v) => v.skip);
  if (skip.length === 0) return "";
  const viaIndex = skip.filter((v) => v.via_index).length;
  const byFolder = new Map<string, number>();
  for (const v of skip) if (v.dest_path) byFolder.set(parentOf(v.dest_path), (byFolder.get(parentOf(v.dest_path)) ?? 0) + 1);
  const top = [...byFolder].sort((a, b) => b[1] - a[1]);
  const where = top
    .slice(0, 2)
    .map(([f]) => baseName(f) || f)
    .join(", ");
  const more = top.length > 2 ? ` +${top.length - 2} more` : "";
  return `${skip.length} already ingested${viaIndex > 0 ? ` (${viaIndex} found through the index)` : ""}${where ? ` — in ${where}${more}` : ""}`;
}

