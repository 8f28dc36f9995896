// The browse screen's one state object and its named actions: the tab strip,
// the toolbar's choices, the folder's listing, the shown folder's view
// (filters and selection), the find bar, the open viewer and the menus.
import type { ScannedFile } from "../../host/contract";
import { readStored } from "../common/storage";
import type { ScanProgress } from "./api";
import { applyFilterId, freshView, type FolderView, type KindFilter, type ProtectedFilter, type SentView } from "./filters";
import { listingDiffers } from "./listing";
import { isSortKey, type SortDir, type SortKey } from "./sorting";
import { closeOtherTabs, closeTab, folderFollowed, moveTab, openFolderTab, openSearchTab, parseStoredTabs, stepTab, type SearchTab, type Strip } from "./tabs";

// Where the screen keeps its choices between runs.
export const K = {
  tabs: "tvl-local.browse.tabs",
  active: "tvl-local.browse.activeTab",
  folder: "tvl-local.browse.folder",
  recursive: "tvl-local.browse.recursive",
  sortKey: "tvl-local.browse.sortKey",
  sortDir: "tvl-local.browse.sortDir",
  kind: "tvl-local.browse.kindFilter",
  protectedFilter: "tvl-local.browse.protectedFilter",
  separate: "tvl-local.browse.separatePairs",
  columns: "tvl-local.browse.gridColumns",
  navWidth: "tvl-local.browse.navWidth",
  follow: "tvl-local.browse.arrowsFollowSelection.v2",
  openFolder: "tvl-local.browse.openFolderOnMount",
  revealFiles: "tvl-local.browse.revealFileOnMount",
  applyFilter: "tvl-local.browse.applyFilterOnMount",
  searchTab: "tvl-local.browse.createSearchTabOnMount",
  findBar: "tvl-local.browse.openFindBarOnMount",
  findReplace: "tvl-local.browse.openFindReplaceOnMount",
  // The selection as shown, for the metadata screen, its apply shortcut and Tag people.
  selection: "tvl-local.browse.currentSelection",
} as const;

// `follow`: the viewer steps through the selection; `steppedTo`: the tile
// last reached with Alt + Left or Right, kept in its list.
export type Surface = { kind: "cull" | "window"; start: string; follow: boolean; steppedTo: string | null; view: "tag" | "crop" | "edit"; roster: "iptc" | "vorlink" } | null;
export type TileMenu = { files: string[]; photos: number; x: number; y: number };
export type SearchPatch = Partial<Pick<SearchTab, "query" | "results" | "total" | "totalCapped" | "next" | "panelOpen">>;
type Spot = FolderView["spot"];

export type BrowseState = {
  strip: Strip;
  recursive: boolean;
  // The folder the last listing answered for (and so granted).
  listedFolder: string | null;
  sortKey: SortKey;
  sortDir: SortDir;
  separate: boolean;
  columns: number;
  navShown: boolean;
  // The Vorlink panel beside the grid.
  vorlinkShown: boolean;
  navWidth: number;
  // The find bar of the folder: null while closed.
  findText: string | null;
  findReplacePaths: string[] | null;
  // Asked for before the folder was listed: opens once the photos are there.
  findReplaceOnList: boolean;
  files: ScannedFile[];
  loading: boolean;
  progress: ScanProgress | null;
  view: FolderView;
  cursor: string | null;
  surface: Surface;
  scrollTo: string | null;
  restore: Spot | null;
  advanceOnRate: boolean;
  ingestLanding: boolean;
  tabMenu: { id: string; x: number; y: number } | null;
  // The grid's menu, with the files it acts on fixed when it opened.
  tileMenu: TileMenu | null;
  // Tabs more than half out of view, counted in the list button.
  outOfView: number;
  tabList: boolean;
};

type Patch = Partial<Pick<BrowseState, "recursive" | "sortKey" | "separate" | "columns" | "navWidth" | "advanceOnRate" | "ingestLanding" | "tabMenu" | "tileMenu" | "outOfView" | "tabList" | "findReplacePaths" | "findReplaceOnList">>;

export type BrowseAction =
  // Tabs.
  | { type: "folderTabOpened"; path: string; background: boolean }
  | { type: "searchTabOpened" }
  | { type: "tabActivated"; id: string }
  | { type: "tabClosed"; id: string }
  | { type: "otherTabsClosed"; id: string }
  | { type: "allTabsClosed" }
  | { type: "tabMoved"; id: string; over: string; after: boolean }
  | { type: "tabStepped"; by: 1 | -1 }
  | { type: "searchPatched"; id: string; patch: SearchPatch }
  | { type: "folderFollowed"; from: string; to: string }
  // The listing of the shown folder.
  | { type: "folderShown"; view: FolderView; restore: Spot | null; cursor: string | null }
  | { type: "listingStarted" }
  | { type: "listingCleared" }
  | { type: "listed"; folder: string; files: ScannedFile[]; selected: ReadonlySet<string>; scrollTo: string | null }
  | { type: "listingFailed" }
  | { type: "relisted"; files: ScannedFile[] }
  | { type: "scanProgressed"; progress: ScanProgress }
  | { type: "protectionWritten"; paths: ReadonlySet<string>; protected: boolean }
  // The view: filters, the selection and the cursor.
  | { type: "filterApplied"; id: string }
  | { type: "kindFilterChosen"; kind: KindFilter }
  | { type: "blurFilterChosen"; blurFilter: FolderView["blurFilter"] }
  // A view that hides selected photos takes them out of the selection.
  | { type: "sentViewChosen"; sentView: SentView; shows: (path: string) => boolean }
  | { type: "selected"; selected: ReadonlySet<string>; anchor?: string | null; cursor?: string | null; scrollTo?: string | null }
  | { type: "sortDirToggled" }
  | { type: "separateToggled" }
  | { type: "navigatorToggled" }
  | { type: "vorlinkToggled" }
  | { type: "vorlinkClosed" }
  // The find bar.
  | { type: "findOpened" }
  | { type: "findChanged"; text: string }
  | { type: "findClosed" }
  // The cull view and the photo window.
  | { type: "surfaceOpened"; surface: NonNullable<Surface> }
  | { type: "surfaceClosed"; last: string | null }
  | { type: "surfaceStepped"; to: string }
  | { type: "changed"; patch: Patch };

const storedColumns = () => {
  const n = Number(readStored(K.columns));
  return Number.isInteger(n) && n >= 2 && n <= 6 ? n : 4;
};
const storedKind = (): KindFilter => {
  const v = readStored(K.kind);
  return v === "direct" || v === "raw" ? v : "all";
};
const storedProtected = (): ProtectedFilter => {
  const v = readStored(K.protectedFilter);
  return v === "protected" || v === "unprotected" ? v : "all";
};
const storedNavWidth = () => {
  const n = Number(readStored(K.navWidth));
  return Number.isFinite(n) && n > 0 ? Math.min(560, Math.max(180, n)) : 256;
};

function storedStrip(): Strip {
  const tabs = parseStoredTabs(readStored(K.tabs));
  if (tabs.length > 0) {
    const stored = readStored(K.active);
    return { tabs, active: tabs.some((t) => t.id === stored) ? stored : tabs[0].id };
  }
  const folder = readStored(K.folder);
  return folder ? openFolderTab({ tabs: [], active: null }, folder) : { tabs: [], active: null };
}

// The screen as the stored choices leave it.
export function initialBrowseState(): BrowseState {
  const sortKey = readStored(K.sortKey);
  return {
    strip: storedStrip(),
    recursive: readStored(K.recursive) === "true",
    listedFolder: null,
    sortKey: isSortKey(sortKey) ? sortKey : "date",
    sortDir: readStored(K.sortDir) === "desc" ? "desc" : "asc",
    separate: readStored(K.separate) === "1",
    columns: storedColumns(),
    navShown: true,
    vorlinkShown: false,
    navWidth: storedNavWidth(),
    findText: null,
    findReplacePaths: null,
    findReplaceOnList: false,
    files: [],
    loading: false,
    progress: null,
    view: freshView(storedKind(), storedProtected()),
    cursor: null,
    surface: null,
    scrollTo: null,
    restore: null,
    advanceOnRate: true,
    ingestLanding: false,
    tabMenu: null,
    tileMenu: null,
    outOfView: 0,
    tabList: false,
  };
}

const withStrip = (s: BrowseState, strip: Strip): BrowseState => (strip === s.strip ? s : { ...s, strip });
const withView = (s: BrowseState, patch: Partial<FolderView>): BrowseState => ({ ...s, view: { ...s.view, ...patch } });

export function browseReducer(s: BrowseState, a: BrowseAction): BrowseState {
  switch (a.type) {
    case "folderTabOpened":
      return withStrip(s, openFolderTab(s.strip, a.path, a.background));
    case "searchTabOpened":
      return withStrip(s, openSearchTab(s.strip));
    case "tabActivated":
      return withStrip(s, { ...s.strip, active: a.id });
    case "tabClosed":
      return withStrip(s, closeTab(s.strip, a.id));
    case "otherTabsClosed":
      return withStrip(s, closeOtherTabs(s.strip, a.id));
    case "allTabsClosed":
      return withStrip(s, { tabs: [], active: null });
    case "tabMoved":
      return withStrip(s, moveTab(s.strip, a.id, a.over, a.after));
    case "tabStepped":
      return withStrip(s, stepTab(s.strip, a.by));
    case "searchPatched":
      return withStrip(s, { ...s.strip, tabs: s.strip.tabs.map((t) => (t.id === a.id && t.kind === "search" ? { ...t, ...a.patch } : t)) });
    case "folderFollowed":
      return withStrip(s, folderFollowed(s.strip, a.from, a.to));
    case "folderShown":
      return { ...s, view: a.view, restore: a.restore, cursor: a.cursor, files: [] };
    case "listingStarted":
      return { ...s, loading: true, progress: null };
    case "listingCleared":
      return { ...s, files: [], loading: false };
    case "listed":
      return {
        ...s,
        loading: false,
        listedFolder: a.folder,
        // An unchanged listing keeps its identity, so nothing below it is worked out again.
        files: listingDiffers(s.files, a.files) ? a.files : s.files,
        view: { ...s.view, selected: a.selected },
        scrollTo: a.scrollTo ?? s.scrollTo,
      };
    case "listingFailed":
      return { ...s, loading: false, files: [] };
    case "relisted":
      return listingDiffers(s.files, a.files) ? { ...s, files: a.files } : s;
    case "scanProgressed":
      return { ...s, progress: a.progress };
    case "protectionWritten":
      return { ...s, files: s.files.map((f) => (a.paths.has(f.file_path) ? { ...f, protected: a.protected } : f)) };
    case "filterApplied": {
      const out = applyFilterId(s.view, a.id);
      if (!out) return s;
      return { ...s, view: out.view, findText: out.clearFind && s.findText !== null ? "" : s.findText };
    }
    case "kindFilterChosen":
      return withView(s, { kindFilter: a.kind });
    case "blurFilterChosen":
      return withView(s, { blurFilter: a.blurFilter });
    case "sentViewChosen": {
      const shows = (p: string) => a.sentView === "all" || a.shows(p);
      return withView(s, { sentView: a.sentView, selected: new Set([...s.view.selected].filter(shows)) });
    }
    case "selected": {
      const next = withView(s, a.anchor === undefined ? { selected: a.selected } : { selected: a.selected, anchorPath: a.anchor });
      return {
        ...next,
        cursor: a.cursor === undefined ? s.cursor : a.cursor,
        scrollTo: a.scrollTo === undefined ? s.scrollTo : a.scrollTo,
      };
    }
    case "sortDirToggled":
      return { ...s, sortDir: s.sortDir === "asc" ? "desc" : "asc" };
    case "separateToggled":
      return { ...s, separate: !s.separate };
    case "navigatorToggled":
      return { ...s, navShown: !s.navShown };
    case "vorlinkToggled":
      return { ...s, vorlinkShown: !s.vorlinkShown };
    case "vorlinkClosed":
      return { ...s, vorlinkShown: false };
    case "findOpened":
      return s.findText === null ? { ...s, findText: "" } : s;
    case "findChanged":
      return { ...s, findText: a.text };
    case "findClosed":
      return { ...s, findText: null };
    case "surfaceOpened":
      return { ...s, surface: a.surface };
    case "surfaceClosed":
      if (!a.last) return { ...s, surface: null };
      return { ...withView(s, { selected: new Set([a.last]), anchorPath: a.last }), surface: null, cursor: a.last, scrollTo: a.last };
    case "surfaceStepped":
      return s.surface ? { ...s, surface: { ...s.surface, steppedTo: a.to } } : s;
    case "changed":
      // A measure that finds what is there already (the tabs out of view, on
      // each resize of the strip) keeps the state, so nothing draws again.
      return (Object.keys(a.patch) as (keyof Patch)[]).every((k) => Object.is(s[k], a.patch[k])) ? s : { ...s, ...a.patch };
  }
}
