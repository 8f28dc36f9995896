// Sort keys of the browse grid. Ties of the time, type, rating and colour
// keys fall back to the file name in ascending order whichever way the grid
// is sorted; name and size ties keep the listing order.
import type { Tile } from "./pairs";

export const SORT_KEYS = [
  ["date", "Capture Time"],
  ["mtime", "Modification Time"],
  ["name", "Filename"],
  ["size", "File Size"],
  ["type", "File Type"],
  ["rating", "Rating"],
  ["color", "Color Class"],
] as const;

export type SortKey = (typeof SORT_KEYS)[number][0];
export type SortDir = "asc" | "desc";

export const isSortKey = (v: unknown): v is SortKey => SORT_KEYS.some(([k]) => k === v);

export const COLOR_RANK: Readonly<Record<string, number>> = {
  green: 1,
  red: 2,
  orange: 3,
  yellow: 4,
  purple: 5,
  cyan: 6,
  blue: 7,
  trash: 8,
};

export type Decorations = {
  rating: (path: string) => number;
  color: (path: string) => string | null;
};

const collator = new Intl.Collator();

// Offset of local wall-clock time from UTC at that moment, in seconds.
const localOffsetSeconds = (utcSeconds: number) => -new Date(utcSeconds * 1000).getTimezoneOffset() * 60;

// Capture time in ms; without one, the modification time read as local
// wall-clock time so it compares with camera clocks (which carry no zone).
export function captureSortValue(f: Tile["file"], offset: (s: number) => number = localOffsetSeconds): number {
  if (f.capture_at !== null) return f.capture_at * 1000 + (f.capture_subsec_ms ?? 0);
  if (f.modified_at !== null) return (f.modified_at + offset(f.modified_at)) * 1000;
  return 0;
}

const SAME_EXT: Readonly<Record<string, string>> = { jpeg: "jpg", jpe: "jpg", jfif: "jpg", tiff: "tif" };
const normExt = (e: string) => SAME_EXT[e] ?? e;

export function typeSortValue(t: Tile): string {
  const others = t.group.files
    .filter((f) => f !== t.file)
    .map((f) => normExt(f.extension))
    .sort();
  return [normExt(t.file.extension), ...others].join(" ");
}

export function sortTiles(
  tiles: readonly Tile[],
  key: SortKey,
  dir: SortDir,
  deco: Decorations,
  offset?: (s: number) => number,
): Tile[] {
  const byName = (a: Tile, b: Tile) => collator.compare(a.file.file_name, b.file.file_name);
  const sign = dir === "desc" ? -1 : 1;
  let primary: (a: Tile, b: Tile) => number;
  let nameTies = true;
  switch (key) {
    case "date": {
      const v = new Map(tiles.map((t) => [t, captureSortValue(t.file, offset)]));
      primary = (a, b) => v.get(a)! - v.get(b)!;
      break;
    }
    case "mtime":
      primary = (a, b) => (a.file.modified_at ?? 0) - (b.file.modified_at ?? 0);
      break;
    case "name":
      primary = byName;
      nameTies = false;
      break;
    case "size":
      primary = (a, b) => a.file.file_size - b.file.file_size;
      nameTies = false;
      break;
    case "type": {
      const v = new Map(tiles.map((t) => [t, typeSortValue(t)]));
      primary = (a, b) => collator.compare(v.get(a)!, v.get(b)!);
      break;
    }
    case "rating":
      primary = (a, b) => deco.rating(a.file.file_path) - deco.rating(b.file.file_path);
      break;
    case "color": {
      const rank = (t: Tile) => COLOR_RANK[deco.color(t.file.file_path) ?? ""] ?? 99;
      primary = (a, b) => rank(a) - rank(b);
      break;
    }
  }
  return [...tiles].sort((a, b) => sign * primary(a, b) || (nameTies ? byName(a, b) : 0));
}
