// The browse screen: tabs of folders, the navigator rail, the toolbar, the
// grid of tiles with its footer, and the cull view and photo window over it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { raise, onBus } from "../../frame/bus";
import { anyModalOpen } from "../../frame/modalStack";
import { onPendingOpen, planOpen, takePendingOpen } from "../../frame/pendingOpen";
import { surfaceOpen } from "../../frame/surfaces";
import { useToast } from "../../frame/toast";
import { readStored, writeStored } from "../common/storage";
import { baseName, errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import type { ScanProgress } from "./api";
import { CullView, type ViewerActions } from "./CullView";
import { pageDeps, type BrowseDeps } from "./deps";
import { applyFilterId, filterTiles, filtersActive, FolderViews, freshView, type ColorLabel, type FolderView, type KindFilter, type ProtectedFilter, type SentMark, type SentView } from "./filters";
import { gridKey } from "./keys";
import { footerText, hiddenAllText, listingDiffers, loadingText, newScanId, sizeText } from "./listing";
import { extensionOf, isRaw } from "./mediaClasses";
import { NavigatorRail } from "./NavigatorRail";
import { pairGroups, photoFiles, tilesOf } from "./pairs";
import { atOrUnder, normalizePath } from "./paths";
import { PhotoWindow } from "./PhotoWindow";
import { headerText } from "./search";
import { FinishSetupStrip } from "./FinishSetupStrip";
import { FindBar, findMatchesOf } from "./FindBar";
import { SearchPanel, type SearchResults } from "./SearchPanel";
import { arrowSelect, clickSelect, followsSelection, neighbourOf, viewerPaths } from "./selection";
import { browseSlots } from "./slots";
import { isSortKey, SORT_KEYS, sortTiles, type SortDir, type SortKey } from "./sorting";
import { closeOtherTabs, closeTab, folderFollowed, moveTab, openFolderTab, openSearchTab, parseStoredTabs, stepTab, storedTabsText, tabLabel, tabsOutOfView, type SearchQuery, type SearchTab, type Strip } from "./tabs";
import { ThumbGrid } from "./ThumbGrid";
import { useDecorations } from "./useDecorations";
import { FocusControls } from "./focus/FocusControls";
import { useFocus } from "./focus/useFocus";
import { CloseIcon } from "../../frame/icons";
import type { ScannedFile } from "../../host/contract";

const K = {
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

const PROTECT_TAG = "XMP-photomech:Tagged";

function initialStrip(): Strip {
  const tabs = parseStoredTabs(readStored(K.tabs));
  if (tabs.length > 0) {
    const stored = readStored(K.active);
    return { tabs, active: tabs.some((t) => t.id === stored) ? stored : tabs[0].id };
  }
  const folder = readStored(K.folder);
  return folder ? openFolderTab({ tabs: [], active: null }, folder) : { tabs: [], active: null };
}

function takeOnce(key: string): string | null {
  const v = readStored(key);
  if (v !== null) writeStored(key, null);
  return v;
}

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

// `follow`: the viewer steps through the selection; `steppedTo`: the tile
// last reached with Alt + Left or Right, kept in its list.
type Surface = { kind: "cull" | "window"; start: string; follow: boolean; steppedTo: string | null; view: "tag" | "crop" | "edit"; roster: "iptc" | "vorlink" } | null;
type SurfaceRequest = [kind: "cull" | "window", at: string | null, viewName: "tag" | "crop" | "edit", roster: "iptc" | "vorlink"];

export function BrowseScreenView({ deps }: { deps: BrowseDeps }) {
  const { invoke, listen } = deps;
  const { showToast } = useToast();
  const [strip, setStrip] = useState<Strip>(initialStrip);
  const [recursive, setRecursive] = useState(() => readStored(K.recursive) === "true");
  // The folder the last listing answered for (and so granted).
  const [listedFolder, setListedFolder] = useState<string | null>(null);
  const [sortKey, setSortKey] = useState<SortKey>(() => {
    const v = readStored(K.sortKey);
    return isSortKey(v) ? v : "date";
  });
  const [sortDir, setSortDir] = useState<SortDir>(() => (readStored(K.sortDir) === "desc" ? "desc" : "asc"));
  const [separate, setSeparate] = useState(() => readStored(K.separate) === "1");
  const [columns, setColumns] = useState(storedColumns);
  const [navWidth] = useState(storedNavWidth);
  const [navShown, setNavShown] = useState(true);
  const [vorlinkShown, setVorlinkShown] = useState(false);
  // The find bar of the folder: null while closed.
  const [findText, setFindText] = useState<string | null>(null);
  const [findReplacePaths, setFindReplacePaths] = useState<string[] | null>(null);
  // Asked for before the folder was listed: opens once the photos are there.
  const [findReplaceOnList, setFindReplaceOnList] = useState(false);
  const [files, setFiles] = useState<ScannedFile[]>([]);
  const [loading, setLoading] = useState(false);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [view, setView] = useState<FolderView>(() => freshView(storedKind(), storedProtected()));
  const [cursor, setCursor] = useState<string | null>(null);
  const [surface, setSurface] = useState<Surface>(null);
  const [scrollTo, setScrollTo] = useState<string | null>(null);
  const [restore, setRestore] = useState<FolderView["spot"] | null>(null);
  const [advanceOnRate, setAdvanceOnRate] = useState(true);
  const [ingestLanding, setIngestLanding] = useState(false);
  const [tabMenu, setTabMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  // The grid's menu, with the files it acts on fixed when it opened.
  const [tileMenu, setTileMenu] = useState<{ files: string[]; photos: number; x: number; y: number } | null>(null);
  const stripRef = useRef<HTMLDivElement | null>(null);
  const [outOfView, setOutOfView] = useState(0);
  const [tabList, setTabList] = useState(false);
  const [navW, setNavW] = useState(navWidth);
  const { pick, dialog: pickerDialog } = usePathDialog();
  const views = useRef(new FolderViews(60));
  const reloads = useRef(0);
  const scanId = useRef<string | null>(null);
  const rangeBase = useRef<ReadonlySet<string>>(new Set());
  const pendingReveal = useRef<string[] | null>(null);
  const receiving = useRef(new Map<string, { count: number; ready: Set<string>; before: Set<string> }>());

  const activeTab = strip.tabs.find((t) => t.id === strip.active) ?? null;
  const folder = activeTab?.kind === "folder" ? activeTab.folder : null;
  const searchTab = activeTab?.kind === "search" ? activeTab : null;
  const searchId = searchTab?.id ?? null;
  const folderRef = useRef(folder);
  useLayoutEffect(() => {
    folderRef.current = folder;
  }, [folder]);

  // Persistence of the strip and the toolbar.
  useEffect(() => {
    writeStored(K.tabs, storedTabsText(strip.tabs));
    if (activeTab === null) writeStored(K.active, null);
    else if (activeTab.kind !== "search") writeStored(K.active, activeTab.id);
    if (folder) writeStored(K.folder, folder);
  }, [strip, activeTab, folder]);
  useEffect(() => writeStored(K.recursive, recursive ? "true" : null), [recursive]);
  useEffect(() => writeStored(K.sortKey, sortKey), [sortKey]);
  useEffect(() => writeStored(K.sortDir, sortDir), [sortDir]);
  useEffect(() => writeStored(K.separate, separate ? "1" : null), [separate]);
  useEffect(() => writeStored(K.columns, String(columns)), [columns]);
  useEffect(() => {
    writeStored(K.kind, view.kindFilter);
    writeStored(K.protectedFilter, view.protectedFilter);
  }, [view.kindFilter, view.protectedFilter]);

  const openFolder = useCallback(
    (path: string, background = false) => {
      invoke("index_promote_root", { rootPath: path }).catch(() => {});
      setStrip((s) => openFolderTab(s, path, background));
    },
    [invoke],
  );

  const patchSearch = useCallback((id: string, patch: Partial<Pick<SearchTab, "query" | "results" | "total" | "totalCapped" | "next" | "panelOpen">>) => {
    setStrip((s) => ({ ...s, tabs: s.tabs.map((t) => (t.id === id && t.kind === "search" ? { ...t, ...patch } : t)) }));
  }, []);
  const onSearchQuery = useCallback((query: SearchQuery) => searchId && patchSearch(searchId, { query }), [searchId, patchSearch]);
  const onSearchResults = useCallback((found: SearchResults) => searchId && patchSearch(searchId, found), [searchId, patchSearch]);

  // A tab moves once the pointer has gone 5 pixels; it drops before or after
  // the tab under the pointer by which half it is over; near the strip's ends
  // the strip scrolls.
  const dragTab = (e: React.PointerEvent, id: string) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const stripEl = (e.currentTarget as HTMLElement).parentElement!;
    let dragging = false;
    const move = (ev: PointerEvent) => {
      if (!dragging && Math.abs(ev.clientX - x0) < 5) return;
      dragging = true;
      const box = stripEl.getBoundingClientRect();
      if (ev.clientX < box.left + 28) stripEl.scrollLeft -= 14;
      else if (ev.clientX > box.right - 28) stripEl.scrollLeft += 14;
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (!dragging) return;
      const over = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>("[data-tab-id]");
      if (!over || over.dataset.tabId === id) return;
      const r = over.getBoundingClientRect();
      setStrip((s) => moveTab(s, id, over.dataset.tabId!, ev.clientX > r.left + r.width / 2));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  // Tabs more than half out of view are counted in the list button.
  const measureStrip = useCallback(() => {
    const el = stripRef.current;
    if (!el) return;
    const tabs = [...el.querySelectorAll<HTMLElement>("[data-tab-id]")].map((t) => t.getBoundingClientRect());
    setOutOfView(tabsOutOfView(el.getBoundingClientRect(), tabs));
  }, []);
  useLayoutEffect(measureStrip, [measureStrip, strip.tabs]);
  useEffect(() => {
    const el = stripRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measureStrip);
    watch.observe(el);
    return () => watch.disconnect();
  }, [measureStrip]);

  const askFolder = useCallback(() => {
    pick({ kind: "open", title: "Open folder in new tab", directory: true }).then(
      (p) => p && openFolder(p),
      (e) => showToast(errorText(e), "error"),
    );
  }, [pick, openFolder, showToast]);

  // Files under a folder still receiving an ingest show only once ready.
  const withoutLanding = useCallback((list: ScannedFile[]) => {
    if (receiving.current.size === 0) return list;
    return list.filter((f) => {
      for (const [dir, r] of receiving.current) if (atOrUnder(f.file_path, dir) && !r.ready.has(f.file_path) && !r.before.has(f.file_path)) return false;
      return true;
    });
  }, []);

  const reload = useCallback(() => {
    const at = folderRef.current;
    const n = ++reloads.current;
    if (!at) {
      setFiles([]);
      setLoading(false);
      return;
    }
    const id = newScanId();
    scanId.current = id;
    setLoading(true);
    setProgress(null);
    invoke("browse_list_photos", { folder: at, recursive, scanId: id }).then(
      (list) => {
        if (n !== reloads.current || folderRef.current !== at) return;
        setLoading(false);
        setListedFolder(at);
        const next = withoutLanding(list);
        setFiles((old) => (listingDiffers(old, next) ? next : old));
        const kept = views.current.get(normalizePath(at));
        const listed = new Set(next.map((f) => f.file_path));
        const reveal = pendingReveal.current;
        pendingReveal.current = null;
        setView((v) => ({ ...v, selected: new Set([...(reveal ?? [...(kept?.selected ?? [])])].filter((p) => listed.has(p))) }));
        if (reveal?.[0]) setScrollTo(reveal[0]);
      },
      (e) => {
        if (n !== reloads.current || folderRef.current !== at) return;
        setLoading(false);
        setFiles([]);
        showToast(`Browse failed: ${errorText(e)}`, "error");
      },
    );
  }, [invoke, recursive, showToast, withoutLanding]);

  // Quiet re-list: no scan id, the list replaced only when it differs, the selection kept.
  const relist = useCallback(() => {
    const at = folderRef.current;
    if (!at) return;
    const n = reloads.current;
    invoke("browse_list_photos", { folder: at, recursive }).then(
      (list) => {
        if (n !== reloads.current || folderRef.current !== at) return;
        const next = withoutLanding(list);
        setFiles((old) => (listingDiffers(old, next) ? next : old));
      },
      () => {},
    );
  }, [invoke, recursive, withoutLanding]);

  // A new current folder: keep the state of the one left, take the new one's.
  const shownFolder = useRef<string | null>(null);
  const viewRef = useRef(view);
  const spotRef = useRef<FolderView["spot"]>(view.spot);
  useLayoutEffect(() => {
    viewRef.current = view;
  }, [view]);
  useEffect(() => {
    const left = shownFolder.current;
    if (left !== null) views.current.set(normalizePath(left), { ...viewRef.current, spot: spotRef.current });
    shownFolder.current = folder;
    const kept = folder ? views.current.get(normalizePath(folder)) : undefined;
    // The first folder of the page keeps the stored kind and protected filters.
    setView(kept ?? (left === null ? viewRef.current : freshView()));
    setRestore(kept?.spot ?? null);
    spotRef.current = kept?.spot ?? { offset: 0, topPath: null, topOffset: 0 };
    setCursor(kept?.anchorPath ?? null);
    setFiles([]);
    reload();
  }, [folder, reload]);

  useEffect(
    () =>
      listen("browse-scan-progress", (payload) => {
        if (payload.scan_id === scanId.current) setProgress(payload);
      }),
    [listen],
  );

  // The shown folder is watched: a file dropped into it lists it again. Only
  // once listed: the listing grants a folder outside the home folder and the
  // drives, and the watch of a folder not granted yet is refused.
  useEffect(() => {
    if (!folder || listedFolder !== folder) return;
    deps.call("dir_watch_subscribe", { path: folder }).catch(() => {});
    const stop = listen("dir-changed", (p) => {
      if (normalizePath(p.path) === normalizePath(folder)) relist();
    });
    return () => {
      stop();
      deps.call("dir_watch_unsubscribe", { path: folder }).catch(() => {});
    };
  }, [folder, listedFolder, deps, listen, relist]);

  // Window focus: follow a rename made outside, else list again quietly.
  useEffect(() => {
    const onFocus = () => {
      const at = folderRef.current;
      if (!at) return;
      invoke("folder_follow_rename", { path: at }).then(
        (moved) => {
          if (moved && moved !== at) {
            setStrip((s) => folderFollowed(s, at, moved));
            raise("tvl:folder-followed", { from: at, to: moved });
            showToast(`The folder was renamed outside Tarnsvale and is now shown under its new name, ${moved}.`, "info");
          } else relist();
        },
        () => relist(),
      );
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [invoke, relist, showToast]);

  // A search tab shows its results where a folder tab shows its listing.
  const listing = searchTab ? searchTab.results : files;
  const paths = useMemo(() => listing.map((f) => f.file_path), [listing]);
  const deco = useDecorations(invoke, paths, listen);
  const focus = useFocus(deps.call, paths);
  const memos = browseSlots.useMemoDecorations(searchTab ? [] : files, folder);
  const memoWaiting = memos?.waiting;
  // While the photo window is open the face focus scan leaves it the processor.
  const windowOpen = surface?.kind === "window";
  useEffect(() => {
    if (!windowOpen) return;
    deps.call("blur_set_preview_hold", { active: true }).catch(() => {});
    return () => void deps.call("blur_set_preview_hold", { active: false }).catch(() => {});
  }, [windowOpen, deps]);
  const setFocusStatus = focus.setStatus;
  const blurStatus = useCallback((p: string) => focus.map.get(p)?.blur_status ?? null, [focus.map]);
  const rating = useCallback((p: string) => deco.rows.get(p)?.rating ?? 0, [deco.rows]);
  const color = useCallback((p: string) => deco.rows.get(p)?.color_label ?? null, [deco.rows]);

  const groups = useMemo(() => pairGroups(listing), [listing]);
  const allTiles = useMemo(() => tilesOf(groups, separate), [groups, separate]);
  const sorted = useMemo(() => sortTiles(allTiles, sortKey, sortDir, { rating, color }), [allTiles, sortKey, sortDir, rating, color]);
  // The FTP status view filters last; its menu counts what the others pass.
  const findMatches = useMemo(() => findMatchesOf(listing, findText), [listing, findText]);
  const passing = useMemo(
    () => filterTiles(sorted, { ...view, sentView: "all" }, { rating, color, blurStatus, sentMark: () => "unmarked", findMatches }),
    [sorted, view, rating, color, blurStatus, findMatches],
  );
  // A view that hides selected photos takes them out of the selection.
  const markRef = useRef<(p: string) => SentMark>(() => "unmarked");
  const setSentView = useCallback(
    (sentView: SentView) =>
      setView((v) => {
        const shows = (p: string) => sentView === "all" || (sentView === "hide" ? markRef.current(p) !== "sent" : markRef.current(p) === sentView);
        return { ...v, sentView, selected: new Set([...v.selected].filter(shows)) };
      }),
    [],
  );
  const delivery = browseSlots.useSentMarks({ tiles: sorted, passing, folder: searchTab ? null : folder, view: view.sentView, setView: setSentView, selected: view.selected.size });
  const sentMark = delivery.mark;
  useEffect(() => {
    markRef.current = sentMark;
  }, [sentMark]);
  const shown = useMemo(() => {
    const v = view.sentView;
    if (v === "all") return passing;
    return passing.filter((t) => (v === "hide" ? sentMark(t.file.file_path) !== "sent" : sentMark(t.file.file_path) === v));
  }, [passing, view.sentView, sentMark]);
  const order = useMemo(() => shown.map((t) => t.file.file_path), [shown]);
  const editMark = browseSlots.useEditMarks(order);
  const byPath = useMemo(() => new Map(listing.map((f) => [f.file_path, f])), [listing]);
  const protectedPaths = useMemo(() => {
    const s = new Set<string>();
    for (const t of allTiles) if (t.group.hasProtected) s.add(t.file.file_path);
    return s;
  }, [allTiles]);

  // The menu's enabled states follow the tabs and the selection.
  useEffect(() => {
    raise("tvl:menu-context", { folderOpen: strip.active !== null, selection: view.selected.size, tabs: strip.tabs.length });
  }, [strip, view.selected]);

  // Other screens act on the selection in grid order: Edit Metadata, the
  // apply shortcut, Tag people.
  useEffect(() => {
    writeStored(K.selection, JSON.stringify(order.filter((p) => view.selected.has(p))));
  }, [order, view.selected]);

  const targets = useCallback((): string[] => {
    const sel = order.filter((p) => view.selected.has(p));
    if (sel.length > 0) return sel;
    return cursor && order.includes(cursor) ? [cursor] : [];
  }, [order, view.selected, cursor]);

  // Find and replace works on the selection, else on every photo shown.
  const findReplaceTargets = useCallback((): string[] => {
    const sel = order.filter((p) => view.selected.has(p));
    return sel.length > 0 ? sel : order;
  }, [order, view.selected]);
  useEffect(() => {
    if (!findReplaceOnList || loading || order.length === 0) return;
    const paths = findReplaceTargets();
    queueMicrotask(() => {
      setFindReplaceOnList(false);
      if (browseSlots.findReplaceDialog) setFindReplacePaths(paths);
    });
  }, [findReplaceOnList, loading, order, findReplaceTargets]);

  const protect = useCallback(
    async (list: string[]) => {
      if (list.length === 0) return;
      const anyOpen = list.some((p) => !byPath.get(p)?.protected);
      const action = anyOpen ? "protect" : "unprotect";
      let outcomes;
      try {
        outcomes = await invoke("metadata_apply", { filePaths: list, fields: [{ tag: PROTECT_TAG, value: anyOpen ? "Yes" : "No", list: false }] });
      } catch (e) {
        showToast(`Couldn't ${action} ${list.length === 1 ? baseName(list[0]) : `${list.length} files`}: ${errorText(e)}`, "error");
        return;
      }
      const failed = outcomes.filter((o) => !o.ok);
      // A written file's pair siblings were written with it, unless reported failed.
      const written = new Set<string>();
      for (const o of outcomes) {
        if (!o.ok) continue;
        written.add(o.file_path);
        const missed = new Set((o.sibling_failures ?? []).map((x) => x.file_path));
        const g = groups.find((x) => x.files.some((f) => f.file_path === o.file_path));
        for (const f of g?.files ?? []) if (!missed.has(f.file_path)) written.add(f.file_path);
      }
      setFiles((fs) => fs.map((f) => (written.has(f.file_path) ? { ...f, protected: anyOpen } : f)));
      if (failed.length === 1) showToast(`Couldn't ${action} ${baseName(failed[0].file_path)}: ${failed[0].error}`, "error");
      else if (failed.length > 1) showToast(`Couldn't ${action} ${failed.length} files (first: ${baseName(failed[0].file_path)}: ${failed[0].error})`, "error");
    },
    [invoke, byPath, groups, showToast],
  );

  const rotate = useCallback(
    (list: string[], dir: "left" | "right" | "half") => {
      if (list.length > 0 && browseSlots.rotate) browseSlots.rotate(list, dir).catch((e) => showToast(errorText(e), "error"));
    },
    [showToast],
  );

  const viewerActions: ViewerActions = useMemo(
    () => ({
      rate: (p, n) => void deco.setRating(p, n),
      color: (p, c) => void deco.setColor(p, c),
      protect: (p) => void protect(p),
      rotate: browseSlots.rotate ? rotate : null,
      trash: browseSlots.trash ? (p, confirm) => void browseSlots.trash!(p, confirm).then(relist, (e) => showToast(errorText(e), "error")) : null,
      external: browseSlots.openExternal ? (p) => void browseSlots.openExternal!(p).catch((e) => showToast(errorText(e), "error")) : null,
      setFocus: (p, s) => void setFocusStatus(p, s),
    }),
    [deco, protect, rotate, relist, showToast, setFocusStatus],
  );

  // The surfaces get the shown tiles, or the selection when stepping follows it.
  // A viewer asked for before the folder's tiles are listed opens once they are.
  const pendingSurface = useRef<{ folder: string | null; args: SurfaceRequest } | null>(null);
  const openSurface = useCallback(
    (kind: "cull" | "window", at: string | null, viewName: "tag" | "crop" | "edit" = "tag", roster: "iptc" | "vorlink" = "iptc") => {
      const start = at ?? order[0];
      pendingSurface.current = null;
      if (!start) {
        if (at === null) pendingSurface.current = { folder, args: [kind, at, viewName, roster] };
        return;
      }
      const follow = followsSelection(readStored(K.follow) !== "0", view.selected, start);
      setSurface({ kind, start, follow, steppedTo: null, view: viewName, roster });
    },
    [order, view.selected, folder],
  );

  useEffect(() => {
    const pending = pendingSurface.current;
    if (!pending || order.length === 0) return;
    if (pending.folder === folder) openSurface(...pending.args);
    else pendingSurface.current = null;
  }, [order, folder, openSurface]);

  // The viewer's list follows the shown tiles while it is open.
  const tileFiles = useMemo(() => new Map(shown.map((t) => [t.file.file_path, t.file])), [shown]);
  const surfaceFiles = useMemo(
    () => (surface ? viewerPaths(order, view.selected, surface.follow, surface.steppedTo).map((p) => tileFiles.get(p)!) : []),
    [surface, order, view.selected, tileFiles],
  );
  const surfaceStart = surface ? Math.max(0, surfaceFiles.findIndex((f) => f.file_path === surface.start)) : 0;
  // Alt + Left or Right: the neighbouring tile of the whole shown list, which
  // joins the viewer's list when that steps through the selection.
  const neighbour = useCallback(
    (path: string, by: 1 | -1) => {
      const next = neighbourOf(order, path, by);
      if (next) setSurface((s) => (s ? { ...s, steppedTo: next } : s));
      return next;
    },
    [order],
  );

  const closeSurface = useCallback((last: string | null) => {
    setSurface(null);
    if (last) {
      setView((v) => ({ ...v, selected: new Set([last]), anchorPath: last }));
      setCursor(last);
      setScrollTo(last);
    }
  }, []);

  const select = useCallback(
    (path: string, e: ReactMouseEvent) => {
      const toggle = e.ctrlKey || e.metaKey;
      const range = e.shiftKey;
      if (!range) rangeBase.current = toggle ? view.selected : new Set();
      const next = clickSelect({ selected: view.selected, anchor: view.anchorPath, cursor }, path, { toggle, range }, order, rangeBase.current);
      if (!range) rangeBase.current = toggle ? next.selected : new Set();
      setView((v) => ({ ...v, selected: next.selected, anchorPath: next.anchor }));
      setCursor(next.cursor);
    },
    [view.selected, view.anchorPath, cursor, order],
  );

  const applyFilter = useCallback((id: string) => {
    setView((v) => {
      const out = applyFilterId(v, id);
      if (out?.clearFind) setFindText((t) => (t === null ? null : ""));
      return out?.view ?? v;
    });
  }, []);

  // The grid's keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
      // The frame cancels the browser's own Backspace and Delete; the trash keys still count here.
      if (e.defaultPrevented && e.key !== "Delete" && e.key !== "Backspace") return;
      const textSelected = (window.getSelection?.()?.toString() ?? "") !== "";
      const cursorFile = cursor ? byPath.get(cursor) : undefined;
      const a = gridKey(e, { cursorRaw: !!cursorFile && isRaw(extensionOf(cursorFile.file_name)), textSelected });
      // A held key turns once.
      if (!a || (a.kind === "rotate" && e.repeat)) return;
      const open = surface !== null;
      const at = cursor && order.includes(cursor) ? cursor : (order[0] ?? null);
      switch (a.kind) {
        case "cull":
          if (surface?.kind === "window") return;
          e.preventDefault();
          if (surface?.kind === "cull") setSurface(null);
          else openSurface("cull", at);
          return;
        case "window":
          if (open || anyModalOpen()) return;
          e.preventDefault();
          return openSurface("window", at, a.view);
        case "color":
          if (open) return;
          e.preventDefault();
          return void deco.setColor(targets(), a.label);
        case "colorFilter":
          e.preventDefault();
          return applyFilter(a.digit === 0 ? "color_all" : `color_${["green", "red", "orange", "yellow", "purple", "cyan", "blue", "trash"][a.digit - 1]}`);
        case "ratingFilter":
          e.preventDefault();
          return applyFilter(`rating_${a.rating}`);
        case "rotate":
          if (open) return;
          e.preventDefault();
          return rotate(targets(), a.dir);
        case "protect":
          if (open) return;
          e.preventDefault();
          return void protect(targets());
        case "external": {
          if (!browseSlots.openExternal) return;
          const list = a.selection && view.selected.size > 0 ? order.filter((p) => view.selected.has(p)) : at ? [at] : [];
          e.preventDefault();
          if (list.length > 100) return showToast(`That's ${list.length} photos — narrow the selection to 100 or fewer to open them in another app`, "info");
          return viewerActions.external?.(list);
        }
        case "trash":
          if (open || !viewerActions.trash) return;
          e.preventDefault();
          return viewerActions.trash(targets(), a.confirm);
        case "searchTab":
          if (open) return;
          e.preventDefault();
          return setStrip((s) => openSearchTab(s));
        case "findBar":
          if (open || !folderRef.current) return;
          e.preventDefault();
          return setFindText((t) => t ?? "");
        case "findReplace":
          if (open || !folderRef.current || !browseSlots.findReplaceDialog) return;
          e.preventDefault();
          return setFindReplacePaths(findReplaceTargets());
        case "selectAll":
          if (open) return;
          e.preventDefault();
          return setView((v) => ({ ...v, selected: a.clear ? new Set() : new Set(order) }));
        case "clearSelection":
          if (open || anyModalOpen()) return;
          return setView((v) => ({ ...v, selected: new Set() }));
        case "arrow": {
          if (open || anyModalOpen()) return;
          e.preventDefault();
          const next = arrowSelect({ selected: view.selected, anchor: view.anchorPath, cursor }, a.dir, a.extend, order, columns);
          setView((v) => ({ ...v, selected: next.selected, anchorPath: next.anchor }));
          setCursor(next.cursor);
          setScrollTo(next.cursor);
          return;
        }
        case "tagPeople": {
          // One file per photo; not over a viewer or another dialog.
          const handler = browseSlots.selectionActions.tagPeople;
          if (!handler || open || anyModalOpen()) return;
          e.preventDefault();
          const list = photoFiles(targets(), groups);
          if (list.length > 0) handler(list);
          return;
        }
        default: {
          // Actions of other subsystems mount through the slots.
          const handler = browseSlots.selectionActions[a.kind];
          if (handler && !open) {
            e.preventDefault();
            handler(targets());
          }
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [cursor, byPath, order, surface, openSurface, deco, targets, groups, applyFilter, rotate, protect, view.selected, view.anchorPath, columns, viewerActions, showToast, findReplaceTargets]);

  // Menu and other screens.
  useEffect(() => {
    const offSurface = () => surfaceOpen();
    const stops = [
      onBus("tvl:open-folder", (d) => {
        if (d === undefined || d === null) askFolder();
        else if (typeof d === "string") openFolder(d);
        else if (d && typeof d === "object" && typeof (d as { path?: unknown }).path === "string") openFolder((d as { path: string }).path, !!(d as { background?: boolean }).background);
      }),
      onBus("tvl:reveal-in-local", (d) => {
        const r = d as { folder?: string; files?: string[]; file?: string } | null;
        if (!r?.folder) return;
        pendingReveal.current = r.files ?? (r.file ? [r.file] : null);
        openFolder(r.folder);
      }),
      onBus("tvl:toggle-navigator", () => setNavShown((v) => !v)),
      // The folder's roster, teams and codes: the Set roster dialog, opened or closed.
      onBus("tvl:toggle-vorlink", () => {
        if (folderRef.current) setVorlinkShown((v) => !v);
        else showToast("Open a folder first: the Vorlink panel sets the roster, teams and codes of the folder shown, then processes it", "info");
      }),
      onBus("tvl:find-open", () => {
        takeOnce(K.findBar);
        if (folderRef.current) setFindText((t) => t ?? "");
      }),
      onBus("tvl:find-replace-open", () => {
        takeOnce(K.findReplace);
        if (folderRef.current && browseSlots.findReplaceDialog) setFindReplacePaths(findReplaceTargets());
      }),
      onBus("tvl:toggle-separate-pairs", () => setSeparate((v) => !v)),
      onBus("tvl:cull-toggle", () => (surface?.kind === "cull" ? setSurface(null) : surface === null && openSurface("cull", cursor))),
      onBus("tvl:preview-toggle", () => (surface?.kind === "window" ? setSurface(null) : surface === null && openSurface("window", cursor))),
      onBus("tvl:set-rating", (d) => !offSurface() && typeof d === "number" && void deco.setRating(targets(), d)),
      onBus("tvl:set-color", (d) => !offSurface() && void deco.setColor(targets(), (d as ColorLabel | null) ?? null)),
      onBus("tvl:rotate", (d) => !offSurface() && (d === "left" || d === "right" || d === "half") && rotate(targets(), d)),
      onBus("tvl:toggle-protect", () => !offSurface() && void protect(targets())),
      onBus("tvl:close-tab", () => strip.active && setStrip((s) => closeTab(s, s.active!))),
      onBus("tvl:new-search-tab", () => {
        takeOnce(K.searchTab);
        setStrip((s) => openSearchTab(s));
      }),
      onBus("tvl:next-tab", () => setStrip((s) => stepTab(s, 1))),
      onBus("tvl:prev-tab", () => setStrip((s) => stepTab(s, -1))),
      onBus("tvl:apply-filter", (d) => {
        const id = typeof d === "string" ? d : takeOnce(K.applyFilter);
        if (id) applyFilter(id);
      }),
      // Tag people wrote into the photos: show the folder as it now is.
      onBus("tvl:photos-tagged", () => relist()),
      onBus("tvl:photos-renamed", () => relist()),
      onBus("tvl:folder-followed", (d) => {
        const r = d as { from?: string; to?: string } | null;
        if (r?.from && r.to) setStrip((s) => folderFollowed(s, r.from!, r.to!));
      }),
      onBus("tvl:ingest-chunk", (d) => {
        const r = d as { folder?: string; phase?: string; ready?: string[] } | null;
        if (!r?.folder) return;
        const key = normalizePath(r.folder);
        const entry = receiving.current.get(key);
        if (r.phase === "start") {
          if (entry) entry.count++;
          else receiving.current.set(key, { count: 1, ready: new Set(), before: new Set(files.map((f) => f.file_path)) });
          setIngestLanding(true);
          return;
        }
        if (r.phase === "done") {
          if (entry && --entry.count <= 0) receiving.current.delete(key);
        } else if (entry) for (const p of r.ready ?? []) entry.ready.add(p);
        setIngestLanding(receiving.current.size > 0);
        if (folderRef.current && atOrUnder(r.folder, folderRef.current)) relist();
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [openFolder, askFolder, surface, openSurface, cursor, deco, targets, rotate, protect, strip.active, applyFilter, files, relist, findReplaceTargets, showToast]);

  useEffect(() => {
    deps.call("settings_get", { key: "preview_auto_advance_on_rate" }).then(
      (v) => setAdvanceOnRate(v !== "false" && v !== "0"),
      () => {},
    );
  }, [deps]);

  // One-shot hand-overs from other screens.
  // Taken after mount so that a first effect run undone at once loses nothing.
  useEffect(() => {
    const t = setTimeout(() => {
    const open = takeOnce(K.openFolder);
    const reveal = takeOnce(K.revealFiles);
    if (reveal) {
      try {
        const v = JSON.parse(reveal);
        pendingReveal.current = Array.isArray(v) ? v.filter((x) => typeof x === "string") : typeof v === "string" ? [v] : null;
      } catch {
        pendingReveal.current = [reveal];
      }
    }
    if (open) openFolder(open);
    if (takeOnce(K.searchTab) === "1") setStrip((s) => openSearchTab(s));
    if (takeOnce(K.findBar) === "1") setFindText((t) => t ?? "");
    if (takeOnce(K.findReplace) === "1") setFindReplaceOnList(true);
    const filter = takeOnce(K.applyFilter);
    if (filter) applyFilter(filter);
    }, 0);
    return () => clearTimeout(t);
  }, [openFolder, applyFilter]);

  // Paths the program was asked to open: each folder as a tab, the first
  // active, with the photos given picked in theirs.
  useEffect(() => {
    const take = () => {
      const entries = takePendingOpen();
      if (entries.length === 0) return;
      const plan = planOpen(entries);
      if (plan.reveal) pendingReveal.current = plan.reveal;
      plan.folders.forEach((f, i) => i > 0 && openFolder(f, true));
      if (plan.folders.length > 0) openFolder(plan.folders[0]);
    };
    const t = setTimeout(take, 0);
    const stop = onPendingOpen(take);
    return () => {
      clearTimeout(t);
      stop();
    };
  }, [openFolder]);

  const shownBytes = shown.reduce((n, t) => n + t.group.files.reduce((m, f) => m + f.file_size, 0), 0);
  const selectedBytes = shown.filter((t) => view.selected.has(t.file.file_path)).reduce((n, t) => n + t.group.files.reduce((m, f) => m + f.file_size, 0), 0);
  const CatalogTab = browseSlots.catalogTab;

  const JobMatch = browseSlots.jobMatchButton;
  const Vorlink = browseSlots.vorlinkPanel;
  const RailFoot = browseSlots.railFoot;
  const DeliveryDialogs = browseSlots.deliveryDialogs;
  const FindReplace = browseSlots.findReplaceDialog;
  const CloudDialogs = browseSlots.cloudDialogs;
  // Null: the grid of the shown tiles.
  let body: ReactNode = null;
  if (activeTab?.kind === "catalog" && CatalogTab) body = <CatalogTab />;
  else if (searchTab) {
    if (shown.length === 0) body = <div className="p-6 tl-muted">{searchTab.query.name.trim() === "" ? "Type a name in the sidebar to search." : "No matches for this query."}</div>;
  } else if (!folder) body = <div className="p-6 tl-muted">Pick a folder from the navigator on the left to browse its photos.</div>;
  else if (loading && files.length === 0) body = <div className="p-6 tl-muted" data-testid="loading">{loadingText(progress)}</div>;
  else if (files.length === 0) body = <div className="p-6 tl-muted">No supported images in this folder.</div>;
  else if (shown.length === 0)
    body = (
      <div className="p-6 tl-muted">
        <div>{hiddenAllText(allTiles.length, false)}</div>
        <button type="button" className="tl-button mt-2" onClick={() => applyFilter("all")}>{`Clear filters — show all ${allTiles.length}`}</button>
      </div>
    );
  if (body === null)
    body = (
      <ThumbGrid
        key={folder ?? searchId ?? ""}
        tiles={shown}
        columns={columns}
        selected={view.selected}
        cursor={cursor}
        rating={rating}
        color={color}
        blurStatus={blurStatus}
        edited={editMark}
        memoWaiting={memoWaiting}
        sent={sentMark}
        sentTitle={delivery.title}
        invoke={invoke}
        ingestLanding={ingestLanding}
        onTileClick={select}
        onRectSelect={(selected) => setView((v) => ({ ...v, selected }))}
        onTileDoubleClick={(p) => openSurface("window", p)}
        onTileContextMenu={(p, e) => {
          if (!browseSlots.selectionActions.tagPeople && browseSlots.tileMenuItems.length === 0) return;
          e.preventDefault();
          // A right-click outside the selection acts on that photo alone, and selects it.
          const inSelection = view.selected.has(p);
          if (!inSelection) {
            setView((v) => ({ ...v, selected: new Set([p]), anchorPath: p }));
            setCursor(p);
          }
          const photos = inSelection ? order.filter((x) => view.selected.has(x)) : [p];
          setTileMenu({ files: photoFiles(photos, groups), photos: photos.length, x: e.clientX, y: e.clientY });
        }}
        restore={restore}
        onSpot={(spot) => {
          spotRef.current = spot;
        }}
        scrollTo={scrollTo}
        listenFn={listen}
      />
    );

  return (
    <div className="flex h-full min-h-0" data-testid="browse-screen">
      {navShown && (
        <div style={{ width: navW }} className="relative flex min-h-0 shrink-0 flex-col border-r border-black/10">
          <div className="min-h-0 flex-1">
            {searchTab?.panelOpen ? (
              <SearchPanel
                tab={searchTab}
                invoke={invoke}
                listen={listen}
                pick={pick}
                onQuery={onSearchQuery}
                onResults={onSearchResults}
                onClose={() => patchSearch(searchTab.id, { panelOpen: false })}
              />
            ) : (
              <NavigatorRail deps={deps} current={folder} onOpen={(p) => openFolder(p)} />
            )}
          </div>
          {RailFoot && !searchTab?.panelOpen && <RailFoot />}
          <div
            className="absolute right-0 top-0 h-full w-1 cursor-col-resize"
            onPointerDown={(e) => {
              const left = e.currentTarget.parentElement!.getBoundingClientRect().left;
              const width = (x: number) => Math.min(560, Math.max(180, Math.round(x - left)));
              const move = (ev: PointerEvent) => setNavW(width(ev.clientX));
              const up = (ev: PointerEvent) => {
                window.removeEventListener("pointermove", move);
                window.removeEventListener("pointerup", up);
                writeStored(K.navWidth, String(width(ev.clientX)));
              };
              window.addEventListener("pointermove", move);
              window.addEventListener("pointerup", up);
            }}
          />
        </div>
      )}
      {pickerDialog}
      {findReplacePaths && FindReplace && <FindReplace paths={findReplacePaths} onClose={() => setFindReplacePaths(null)} onWritten={() => relist()} />}
      {DeliveryDialogs && <DeliveryDialogs selected={() => order.filter((p) => view.selected.has(p))} groups={groups} folder={folder} />}
      {CloudDialogs && <CloudDialogs selected={() => order.filter((p) => view.selected.has(p))} groups={groups} folder={folder} />}
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="relative flex items-center gap-1 border-b border-black/10 px-2 py-1 text-sm">
          <div ref={stripRef} className="flex min-w-0 items-center gap-1 overflow-x-auto" role="tablist" data-testid="tab-strip" onScroll={measureStrip}>
            {strip.tabs.map((t) => (
              <div
                key={t.id}
                role="tab"
                aria-selected={t.id === strip.active}
                data-testid="browse-tab"
                className={`flex shrink-0 items-center gap-1 whitespace-nowrap rounded px-2 py-0.5 ${t.id === strip.active ? "bg-sky-600 text-white" : "bg-black/5"}`}
                onClick={() => setStrip((s) => ({ ...s, active: t.id }))}
                data-tab-id={t.id}
                onAuxClick={(e) => e.button === 1 && setStrip((s) => closeTab(s, t.id))}
                onPointerDown={(e) => dragTab(e, t.id)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setTabMenu({ id: t.id, x: e.clientX, y: e.clientY });
                }}
                title={t.kind === "folder" ? t.folder : undefined}
              >
                <span>{tabLabel(t)}</span>
                <button type="button" aria-label="Close Tab" onClick={(e) => (e.stopPropagation(), setStrip((s) => closeTab(s, t.id)))}>
                  <CloseIcon />
                </button>
              </div>
            ))}
          </div>
          {outOfView > 0 && (
            <button type="button" className="shrink-0" title="All tabs" aria-expanded={tabList} onClick={() => setTabList((v) => !v)}>
              {`+${outOfView} ▾`}
            </button>
          )}
          <button type="button" className="shrink-0" title="Open folder in new tab" onClick={askFolder}>
            +
          </button>
          {tabList && outOfView > 0 && (
            <div className="tl-menu absolute right-2 top-full z-50 rounded border bg-white p-1 shadow" role="menu" data-testid="tab-list" onMouseLeave={() => setTabList(false)}>
              {strip.tabs.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="menuitem"
                  className={`block w-full px-2 text-left ${t.id === strip.active ? "font-semibold" : ""}`}
                  onClick={() => {
                    setStrip((s) => ({ ...s, active: t.id }));
                    setTabList(false);
                    const el = [...(stripRef.current?.querySelectorAll<HTMLElement>("[data-tab-id]") ?? [])].find((x) => x.dataset.tabId === t.id);
                    el?.scrollIntoView?.({ inline: "nearest", block: "nearest" });
                  }}
                >
                  {tabLabel(t)}
                </button>
              ))}
            </div>
          )}
        </div>
        {tileMenu && (
          <div role="menu" className="tl-menu fixed z-50 rounded border bg-white p-1 text-sm shadow" style={{ left: tileMenu.x, top: tileMenu.y }} onMouseLeave={() => setTileMenu(null)}>
            <button
              type="button"
              role="menuitem"
              className="block w-full px-2 text-left"
              onClick={() => {
                setTileMenu(null);
                browseSlots.selectionActions.tagPeople?.(tileMenu.files);
              }}
            >
              Tag people…
            </button>
            {browseSlots.tileMenuItems.map((item) => (
              <button
                key={item.label}
                type="button"
                role="menuitem"
                className="block w-full px-2 text-left"
                onClick={() => {
                  setTileMenu(null);
                  item.run(tileMenu.files);
                }}
              >
                {item.label}
              </button>
            ))}
            {browseSlots.tileMenu.map((m) => (
              <button
                key={m.action}
                type="button"
                role="menuitem"
                className="block w-full px-2 text-left"
                onClick={() => {
                  setTileMenu(null);
                  browseSlots.selectionActions[m.action]?.(tileMenu.files);
                }}
              >
                {m.label(tileMenu.photos)}
              </button>
            ))}
          </div>
        )}
        {tabMenu && (
          <div className="tl-menu fixed z-50 rounded border bg-white p-1 text-sm shadow" style={{ left: tabMenu.x, top: tabMenu.y }} onMouseLeave={() => setTabMenu(null)}>
            <button type="button" className="block w-full px-2 text-left" onClick={() => (setStrip((s) => closeTab(s, tabMenu.id)), setTabMenu(null))}>
              Close Tab
            </button>
            <button type="button" className="block w-full px-2 text-left" disabled={strip.tabs.length < 2} onClick={() => (setStrip((s) => closeOtherTabs(s, tabMenu.id)), setTabMenu(null))}>
              Close Other Tabs
            </button>
            <button type="button" className="block w-full px-2 text-left" onClick={() => (setStrip({ tabs: [], active: null }), setTabMenu(null))}>
              Close All Tabs
            </button>
          </div>
        )}
        <div className="flex flex-wrap items-center gap-3 border-b border-black/10 px-2 py-1 text-sm">
          <label>
            <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} /> Subfolders
          </label>
          <label>
            Sort{" "}
            <select value={sortKey} onChange={(e) => setSortKey(e.target.value as SortKey)} data-testid="sort-key">
              {SORT_KEYS.map(([k, label]) => (
                <option key={k} value={k}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <button type="button" onClick={() => setSortDir((d) => (d === "asc" ? "desc" : "asc"))} title="Sort direction">
            {sortDir === "asc" ? "↑" : "↓"}
          </button>
          <label>
            <input type="checkbox" checked={separate} onChange={(e) => setSeparate(e.target.checked)} /> Separate RAW+JPG
          </label>
          {JobMatch && folder && <JobMatch folder={folder} onOpen={() => openSurface("window", cursor, "tag", "vorlink")} />}
          {memos?.button}
          {delivery.bar}
          <label>
            Kind{" "}
            <select value={view.kindFilter} onChange={(e) => setView((v) => ({ ...v, kindFilter: e.target.value as KindFilter }))}>
              <option value="all">All</option>
              <option value="direct">JPEG</option>
              <option value="raw">RAW</option>
            </select>
          </label>
          <label>
            Columns <input type="range" min={2} max={6} value={columns} onChange={(e) => setColumns(Number(e.target.value))} data-testid="columns" />
          </label>
          {folder && (
            <FocusControls
              folder={folder}
              files={files}
              focus={focus}
              blurFilter={view.blurFilter}
              setBlurFilter={(blurFilter) => setView((v) => ({ ...v, blurFilter }))}
              targets={() => {
                const picked = order.filter((p) => view.selected.has(p));
                return picked.length > 0 ? picked : order;
              }}
              call={deps.call}
              listen={listen}
            />
          )}
          {filtersActive(view) && (
            <button type="button" onClick={() => applyFilter("all")}>
              Clear filters
            </button>
          )}
        </div>
        {searchTab && (
          <div
            className={`border-b border-black/10 px-2 py-1 text-sm ${searchTab.panelOpen ? "" : "cursor-pointer"}`}
            data-testid="search-header"
            title={searchTab.panelOpen ? undefined : "Show search filters"}
            onClick={() => !searchTab.panelOpen && patchSearch(searchTab.id, { panelOpen: true })}
          >
            {headerText(searchTab.query, searchTab.total, searchTab.panelOpen, searchTab.totalCapped ?? false)}
          </div>
        )}
        {findText !== null && folder && (
          <FindBar
            text={findText}
            matches={findMatches?.size ?? 0}
            total={listing.length}
            onChange={setFindText}
            onClose={() => setFindText(null)}
          />
        )}
        <div className="min-h-0 flex-1">{body}</div>
        <div className="flex items-center gap-3 border-t border-black/10 px-2 py-1 text-xs" data-testid="browse-footer">
          <span>{footerText(view.selected.size, shown.length, allTiles.length)}</span>
          <span>{`${sizeText(shownBytes)} shown · ${sizeText(selectedBytes)} selected`}</span>
          <button type="button" onClick={() => setView((v) => ({ ...v, selected: new Set() }))}>
            Clear
          </button>
          <button type="button" onClick={() => setView((v) => ({ ...v, selected: new Set(order) }))}>
            Select all visible
          </button>
        </div>
        <FinishSetupStrip deps={deps} pick={pick} />
      </div>
      {vorlinkShown && folder && Vorlink && <Vorlink key={folder} folder={folder} onClose={() => setVorlinkShown(false)} />}
      {surface?.kind === "cull" && (
        <CullView
          files={surfaceFiles}
          startIndex={surfaceStart}
          rating={rating}
          color={color}
          isProtected={(f) => protectedPaths.has(f.file_path) || f.protected}
          focus={(p) => focus.map.get(p) ?? null}
          invoke={invoke}
          actions={viewerActions}
          neighbour={neighbour}
          openView={(p, v) => {
            setSurface(null);
            openSurface("window", p, v);
          }}
          onClose={closeSurface}
          listenFn={listen}
        />
      )}
      {surface?.kind === "window" && (
        <PhotoWindow
          files={surfaceFiles}
          startIndex={surfaceStart}
          startView={surface.view}
          rosterMode={surface.roster}
          rating={rating}
          color={color}
          isProtected={(f) => protectedPaths.has(f.file_path) || f.protected}
          invoke={invoke}
          actions={viewerActions}
          advanceOnRate={advanceOnRate}
          neighbour={neighbour}
          toCull={(p) => {
            setSurface(null);
            openSurface("cull", p);
          }}
          onClose={closeSurface}
          listenFn={listen}
        />
      )}
    </div>
  );
}

export default function BrowseScreen() {
  return <BrowseScreenView deps={pageDeps} />;
}
