// The Save As dialog's arithmetic: which folder each photo lands in by the
// sub-folder pattern, the next sequence start remembered per file-name
// pattern, and the summary texts of a save and of a cancelled one.
import { cleanName, renderPattern, usablePattern, type PatternPhoto } from "./namingPattern";

export const LONG_EDGES: readonly { value: number; label: string }[] = [
  { value: 0, label: "Original" },
  { value: 800, label: "800 px" },
  { value: 1200, label: "1200 px" },
  { value: 1600, label: "1600 px" },
  { value: 2000, label: "2000 px (web)" },
  { value: 2400, label: "2400 px" },
  { value: 3200, label: "3200 px" },
];

export const SEQ_MEMORY = 20;

const plural = (n: number) => (n === 1 ? "" : "s");
const joinPath = (dest: string, sub: string) => (sub === "" ? dest : `${dest.replace(/[\\/]+$/, "")}/${sub}`);

// The folder a photo lands in: the pattern rendered for it (no extension,
// sequence 1, no rating) below the destination; a pattern without a token is
// joined as it is; one that renders empty leaves the photo in the destination.
export function landingFolder(photo: PatternPhoto, dest: string, pattern: string): string {
  const text = pattern.trim();
  if (text === "") return dest;
  if (!usablePattern(text)) return joinPath(dest, text);
  const parts = renderPattern(text, { photo, seq: 1, seqDigits: 0 }, false)
    .split(/[\\/]/)
    .map((p) => cleanName(p))
    .filter((p) => p !== "" && p !== "." && p !== "..");
  return joinPath(dest, parts.join("/"));
}

export type SaveGroup<T> = { dest: string; items: T[] };

// The photos grouped by the folder they land in, in the order first met.
export function landingGroups<T extends { photo: PatternPhoto }>(items: readonly T[], dest: string, pattern: string): SaveGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const it of items) {
    const folder = landingFolder(it.photo, dest, pattern);
    groups.set(folder, [...(groups.get(folder) ?? []), it]);
  }
  return [...groups].map(([d, list]) => ({ dest: d, items: list }));
}

// The start after `count` photos, keeping the digits a leading zero asked for.
export function nextSeqText(startText: string, count: number): string {
  const t = startText.trim();
  const n = Number.parseInt(t, 10);
  const next = (Number.isFinite(n) ? n : 1) + count;
  return /^0\d+$/.test(t) ? String(next).padStart(t.length, "0") : String(next);
}

// The remembered starts with `pattern` moved to the newest place, the
// oldest dropped beyond twenty patterns.
export function rememberSeq(stored: Record<string, string>, pattern: string, next: string): Record<string, string> {
  const entries = Object.entries(stored).filter(([k]) => k !== pattern);
  entries.push([pattern, next]);
  return Object.fromEntries(entries.slice(Math.max(0, entries.length - SEQ_MEMORY)));
}

export function readSeqMemory(raw: string | null): Record<string, string> {
  try {
    const v: unknown = JSON.parse(raw ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string"));
  } catch {
    // text that does not parse reads as the fallback
    return {};
  }
}

export type SaveSum = { total: number; succeeded: number; failed: number; renamed: number };

export function saveToast(sum: SaveSum, folders: number): { text: string; error: boolean } {
  if (sum.failed > 0) return { text: `Saved ${sum.succeeded}/${sum.total} — ${sum.failed} failed`, error: true };
  if (sum.renamed > 0) return { text: `Saved ${sum.succeeded} (${sum.renamed} renamed)`, error: false };
  if (folders > 1) return { text: `Saved ${sum.succeeded} photo${plural(sum.succeeded)} into ${folders} folders`, error: false };
  return { text: `Saved ${sum.succeeded} photo${plural(sum.succeeded)}`, error: false };
}

export function cancelledText(saved: number, total: number, dest: string): string {
  if (saved === 0) return "Save cancelled. No files were saved.";
  return `Save cancelled. ${saved} of ${total} photo${plural(total)} already saved to ${dest}.`;
}

// A whole number of kilobytes, or no cap for empty or unreadable text.
export function sizeCapKb(text: string): number | undefined {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isInteger(n) && n > 0 ? n : undefined;
}

export const clampQuality = (n: number) => (Number.isFinite(n) ? Math.min(100, Math.max(60, Math.round(n))) : 85);
