// The copy, move and trash dialogs' arithmetic: trash calls of 400 paths,
// new stems per capture for a copy or move, and the summary texts.
import { landedSources, pairFinalPaths } from "./ingestPlan";
import { captureKey, renderPattern, stemOf, usablePattern, type PatternPhoto } from "./namingPattern";

export const TRASH_CHUNK = 400;

export function chunksOf<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

const plural = (n: number) => (n === 1 ? "" : "s");

export function trashToast(photos: number, ok: number, failed: number): { text: string; error: boolean } {
  if (failed === 0) return { text: `Moved ${photos} photo${plural(photos)} to Trash`, error: false };
  if (ok > 0) return { text: `Partial — ${ok} trashed, ${failed} failed`, error: true };
  return { text: `Failed to trash ${failed} file(s)`, error: true };
}

export const trashProgressText = (photos: number, done: number, total: number) => `Moving ${photos} photo${plural(photos)} to Trash — ${done} of ${total} files…`;

// One stem per capture: the pattern rendered for the capture at start plus
// its position (the file's own stem when that renders empty), or the
// pattern text itself without a token; a stem met again gets -2, -3 …
export function transferStems(files: readonly PatternPhoto[], pattern: string, startText: string): string[] {
  const digits = /^0\d+$/.test(startText.trim()) ? startText.trim().length : 0;
  const start = Number.parseInt(startText, 10);
  const first = Number.isFinite(start) ? start : 1;
  const byCapture = new Map<string, string>();
  const used = new Map<string, number>();
  const hasToken = usablePattern(pattern);
  return files.map((f) => {
    const key = captureKey(f.file_path).toLowerCase();
    const known = byCapture.get(key);
    if (known !== undefined) return known;
    const position = byCapture.size;
    let stem = hasToken ? stemOf(renderPattern(pattern, { photo: f, seq: first + position, seqDigits: digits }, false)).trim() : pattern;
    if (!stem) stem = stemOf(f.file_name);
    const seen = used.get(stem.toLowerCase()) ?? 0;
    used.set(stem.toLowerCase(), seen + 1);
    if (seen > 0) stem = `${stem}-${seen + 1}`;
    byCapture.set(key, stem);
    return stem;
  });
}

// The name a file is sent to a folder under: its new stem with its own
// extension, or its own name.
export function targetNameOf(fileName: string, stem: string | null): string {
  if (!stem) return fileName;
  const dot = fileName.lastIndexOf(".");
  return dot >= 0 ? stem + fileName.slice(dot) : stem;
}

const baseName = (p: string) => p.slice(Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\")) + 1);

// Each moved file's old and new path. A skipped file leaves no trace in the
// answer, so with skips each source takes the next landed path only when
// that path carries the name it was sent under; when that does not account
// for every landed file, no pair is trusted.
export function movedPairs(sources: readonly string[], names: readonly string[], out: Parameters<typeof landedSources>[1] & { skipped: number }): [string, string][] {
  if (out.skipped === 0) return pairFinalPaths(sources, out);
  const nameOf = new Map(sources.map((s, i) => [s, names[i]]));
  const pairs: [string, string][] = [];
  for (const s of landedSources(sources, out)) {
    const landed = out.final_paths[pairs.length];
    if (landed !== undefined && baseName(landed) === nameOf.get(s)) pairs.push([s, landed]);
  }
  return pairs.length === out.final_paths.length ? pairs : [];
}

export function transferToast(verb: "Copied" | "Moved", o: { total: number; succeeded: number; failed: unknown[]; renamed: number; skipped: number }): { text: string; error: boolean } {
  if (o.failed.length > 0) return { text: `${verb} ${o.succeeded}/${o.total} — ${o.failed.length} failed`, error: true };
  const details = [o.renamed > 0 ? `${o.renamed} renamed to avoid conflict` : "", o.skipped > 0 ? `${o.skipped} skipped — already there` : ""].filter(Boolean);
  if (details.length > 0) return { text: `${verb} ${o.succeeded} (${details.join(", ")})`, error: false };
  return { text: `${verb} ${o.succeeded} photo${plural(o.succeeded)}`, error: false };
}

// The activity-log line naming the three most frequent reasons.
export function failureReasons(verb: "Copied" | "Moved" | "Saved", dest: string, failed: readonly { source: string; error: string }[]): string {
  const by = new Map<string, { count: number; example: string }>();
  for (const f of failed) {
    const e = by.get(f.error) ?? { count: 0, example: f.source.split(/[/\\]/).pop() ?? f.source };
    e.count++;
    by.set(f.error, e);
  }
  const sorted = [...by].sort((a, b) => b[1].count - a[1].count);
  const items = sorted.slice(0, 3).map(([error, e]) => `${e.count}× ${error} (e.g. ${e.example})`);
  const more = sorted.length > 3 ? ` · +${sorted.length - 3} more reasons` : "";
  return `${verb} to ${dest}: ${failed.length} failed. Why: ${items.join(" · ")}${more}`;
}
