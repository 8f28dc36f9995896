// The per-folder view state of the browse grid, its filters and the filter
// ids of the menu.
import type { Tile } from "./pairs";

export const COLOR_LABELS = ["green", "red", "orange", "yellow", "purple", "cyan", "blue", "trash"] as const;
export type ColorLabel = (typeof COLOR_LABELS)[number];
export type ColorFilter = ColorLabel | "none";

export type KindFilter = "all" | "direct" | "raw";
export type ProtectedFilter = "all" | "protected" | "unprotected";
export type BlurFilter = "off" | "flagged" | "clean" | "hidden";
export type SentView = "all" | "hide" | "sent" | "unsent" | "failed" | "unmarked";
export type SentMark = "sent" | "unsent" | "failed" | "unmarked";

export type ScrollSpot = { offset: number; topPath: string | null; topOffset: number };

export type FolderView = {
  viewMode: "all" | "selected";
  kindFilter: KindFilter;
  protectedFilter: ProtectedFilter;
  ratingFilters: ReadonlySet<number>;
  colorFilters: ReadonlySet<ColorFilter>;
  blurFilter: BlurFilter;
  sentView: SentView;
  selected: ReadonlySet<string>;
  anchorPath: string | null;
  spot: ScrollSpot;
};

export function freshView(kindFilter: KindFilter = "all", protectedFilter: ProtectedFilter = "all"): FolderView {
  return {
    viewMode: "all",
    kindFilter,
    protectedFilter,
    ratingFilters: new Set(),
    colorFilters: new Set(),
    blurFilter: "off",
    sentView: "all",
    selected: new Set(),
    anchorPath: null,
    spot: { offset: 0, topPath: null, topOffset: 0 },
  };
}

export function filtersActive(v: FolderView): boolean {
  return (
    v.viewMode !== "all" ||
    v.kindFilter !== "all" ||
    v.protectedFilter !== "all" ||
    v.ratingFilters.size > 0 ||
    v.colorFilters.size > 0 ||
    v.blurFilter !== "off" ||
    v.sentView !== "all"
  );
}

export type FilterInputs = {
  rating: (path: string) => number;
  color: (path: string) => string | null;
  blurStatus: (path: string) => string | null;
  sentMark: (path: string) => SentMark;
  // Paths the find bar matched; null when the bar has no matches.
  findMatches: ReadonlySet<string> | null;
  // Whether the focus check passed the tile's photo; the Sharp view shows
  // exactly the photos its chip counts. Without it, whatever is not soft.
  sharp?: (t: Tile) => boolean;
};

function blurShows(filter: BlurFilter, status: string | null): boolean {
  const flagged = status === "flagged" || status === "soft";
  switch (filter) {
    case "flagged":
      return flagged;
    case "clean":
      return !flagged && status !== "hidden";
    case "hidden":
      return status === "hidden";
    case "off":
      return status !== "hidden";
  }
}

function sentShows(view: SentView, mark: SentMark): boolean {
  if (view === "all") return true;
  if (view === "hide") return mark !== "sent";
  return mark === view;
}

export function filterTiles(tiles: readonly Tile[], v: FolderView, inputs: FilterInputs): Tile[] {
  return tiles.filter((t) => {
    const path = t.file.file_path;
    if (v.viewMode === "selected" && !v.selected.has(path)) return false;
    if (inputs.findMatches && !t.group.files.some((f) => inputs.findMatches!.has(f.file_path))) return false;
    if (v.kindFilter === "direct" && !t.group.hasDirect) return false;
    if (v.kindFilter === "raw" && !t.group.hasRaw) return false;
    if (v.protectedFilter === "protected" && !t.group.hasProtected) return false;
    if (v.protectedFilter === "unprotected" && t.group.hasProtected) return false;
    if (v.ratingFilters.size > 0 && !v.ratingFilters.has(inputs.rating(path))) return false;
    if (v.colorFilters.size > 0 && !v.colorFilters.has((inputs.color(path) ?? "none") as ColorFilter)) return false;
    if (v.blurFilter === "clean" && inputs.sharp ? !inputs.sharp(t) : !blurShows(v.blurFilter, inputs.blurStatus(path))) return false;
    return sentShows(v.sentView, inputs.sentMark(path));
  });
}

function toggled<T>(set: ReadonlySet<T>, value: T): Set<T> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

export type FilterOutcome = { view: FolderView; clearFind: boolean } | null;

const COLOR_FILTERS: ReadonlySet<string> = new Set([...COLOR_LABELS, "none"]);

// A filter id of the menu or of "tvl:apply-filter"; null for an unknown id.
export function applyFilterId(v: FolderView, id: string): FilterOutcome {
  const done = (view: FolderView) => ({ view, clearFind: false });
  switch (id) {
    case "all":
      return { view: { ...freshView(), selected: v.selected, anchorPath: v.anchorPath, spot: v.spot }, clearFind: true };
    case "selected":
      return done({ ...v, viewMode: "selected" });
    case "deselect":
      return done({ ...v, selected: new Set(), anchorPath: null });
    case "protected":
    case "unprotected":
      return done({ ...v, protectedFilter: id });
    case "jpg":
      return done({ ...v, kindFilter: "direct" });
    case "raw":
      return done({ ...v, kindFilter: "raw" });
    case "rating_all":
      return done({ ...v, ratingFilters: new Set() });
    case "color_all":
      return done({ ...v, colorFilters: new Set() });
  }
  const rating = /^rating_([0-5])$/.exec(id);
  if (rating) return done({ ...v, ratingFilters: toggled(v.ratingFilters, Number(rating[1])) });
  const color = /^color_(.+)$/.exec(id);
  if (color && COLOR_FILTERS.has(color[1])) return done({ ...v, colorFilters: toggled(v.colorFilters, color[1] as ColorFilter) });
  return null;
}

// At most `limit` folders keep their view state; writing one makes it the
// newest and drops the oldest beyond the limit.
export class FolderViews {
  private states = new Map<string, FolderView>();
  constructor(private limit = 60) {}
  get(folder: string): FolderView | undefined {
    return this.states.get(folder);
  }
  set(folder: string, view: FolderView): void {
    this.states.delete(folder);
    this.states.set(folder, view);
    while (this.states.size > this.limit) this.states.delete(this.states.keys().next().value!);
  }
  folders(): string[] {
    return [...this.states.keys()];
  }
}
