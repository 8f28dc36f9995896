// The batch rename as the Rename dialog and "Restore original filenames"
// work it out: the rename profiles, the numbers a continued rename moves on
// by, the restore targets from the names recorded in the files, and the
// toasts that sum up an answer.
import { pairFinalPaths } from "./ingestPlan";
import { groupCaptures, stemOf, type PatternPhoto } from "./namingPattern";

export type RenameProfile = { pattern: string; seqDigits: number; seqStart: number; seqCrossBatch: boolean };
export const DEFAULT_RENAME: RenameProfile = { pattern: "{date}_{name}_{seq}", seqDigits: 3, seqStart: 1, seqCrossBatch: false };

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function readOne(v: unknown): RenameProfile {
  const o = isObject(v) ? v : {};
  return {
    pattern: typeof o.pattern === "string" ? o.pattern : DEFAULT_RENAME.pattern,
    seqDigits: typeof o.seqDigits === "number" ? Math.min(6, Math.max(1, Math.trunc(o.seqDigits))) : DEFAULT_RENAME.seqDigits,
    seqStart: typeof o.seqStart === "number" ? Math.max(0, Math.trunc(o.seqStart)) : DEFAULT_RENAME.seqStart,
    seqCrossBatch: typeof o.seqCrossBatch === "boolean" ? o.seqCrossBatch : DEFAULT_RENAME.seqCrossBatch,
  };
}

// The stored profiles; "Default" always exists, unreadable text leaves only it.
export function readRenameProfiles(raw: string | null): Record<string, RenameProfile> {
  const out: Record<string, RenameProfile> = {};
  try {
    const v: unknown = raw ? JSON.parse(raw) : null;
    if (isObject(v)) for (const [name, p] of Object.entries(v)) out[name] = readOne(p);
  } catch {
    // unparsable: only the default
  }
  if (!out.Default) out.Default = { ...DEFAULT_RENAME };
  return out;
}

export const sameRename = (a: RenameProfile, b: RenameProfile) =>
  a.pattern === b.pattern && a.seqDigits === b.seqDigits && a.seqStart === b.seqStart && a.seqCrossBatch === b.seqCrossBatch;

export function duplicateNames(targets: readonly string[]): number {
  const seen = new Set<string>();
  let dup = 0;
  for (const t of targets) {
    if (seen.has(t)) dup++;
    else seen.add(t);
  }
  return dup;
}

// How far "Start at" moves after a continued rename: the distinct target
// stems of the files that did not fail.
export function continuedBy(paths: readonly string[], targets: readonly string[], failed: readonly { source: string }[]): number {
  const bad = new Set(failed.map((f) => f.source));
  return new Set(paths.flatMap((p, i) => (bad.has(p) ? [] : [stemOf(targets[i])]))).size;
}

export type RenameAnswer = { total: number; succeeded: number; failed: { source: string; error: string }[]; renamed: number; final_paths: string[] };

export function renameToast(out: RenameAnswer): { text: string; error: boolean } {
  if (out.failed.length > 0) return { text: `Renamed ${out.succeeded}/${out.total} — ${out.failed.length} failed`, error: true };
  if (out.renamed > 0) return { text: `Renamed ${out.succeeded} (${out.renamed} auto-suffixed)`, error: false };
  return { text: `Renamed ${out.succeeded} ${out.succeeded === 1 ? "photo" : "photos"}`, error: false };
}

// A file's recorded card name: the first of the preserved name and the RAW
// name that is not blank, reduced to its last path component.
export function recordedName(tags: Record<string, string> | undefined): string | null {
  for (const tag of ["XMP-xmpMM:PreservedFileName", "XMP-crs:RawFileName"]) {
    const v = (tags?.[tag] ?? "").trim();
    if (v) return v.split(/[/\\]/).pop() || null;
  }
  return null;
}

export const RESTORE_TAGS = ["XMP-xmpMM:PreservedFileName", "XMP-crs:RawFileName"];

const extWithDot = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot) : "";
};

export type RestorePlan = { paths: string[]; targets: string[]; alreadyOriginal: number; hadNone: number };

// Per capture: the primary file's recorded name (its JPEG-or-direct file
// when `kind` says so, else the first), else the first member's that has one.
export function restorePlan<T extends PatternPhoto & { kind?: string }>(files: readonly T[], tags: Map<string, Record<string, string>>): RestorePlan {
  const plan: RestorePlan = { paths: [], targets: [], alreadyOriginal: 0, hadNone: 0 };
  for (const c of groupCaptures(files)) {
    const primary = c.files.find((f) => f.kind === "direct") ?? c.files[0];
    const name = recordedName(tags.get(primary.file_path)) ?? c.files.map((f) => recordedName(tags.get(f.file_path))).find((n) => n !== null) ?? null;
    if (name === null) {
      plan.hadNone += c.files.length;
      continue;
    }
    const stem = stemOf(name);
    for (const f of c.files) {
      const target = stem + extWithDot(f.file_name);
      if (target === f.file_name) plan.alreadyOriginal++;
      else {
        plan.paths.push(f.file_path);
        plan.targets.push(target);
      }
    }
  }
  return plan;
}

export function restoreNothingToast(plan: RestorePlan, files: number): { text: string; error: boolean } {
  if (plan.alreadyOriginal > 0) return { text: `Already using the original filename${files > 1 ? "s" : ""}`, error: false };
  return { text: "No original filename recorded — nothing in these files says what they used to be called", error: true };
}

export function restoreToast(plan: RestorePlan, out: RenameAnswer): { text: string; error: boolean } {
  const n = out.succeeded;
  const parts = [`Restored ${n} filename${n === 1 ? "" : "s"}`];
  if (out.renamed > 0) parts.push(`${out.renamed} auto-suffixed`);
  if (plan.alreadyOriginal > 0) parts.push(`${plan.alreadyOriginal} already original`);
  if (plan.hadNone > 0) parts.push(`${plan.hadNone} had none recorded`);
  if (out.failed.length > 0) parts.push(`${out.failed.length} failed`);
  return { text: parts.join(" · "), error: out.failed.length > 0 };
}

// The inline rename of one photo: every file of its capture gets the typed
// stem with its own extension. Null with a message when nothing is sent:
// an empty stem, or the one the photo already has (no message).
export function inlineTargets(
  shown: { file_name: string },
  files: readonly { file_path: string; file_name: string }[],
  typed: string,
): { paths: string[]; targets: string[] } | { message: string | null } {
  const stem = typed.trim();
  if (stem === "") return { message: "Type a name" };
  if (stem === stemOf(shown.file_name)) return { message: null };
  return { paths: files.map((f) => f.file_path), targets: files.map((f) => stem + extWithDot(f.file_name)) };
}

// What an inline rename says: a message under the field when nothing went,
// else the toast naming the photo's new name and the first file that failed.
export function inlineOutcome(shownPath: string, paths: readonly string[], out: RenameAnswer): { message: string } | { text: string; error: boolean } {
  if (out.succeeded === 0) return { message: `Couldn't rename: ${out.failed[0]?.error ?? "unknown error"}` };
  const pairs = pairFinalPaths(paths, out);
  const base = (p: string) => p.split(/[/\\]/).pop() ?? p;
  const now = base((pairs.find(([o]) => o === shownPath) ?? pairs[0])[1]);
  const bad = out.failed[0];
  if (bad) return { text: `Renamed to ${now}, but ${base(bad.source)} didn't rename: ${bad.error}`, error: true };
  return { text: `Renamed to ${now}`, error: false };
}
