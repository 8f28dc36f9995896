// Text and arithmetic rules shared by the catalog screen and browser.
import type { PreviewEstimate } from "./api";
import type { PreviewStoreInfo } from "../../host/contract";

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

// At least 1 GiB in GB with one decimal, at least 1 MiB in MB, else rounded KB.
export function sizeText(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.round(bytes / KIB)} KB`;
}

export const grouped = (n: number) => n.toLocaleString();

// Where the preview store stands. The default store lives in the program's
// own data folder and is made with the first previews, so its folder missing
// on a fresh install is no drive to connect; only a store elsewhere can be
// out of reach.
export type StoreReach = "reachable" | "not-made-yet" | "unreachable";
export function storeReach(info: Pick<PreviewStoreInfo, "exists" | "is_default">): StoreReach {
  if (info.exists) return "reachable";
  return info.is_default ? "not-made-yet" : "unreachable";
}
export const plural = (n: number, noun: string) => `${grouped(n)} ${noun}${n === 1 ? "" : "s"}`;

export const EDGE_CHIPS = [1600, 2048, 2560, 3072];
export const QUALITY_CHIPS = [75, 80, 85];
export const DEFAULT_EDGE = 2048;
export const DEFAULT_QUALITY = 80;

const QUALITY_FACTOR: Record<number, number> = { 75: 0.85, 80: 1, 85: 1.3 };
const factor = (q: number) => QUALITY_FACTOR[q] ?? 1;

// The estimate rescaled from the sampled settings to the chosen chips.
export function estimatedBytes(e: Pick<PreviewEstimate, "groups" | "avg_preview_bytes" | "avg_thumb_bytes" | "preview_dim" | "preview_quality">, edge: number, quality: number): number {
  const scale = (edge / e.preview_dim) ** 2 * (factor(quality) / factor(e.preview_quality));
  return Math.round((e.avg_preview_bytes * scale + e.avg_thumb_bytes) * e.groups);
}

// A stored chip setting, or the default when unset or not a number.
export function chipSetting(value: string | null, fallback: number): number {
  const n = Number(value);
  return value !== null && value.trim() !== "" && Number.isFinite(n) ? n : fallback;
}

// The last non-empty segment of a path split at either slash, or the whole path.
export function pathLabel(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// A volume folder's path on disk: the mount path without one trailing slash,
// then the relative path; the mount path itself for the empty one.
export function folderOnDrive(mountPath: string, relPath: string): string {
  if (relPath === "") return mountPath;
  const base = mountPath.endsWith("/") ? mountPath.slice(0, -1) : mountPath;
  return `${base}/${relPath}`;
}

// A folder picked in the chooser, below the chooser's root.
export function chosenFolder(root: string, relPath: string): { root: string; label: string } {
  const sep = root.includes("\\") ? "\\" : "/";
  const base = root.replace(/[/\\]+$/, "");
  const segments = relPath.split("/");
  return { root: `${base}${sep}${segments.join(sep)}`, label: segments.slice(-2).join("/") };
}

// ---- the folder chooser's selection

// Whether `path` lies strictly below `parent` (paths use "/").
export const isBelow = (path: string, parent: string) => path.startsWith(`${parent}/`);

// Checking a folder selects it and drops the selected folders below it;
// checking a selected folder deselects it.
export function toggleChosen(selected: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(selected);
  if (next.has(path)) {
    next.delete(path);
    return next;
  }
  for (const p of selected) if (isBelow(p, path)) next.delete(p);
  next.add(path);
  return next;
}

// Every folder of that name (case-insensitive), skipping those inside a folder
// that ends up selected.
export function selectAllNamed(selected: ReadonlySet<string>, rows: { rel_path: string; name: string }[], name: string): Set<string> {
  let next = new Set(selected);
  const key = name.toLowerCase();
  for (const r of rows) {
    if (r.name.toLowerCase() !== key || next.has(r.rel_path)) continue;
    if ([...next].some((p) => isBelow(r.rel_path, p))) continue;
    next = toggleChosen(next, r.rel_path);
  }
  return next;
}

// ---- saved searches

export type SavedSearch = { name: string; text: string };
export const SAVED_SEARCHES_KEY = "catalog_saved_searches";

// Unreadable JSON is an empty list; entries without text name and text go.
export function parseSavedSearches(value: string | null): SavedSearch[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(value ?? "[]");
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (e): e is SavedSearch => typeof e === "object" && e !== null && typeof e.name === "string" && typeof e.text === "string",
  ).map((e) => ({ name: e.name, text: e.text }));
}

// Saving under an existing name replaces that entry (appended at the end).
export function withSavedSearch(list: SavedSearch[], entry: SavedSearch): SavedSearch[] {
  return [...list.filter((e) => e.name !== entry.name), entry];
}

export const savedSearchFor = (list: SavedSearch[], text: string) =>
  list.find((e) => e.text.toLowerCase() === text.trim().toLowerCase()) ?? null;

// B, KB without decimals, MB with one, GB with two; 1024 steps. The backup
// screen and the backup's own lines say sizes alike.
export function tabSize(bytes: number): string {
  if (bytes >= 2 ** 30) return `${(bytes / 2 ** 30).toFixed(2)} GB`;
  if (bytes >= 2 ** 20) return `${(bytes / 2 ** 20).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}
