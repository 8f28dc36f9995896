// The browse screen: tabs of folders, the navigator rail, the toolbar, the
// grid of tiles with its footer, and the cull view and photo window over it.
import { useCallback, useEffect, useMemo, useRef, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { readStored, writeStored } from "../common/storage";
import { baseName, errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { useStore } from "../common/useStore";
import { BrowseToolbar } from "./BrowseToolbar";
import { browseReducer, initialBrowseState, K, type SearchPatch } from "./browseState";
import { CullView, type ViewerActions } from "./CullView";
import { pageDeps, type BrowseDeps } from "./deps";
import { filterTiles, type SentMark, type SentView } from "./filters";
import { footerText, hiddenAllText, loadingText, sizeText } from "./listing";
import { NavigatorRail } from "./NavigatorRail";
import { pairGroups, photoFiles, tilesOf } from "./pairs";
import { PhotoWindow } from "./PhotoWindow";
import { headerText } from "./search";
import { FinishSetupStrip } from "./FinishSetupStrip";
import { FindBar, findMatchesOf } from "./FindBar";
import { SearchPanel, type SearchResults } from "./SearchPanel";
import { clickSelect, followsSelection, neighbourOf, viewerPaths } from "./selection";
import { browseSlots } from "./slots";
import { sortTiles } from "./sorting";
import { storedTabsText, type SearchQuery } from "./tabs";
import { TabStrip } from "./TabStrip";
import { ThumbGrid } from "./ThumbGrid";
import { TileMenu } from "./TileMenu";
import { useBrowseBus } from "./useBrowseBus";
import { useDecorations } from "./useDecorations";
import { useFolderListing } from "./useFolderListing";
import { useGridKeys } from "./useGridKeys";
import { FocusControls } from "./focus/FocusControls";
import { useFocus } from "./focus/useFocus";
import { traceFailure } from "../../frame/activity";

const PROTECT_TAG = "XMP-photomech:Tagged";

type SurfaceRequest = [kind: "cull" | "window", at: string | null, viewName: "tag" | "crop" | "edit", roster: "iptc" | "vorlink"];

export function BrowseScreenView({ deps }: { deps: BrowseDeps }) {
  const { invoke, listen } = deps;
  const { showToast } = useToast();
  const [state, dispatch, get] = useStore(browseReducer, initialBrowseState);
  const { strip, recursive, sortKey, sortDir, separate, columns, navShown, vorlinkShown, findText, findReplacePaths, findReplaceOnList, files, loading, progress, view, cursor, surface, scrollTo, restore, advanceOnRate, ingestLanding, tileMenu } = state;
  const { pick, dialog: pickerDialog } = usePathDialog();
  const rangeBase = useRef<ReadonlySet<string>>(new Set());

  const activeTab = strip.tabs.find((t) => t.id === strip.active) ?? null;
  const folder = activeTab?.kind === "folder" ? activeTab.folder : null;
  const searchTab = activeTab?.kind === "search" ? activeTab : null;
  const searchId = searchTab?.id ?? null;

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
      invoke("index_promote_root", { rootPath: path }).catch(traceFailure("index_promote_root"));
      dispatch({ type: "folderTabOpened", path, background });
    },
    [invoke, dispatch],
  );

  const patchSearch = useCallback((id: string, patch: SearchPatch) => dispatch({ type: "searchPatched", id, patch }), [dispatch]);
  const onSearchQuery = useCallback((query: SearchQuery) => searchId && patchSearch(searchId, { query }), [searchId, patchSearch]);
  const onSearchResults = useCallback((found: SearchResults) => searchId && patchSearch(searchId, found), [searchId, patchSearch]);

  const askFolder = useCallback(() => {
    pick({ kind: "open", title: "Open folder in new tab", directory: true }).then(
      (p) => p && openFolder(p),
      (e) => showToast(errorText(e), "error"),
    );
  }, [pick, openFolder, showToast]);

  const { relist, revealShown, pendingReveal, receiving, spotRef } = useFolderListing(deps, state, get, dispatch);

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
    deps.call("blur_set_preview_hold", { active: true }).catch(traceFailure("blur_set_preview_hold"));
    return () => void deps.call("blur_set_preview_hold", { active: false }).catch(traceFailure("blur_set_preview_hold"));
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
    (sentView: SentView) => dispatch({ type: "sentViewChosen", sentView, shows: (p) => (sentView === "hide" ? markRef.current(p) !== "sent" : markRef.current(p) === sentView) }),
    [dispatch],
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
    queueMicrotask(() => dispatch({ type: "changed", patch: { findReplaceOnList: false, ...(browseSlots.findReplaceDialog ? { findReplacePaths: paths } : {}) } }));
  }, [findReplaceOnList, loading, order, findReplaceTargets, dispatch]);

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
      dispatch({ type: "protectionWritten", paths: written, protected: anyOpen });
      if (failed.length === 1) showToast(`Couldn't ${action} ${baseName(failed[0].file_path)}: ${failed[0].error}`, "error");
      else if (failed.length > 1) showToast(`Couldn't ${action} ${failed.length} files (first: ${baseName(failed[0].file_path)}: ${failed[0].error})`, "error");
    },
    [invoke, byPath, groups, showToast, dispatch],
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
      dispatch({ type: "surfaceOpened", surface: { kind, start, follow, steppedTo: null, view: viewName, roster } });
    },
    [order, view.selected, folder, dispatch],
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
      if (next) dispatch({ type: "surfaceStepped", to: next });
      return next;
    },
    [order, dispatch],
  );

  const closeSurface = useCallback((last: string | null) => dispatch({ type: "surfaceClosed", last }), [dispatch]);

  const select = useCallback(
    (path: string, e: ReactMouseEvent) => {
      const toggle = e.ctrlKey || e.metaKey;
      const range = e.shiftKey;
      if (!range) rangeBase.current = toggle ? view.selected : new Set();
      const next = clickSelect({ selected: view.selected, anchor: view.anchorPath, cursor }, path, { toggle, range }, order, rangeBase.current);
      if (!range) rangeBase.current = toggle ? next.selected : new Set();
      dispatch({ type: "selected", selected: next.selected, anchor: next.anchor, cursor: next.cursor });
    },
    [view.selected, view.anchorPath, cursor, order, dispatch],
  );

  const applyFilter = useCallback((id: string) => dispatch({ type: "filterApplied", id }), [dispatch]);

  useGridKeys({ cursor, byPath, order, surface, view, columns, groups, folderShown: folder !== null, openSurface, setColor: deco.setColor, targets, applyFilter, rotate, protect, viewerActions, findReplaceTargets, showToast, dispatch });
  useBrowseBus({ get, dispatch, surface, cursor, openFolder, askFolder, openSurface, setRating: deco.setRating, setColor: deco.setColor, targets, rotate, protect, applyFilter, relist, findReplaceTargets, showToast, pendingReveal, revealShown, receiving });

  useEffect(() => {
    deps.call("settings_get", { key: "preview_auto_advance_on_rate" }).then(
      (v) => dispatch({ type: "changed", patch: { advanceOnRate: v !== "false" && v !== "0" } }),
      traceFailure("settings_get preview_auto_advance_on_rate"),
    );
  }, [deps, dispatch]);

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
        onRectSelect={(selected) => dispatch({ type: "selected", selected })}
        onTileDoubleClick={(p) => openSurface("window", p)}
        onTileContextMenu={(p, e) => {
          if (!browseSlots.selectionActions.tagPeople && browseSlots.tileMenuItems.length === 0) return;
          e.preventDefault();
          // A right-click outside the selection acts on that photo alone, and selects it.
          const inSelection = view.selected.has(p);
          if (!inSelection) dispatch({ type: "selected", selected: new Set([p]), anchor: p, cursor: p });
          const photos = inSelection ? order.filter((x) => view.selected.has(x)) : [p];
          dispatch({ type: "changed", patch: { tileMenu: { files: photoFiles(photos, groups), photos: photos.length, x: e.clientX, y: e.clientY } } });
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
        <div style={{ width: state.navWidth }} className="relative flex min-h-0 shrink-0 flex-col border-r border-black/10">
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
              const move = (ev: PointerEvent) => dispatch({ type: "changed", patch: { navWidth: width(ev.clientX) } });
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
      {findReplacePaths && FindReplace && <FindReplace paths={findReplacePaths} onClose={() => dispatch({ type: "changed", patch: { findReplacePaths: null } })} onWritten={() => relist()} />}
      {DeliveryDialogs && <DeliveryDialogs selected={() => order.filter((p) => view.selected.has(p))} groups={groups} folder={folder} />}
      {CloudDialogs && <CloudDialogs selected={() => order.filter((p) => view.selected.has(p))} groups={groups} folder={folder} />}
      <div className="flex min-w-0 flex-1 flex-col">
        <TabStrip state={state} dispatch={dispatch} askFolder={askFolder} />
        {tileMenu && <TileMenu menu={tileMenu} onClose={() => dispatch({ type: "changed", patch: { tileMenu: null } })} />}
        <BrowseToolbar
          state={state}
          dispatch={dispatch}
          jobMatch={JobMatch && folder && <JobMatch folder={folder} onOpen={() => openSurface("window", cursor, "tag", "vorlink")} />}
          memoButton={memos?.button}
          deliveryBar={delivery.bar}
          focusControls={
            folder && (
              <FocusControls
                folder={folder}
                files={files}
                focus={focus}
                blurFilter={view.blurFilter}
                setBlurFilter={(blurFilter) => dispatch({ type: "blurFilterChosen", blurFilter })}
                targets={() => {
                  const picked = order.filter((p) => view.selected.has(p));
                  return picked.length > 0 ? picked : order;
                }}
                left={(paths) => {
                  const gone = new Set(paths);
                  dispatch({ type: "selected", selected: new Set([...view.selected].filter((p) => !gone.has(p))) });
                }}
                call={deps.call}
                listen={listen}
              />
            )
          }
        />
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
            onChange={(text) => dispatch({ type: "findChanged", text })}
            onClose={() => dispatch({ type: "findClosed" })}
          />
        )}
        <div className="min-h-0 flex-1">{body}</div>
        <div className="flex items-center gap-3 border-t border-black/10 px-2 py-1 text-xs" data-testid="browse-footer">
          <span>{footerText(view.selected.size, shown.length, allTiles.length)}</span>
          <span>{`${sizeText(shownBytes)} shown · ${sizeText(selectedBytes)} selected`}</span>
          <button type="button" onClick={() => dispatch({ type: "selected", selected: new Set() })}>
            Clear
          </button>
          <button type="button" onClick={() => dispatch({ type: "selected", selected: new Set(order) })}>
            Select all visible
          </button>
        </div>
        <FinishSetupStrip deps={deps} pick={pick} />
      </div>
      {vorlinkShown && folder && Vorlink && <Vorlink key={folder} folder={folder} onClose={() => dispatch({ type: "vorlinkClosed" })} />}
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
            dispatch({ type: "surfaceClosed", last: null });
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
            dispatch({ type: "surfaceClosed", last: null });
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
