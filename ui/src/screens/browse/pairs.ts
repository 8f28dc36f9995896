// RAW and JPEG pairs: files of one folder with the same stem show as one tile
// when a RAW file is among them.
import type { ScannedFile } from "../../host/contract";
import { counted } from "../common/text";
import { extensionOf, isRaw } from "./mediaClasses";

const PAIRABLE_DIRECT = new Set(["jpg", "jpeg", "jpe", "jfif", "heic", "heif"]);

export type Group = {
  files: ScannedFile[];
  hasRaw: boolean;
  hasDirect: boolean;
  hasProtected: boolean;
};

export type Tile = { file: ScannedFile; group: Group };

function pathPairKey(p: string): string {
  const cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  const folder = p.slice(0, cut + 1);
  const name = p.slice(cut + 1);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${folder}\u0000${stem.toLowerCase()}`;
}

function groupOf(files: ScannedFile[]): Group {
  return {
    files,
    hasRaw: files.some((f) => f.kind === "raw"),
    hasDirect: files.some((f) => f.kind === "direct"),
    hasProtected: files.some((f) => f.protected),
  };
}

// Groups in the order of their first file in the listing.
export function pairGroups(files: readonly ScannedFile[]): Group[] {
  return photosOf(files).map(groupOf);
}

export function tilesOf(groups: readonly Group[], separatePairs: boolean): Tile[] {
  const tiles: Tile[] = [];
  for (const g of groups) {
    if (!separatePairs || g.files.length === 1) {
      tiles.push({ file: g.files.find((f) => f.kind === "direct") ?? g.files[0], group: g });
      continue;
    }
    for (const f of g.files) tiles.push({ file: f, group: { ...groupOf([f]), hasProtected: g.hasProtected } });
  }
  return tiles;
}

export function tileBadge(t: Tile): string | null {
  const k = t.file.kind;
  if (k === "video") return "VIDEO";
  if (k === "audio") return "AUDIO";
  if (k === "view") return t.file.extension.toUpperCase();
  if (t.group.hasRaw && t.group.hasDirect) return "RAW+JPG";
  if (t.group.hasRaw) return "RAW";
  return null;
}

// One file per selected tile for the dialogs that work on photos, not files:
// of a RAW+JPEG group its non-RAW file, else its first; the two tiles of a
// separated pair give their group's file once.
export function photoFiles(paths: readonly string[], groups: readonly Group[]): string[] {
  const byPath = new Map<string, Group>();
  for (const g of groups) for (const f of g.files) byPath.set(f.file_path, g);
  const out = new Set<string>();
  for (const p of paths) {
    const g = byPath.get(p);
    out.add(g ? (g.files.find((f) => f.kind !== "raw") ?? g.files[0]).file_path : p);
  }
  return [...out];
}

// Files grouped into photos by the rule of the tiles, for lists that carry
// a file's kind but not its extension: a RAW and the JPEG (or HEIF) of its
// stem in the same folder are one photo.
export function photosOf<F extends { file_path: string; kind: string }>(files: readonly F[]): F[][] {
  const byKey = new Map<string, F[]>();
  const order: (F | string)[] = [];
  for (const f of files) {
    const raw = f.kind === "raw";
    if (!raw && !(f.kind === "direct" && PAIRABLE_DIRECT.has(extensionOf(f.file_path)))) {
      order.push(f);
      continue;
    }
    const key = pathPairKey(f.file_path);
    const members = byKey.get(key);
    if (members) members.push(f);
    else {
      byKey.set(key, [f]);
      order.push(key);
    }
  }
  const out: F[][] = [];
  for (const entry of order) {
    if (typeof entry !== "string") out.push([entry]);
    else {
      const members = byKey.get(entry)!;
      if (members.some((f) => f.kind === "raw")) out.push(members);
      else for (const f of members) out.push([f]);
    }
  }
  return out;
}

// Records that carry a file path, grouped into photos by their extensions.
export function photosOfPaths<R extends { file_path: string }>(rows: readonly R[]): R[][] {
  const kinds = rows.map((row) => {
    const ext = extensionOf(row.file_path);
    return { file_path: row.file_path, kind: isRaw(ext) ? "raw" : PAIRABLE_DIRECT.has(ext) ? "direct" : "other", row };
  });
  return photosOf(kinds).map((g) => g.map((k) => k.row));
}

// How many photos a list of file paths makes, grouped as Browse groups them:
// a RAW and the JPEG (or HEIF) of its stem in the same folder are one.
export function photoCountOfPaths(paths: readonly string[]): number {
  return photosOfPaths([...new Set(paths)].map((file_path) => ({ file_path }))).length;
}

// "6 photos", or "6 photos, 9 files" where RAW+JPEG pairs make the two differ.
export function photosAndFiles(paths: readonly string[]): string {
  const photos = photoCountOfPaths(paths);
  const files = new Set(paths).size;
  return photos === files ? counted(photos, "photo") : `${counted(photos, "photo")}, ${counted(files, "file")}`;
}
