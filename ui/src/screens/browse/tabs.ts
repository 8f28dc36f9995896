// The tab strip of the browse screen: folder, search and catalog tabs, what
// of them is stored, and opening, closing and stepping between them.
import { followedPath, lastComponent, normalizePath, atOrUnder } from "./paths";
import type { PageCursor, ScannedFile } from "../../host/contract";

export type SearchQuery = { name: string; folder: string; dateFrom: string; dateTo: string };

export type FolderTab = { id: string; kind: "folder"; folder: string };
// `results` are the pages loaded so far, `total` the hits of the query and `next` where the next page starts.
export type SearchTab = {
  id: string;
  kind: "search";
  query: SearchQuery;
  results: ScannedFile[];
  total: number;
  // The count stopped early: at least `total` photos match.
  totalCapped?: boolean;
  next: PageCursor | null;
  panelOpen: boolean;
};
export type CatalogTab = {
  id: string;
  kind: "catalog";
  volumeId: number | null;
  folderVolumeId: number | null;
  folder: string | null;
  searchText: string | null;
  label: string;
};
export type Tab = FolderTab | SearchTab | CatalogTab;

export function newTabId(rand: () => number = Math.random, now: () => number = Date.now): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const tail = Array.from({ length: 6 }, () => Math.floor(rand() * 36).toString(36)).join("");
  return `t-${now()}-${tail}`;
}

export function tabLabel(t: Tab): string {
  switch (t.kind) {
    case "folder":
      return lastComponent(t.folder);
    case "search": {
      const name = t.query.name.trim();
      return name ? `Search: ${name}` : "Search";
    }
    case "catalog":
      return `Catalog: ${t.label}`;
  }
}

const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);
const numOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// Stored tabs; entries without an id or of another form are dropped.
export function parseStoredTabs(raw: string | null): Tab[] {
  if (!raw) return [];
  let list: unknown;
  try {
    list = JSON.parse(raw);
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
  if (!Array.isArray(list)) return [];
  const tabs: Tab[] = [];
  let catalog = false;
  for (const e of list) {
    if (!e || typeof e !== "object") continue;
    const r = e as Record<string, unknown>;
    if (typeof r.id !== "string" || r.id === "") continue;
    if (r.kind === "folder" && typeof r.folder === "string" && r.folder !== "") {
      tabs.push({ id: r.id, kind: "folder", folder: r.folder });
    } else if (r.kind === "catalog" && !catalog) {
      catalog = true;
      tabs.push({
        id: r.id,
        kind: "catalog",
        volumeId: numOrNull(r.volumeId),
        folderVolumeId: numOrNull(r.folderVolumeId),
        folder: textOrNull(r.folder),
        searchText: textOrNull(r.searchText),
        label: textOrNull(r.label) ?? "All",
      });
    }
  }
  return tabs;
}

export function storedTabsText(tabs: readonly Tab[]): string {
  return JSON.stringify(tabs.filter((t) => t.kind !== "search"));
}

export type Strip = { tabs: Tab[]; active: string | null };

export function openFolderTab(s: Strip, folder: string, background = false, id: () => string = newTabId): Strip {
  const key = normalizePath(folder);
  const found = s.tabs.find((t) => t.kind === "folder" && normalizePath(t.folder) === key);
  if (found) return background ? s : { ...s, active: found.id };
  const tab: FolderTab = { id: id(), kind: "folder", folder };
  return { tabs: [...s.tabs, tab], active: background && s.active !== null ? s.active : tab.id };
}

export function closeTab(s: Strip, id: string): Strip {
  const i = s.tabs.findIndex((t) => t.id === id);
  if (i < 0) return s;
  const tabs = s.tabs.filter((t) => t.id !== id);
  if (s.active !== id) return { tabs, active: s.active };
  const next = tabs[Math.max(0, i - 1)];
  return { tabs, active: next ? next.id : null };
}

export function closeOtherTabs(s: Strip, keep: string): Strip {
  const tabs = s.tabs.filter((t) => t.id === keep);
  return { tabs, active: tabs.length ? keep : null };
}

export function stepTab(s: Strip, by: 1 | -1): Strip {
  if (s.tabs.length < 2) return s;
  const i = s.tabs.findIndex((t) => t.id === s.active);
  const n = s.tabs.length;
  return { ...s, active: s.tabs[(((i < 0 ? 0 : i) + by) % n + n) % n].id };
}

// Move `id` before or after `target`.
export function moveTab(s: Strip, id: string, target: string, after: boolean): Strip {
  if (id === target) return s;
  const moving = s.tabs.find((t) => t.id === id);
  if (!moving) return s;
  const rest = s.tabs.filter((t) => t.id !== id);
  const at = rest.findIndex((t) => t.id === target);
  if (at < 0) return s;
  rest.splice(after ? at + 1 : at, 0, moving);
  return { ...s, tabs: rest };
}

// A folder was deleted: its tabs and those under it close.
export function folderDeleted(s: Strip, folder: string): Strip {
  let out = s;
  for (const t of s.tabs) if (t.kind === "folder" && atOrUnder(t.folder, folder)) out = closeTab(out, t.id);
  return out;
}

// A folder got a new name or place: tabs at or under it follow.
export function folderFollowed(s: Strip, from: string, to: string): Strip {
  let changed = false;
  const tabs = s.tabs.map((t) => {
    if (t.kind !== "folder") return t;
    const moved = followedPath(t.folder, from, to);
    if (moved === null || moved === t.folder) return t;
    changed = true;
    return { ...t, folder: moved };
  });
  return changed ? { ...s, tabs } : s;
}

export function openSearchTab(s: Strip, id: () => string = newTabId): Strip {
  const tab: SearchTab = { id: id(), kind: "search", query: { name: "", folder: "", dateFrom: "", dateTo: "" }, results: [], total: 0, next: null, panelOpen: true };
  return { tabs: [...s.tabs, tab], active: tab.id };
}

export type Span = { left: number; right: number };

// How many tabs are more than half out of the strip's view; a tab not laid
// out yet (no width) counts as shown.
export function tabsOutOfView(view: Span, tabs: readonly Span[]): number {
  let n = 0;
  for (const t of tabs) {
    const width = t.right - t.left;
    const seen = Math.max(0, Math.min(t.right, view.right) - Math.max(t.left, view.left));
    if (width > 0 && seen < width / 2) n++;
  }
  return n;
}
