// The navigator rail's stored state and the rules that decide what it shows.
import { lastComponent, normalizePath, separatorOf } from "./paths";

export const DEFAULT_HIDDEN_HOME = ["3D Objects", "AppData", "Contacts", "Favorites", "Links", "Music", "Saved Games", "Searches", "Videos"];

export type SectionState = { fav: boolean; recent: boolean; home: boolean; computer: boolean; catalog: boolean };
export const DEFAULT_SECTIONS: SectionState = { fav: true, recent: true, home: true, computer: false, catalog: true };

export const NAV_KEYS = {
  favorites: "browse_favorites",
  recent: "browse_recent",
  expanded: "browse_nav_expanded_paths",
  favExpanded: "browse_nav_fav_expanded_paths",
  sections: "browse_nav_section_state",
  source: "browse_nav_source",
  split: "browse_nav_split_ratio",
  hidden: "browse_nav_hidden_home",
} as const;

function json(raw: string | null): unknown {
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    // text that does not parse reads as the fallback
    return undefined;
  }
}

// A JSON array of texts; other members are dropped. null: absent or invalid.
export function parsePathList(raw: string | null): string[] | null {
  const v = json(raw);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null;
}

export function parseSections(raw: string | null): SectionState {
  const v = json(raw);
  const out = { ...DEFAULT_SECTIONS };
  if (v && typeof v === "object" && !Array.isArray(v)) {
    for (const k of Object.keys(out) as (keyof SectionState)[]) {
      const flag = (v as Record<string, unknown>)[k];
      if (typeof flag === "boolean") out[k] = flag;
    }
  }
  return out;
}

export function parseSplit(raw: string | null): number {
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(n) ? clampSplit(n) : 1 / 3;
}

export const clampSplit = (n: number) => Math.min(0.85, Math.max(0.15, n));

export function parseHidden(raw: string | null): string[] {
  return parsePathList(raw) ?? DEFAULT_HIDDEN_HOME;
}

export function isHiddenName(name: string, hidden: readonly string[]): boolean {
  const n = name.toLowerCase();
  return hidden.some((h) => h.toLowerCase() === n);
}

export function pushRecent(recent: readonly string[], folder: string): string[] {
  const key = normalizePath(folder);
  return [folder, ...recent.filter((p) => normalizePath(p) !== key)].slice(0, 8);
}

// The longest mount or home folder that is the path or an ancestor of it;
// "/" for other paths that begin with "/".
export function rootOf(path: string, roots: readonly string[]): string | null {
  const sep = separatorOf(path);
  let best: string | null = null;
  for (const r of roots) {
    const base = r.endsWith(sep) ? r.slice(0, -1) : r;
    if ((path === r || path === base || path.startsWith(base + sep)) && (best === null || r.length > best.length)) best = r;
  }
  if (best === null && path.startsWith("/")) best = "/";
  return best;
}

// The folders to expand so that `path` shows: its root and every folder down
// to its parent, and the path itself when revealing.
export function foldersToExpand(path: string, roots: readonly string[], includeSelf: boolean): string[] {
  const root = rootOf(path, roots);
  if (root === null) return [];
  const sep = separatorOf(path);
  const out = [root];
  const base = root.endsWith(sep) ? root.slice(0, -1) : root;
  const rest = path.slice(base.length).split(sep).filter(Boolean);
  let at = base;
  const upto = includeSelf ? rest.length : rest.length - 1;
  for (let i = 0; i < upto; i++) {
    at = `${at}${sep}${rest[i]}`;
    out.push(at);
  }
  return out;
}

export function rowName(path: string): string {
  return path.includes("/") ? lastComponent(path) || path : path;
}

export type JobRecord = { external_id?: string | null; source_folder?: string | null; completed_at?: string | null; created_at?: string | null };
export type JobMark = { number: string; date: string };

// The first job (in the order answered) whose trimmed source folder is each folder.
export function jobMarks(jobs: readonly JobRecord[]): Map<string, JobMark> {
  const marks = new Map<string, JobMark>();
  for (const j of jobs) {
    const folder = (j.source_folder ?? "").trim();
    if (!folder || marks.has(folder)) continue;
    marks.set(folder, { number: j.external_id ?? "", date: j.completed_at ?? j.created_at ?? "" });
  }
  return marks;
}

export function jobMarkTitle(m: JobMark): string {
  const d = new Date(m.date);
  const date = m.date && !Number.isNaN(d.getTime()) ? d.toLocaleDateString() : m.date;
  return `Processed · Job ${m.number} · ${date}`;
}
