// The shown folder's listing: listed when it is shown (its view kept for when
// it comes back), listed again quietly when a file lands in it, when the
// window gets the focus, or after a rename made outside; a listing answered
// after another was asked for is dropped.
import { useCallback, useEffect, useRef } from "react";
import { raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import type { ScannedFile } from "../../host/contract";
import { errorText } from "../common/text";
import type { BrowseAction, BrowseState } from "./browseState";
import type { BrowseDeps } from "./deps";
import { FolderViews, freshView, type FolderView } from "./filters";
import { newScanId } from "./listing";
import { atOrUnder, normalizePath } from "./paths";
import { traceFailure } from "../../frame/activity";

// A folder still receiving an ingest: how many runs land in it, the files
// ready so far, and those it held before.
export type Receiving = Map<string, { count: number; ready: Set<string>; before: Set<string> }>;

export const shownFolderOf = (s: BrowseState): string | null => {
  const tab = s.strip.tabs.find((t) => t.id === s.strip.active);
  return tab?.kind === "folder" ? tab.folder : null;
};

export function useFolderListing(deps: BrowseDeps, state: BrowseState, get: () => BrowseState, dispatch: (a: BrowseAction) => void) {
  const { invoke, listen } = deps;
  const { showToast } = useToast();
  const folder = shownFolderOf(state);
  const { recursive, listedFolder } = state;
  const views = useRef(new FolderViews(60));
  const reloads = useRef(0);
  const scanId = useRef<string | null>(null);
  // Photos to pick once the folder they are in is listed.
  const pendingReveal = useRef<string[] | null>(null);
  const receiving = useRef<Receiving>(new Map());
  // Where the grid was scrolled to, as it last said.
  const spotRef = useRef<FolderView["spot"]>(state.view.spot);

  // Files under a folder still receiving an ingest show only once ready.
  const withoutLanding = useCallback((list: ScannedFile[]) => {
    if (receiving.current.size === 0) return list;
    return list.filter((f) => {
      for (const [dir, r] of receiving.current) if (atOrUnder(f.file_path, dir) && !r.ready.has(f.file_path) && !r.before.has(f.file_path)) return false;
      return true;
    });
  }, []);

  // Whether an answer for `at`, asked as listing `n`, is still the one wanted.
  const wanted = useCallback((n: number, at: string) => n === reloads.current && shownFolderOf(get()) === at, [get]);

  const reload = useCallback(() => {
    const at = shownFolderOf(get());
    const n = ++reloads.current;
    if (!at) {
      dispatch({ type: "listingCleared" });
      return;
    }
    const id = newScanId();
    scanId.current = id;
    dispatch({ type: "listingStarted" });
    invoke("browse_list_photos", { folder: at, recursive, scanId: id }).then(
      (list) => {
        if (!wanted(n, at)) return;
        const next = withoutLanding(list);
        const kept = views.current.get(normalizePath(at));
        const listed = new Set(next.map((f) => f.file_path));
        const reveal = pendingReveal.current;
        pendingReveal.current = null;
        const selected = new Set([...(reveal ?? [...(kept?.selected ?? [])])].filter((p) => listed.has(p)));
        dispatch({ type: "listed", folder: at, files: next, selected, scrollTo: reveal?.[0] ?? null });
      },
      (e) => {
        if (!wanted(n, at)) return;
        dispatch({ type: "listingFailed" });
        showToast(`Browse failed: ${errorText(e)}`, "error");
      },
    );
  }, [invoke, recursive, showToast, withoutLanding, get, dispatch, wanted]);

  // Quiet re-list: no scan id, the list replaced only when it differs, the selection kept.
  const relist = useCallback(() => {
    const at = shownFolderOf(get());
    if (!at) return;
    const n = reloads.current;
    invoke("browse_list_photos", { folder: at, recursive }).then(
      (list) => wanted(n, at) && dispatch({ type: "relisted", files: withoutLanding(list) }),
      traceFailure("browse_list_photos"),
    );
  }, [invoke, recursive, withoutLanding, get, dispatch, wanted]);

  // Photos to pick in the folder already shown (no new folder lists it): a
  // quiet listing, since a photo handed over may be new, then the pick.
  const revealShown = useCallback(() => {
    const at = shownFolderOf(get());
    if (!at) return;
    const n = reloads.current;
    invoke("browse_list_photos", { folder: at, recursive }).then(
      (list) => {
        if (!wanted(n, at)) return;
        const next = withoutLanding(list);
        dispatch({ type: "relisted", files: next });
        const reveal = pendingReveal.current;
        pendingReveal.current = null;
        const listed = new Set(next.map((f) => f.file_path));
        const picked = (reveal ?? []).filter((p) => listed.has(p));
        if (picked.length > 0) dispatch({ type: "selected", selected: new Set(picked), anchor: picked[0], cursor: picked[0], scrollTo: picked[0] });
      },
      traceFailure("browse_list_photos"),
    );
  }, [invoke, recursive, withoutLanding, get, dispatch, wanted]);

  // A new current folder: keep the state of the one left, take the new one's.
  const shownFolder = useRef<string | null>(null);
  useEffect(() => {
    const left = shownFolder.current;
    if (left !== null) views.current.set(normalizePath(left), { ...get().view, spot: spotRef.current });
    shownFolder.current = folder;
    const kept = folder ? views.current.get(normalizePath(folder)) : undefined;
    // The first folder of the page keeps the stored kind and protected filters.
    dispatch({ type: "folderShown", view: kept ?? (left === null ? get().view : freshView()), restore: kept?.spot ?? null, cursor: kept?.anchorPath ?? null });
    spotRef.current = kept?.spot ?? { offset: 0, topPath: null, topOffset: 0 };
    reload();
  }, [folder, reload, get, dispatch]);

  useEffect(
    () =>
      listen("browse-scan-progress", (payload) => {
        if (payload.scan_id === scanId.current) dispatch({ type: "scanProgressed", progress: payload });
      }),
    [listen, dispatch],
  );

  // The shown folder is watched: a file dropped into it lists it again. Only
  // once listed: the listing grants a folder outside the home folder and the
  // drives, and the watch of a folder not granted yet is refused. A file
  // that came between the listing and the watch is caught by one quiet
  // re-list once the watch is in place.
  useEffect(() => {
    if (!folder || listedFolder !== folder) return;
    // relist() lists whatever folder is shown by then, so a late answer is harmless.
    deps.call("dir_watch_subscribe", { path: folder }).then(relist, () => {});
    const stop = listen("dir-changed", (p) => {
      if (normalizePath(p.path) === normalizePath(folder)) relist();
    });
    return () => {
      stop();
      deps.call("dir_watch_unsubscribe", { path: folder }).catch(traceFailure("dir_watch_unsubscribe"));
    };
  }, [folder, listedFolder, deps, listen, relist]);

  // Window focus: follow a rename made outside, else list again quietly.
  useEffect(() => {
    const onFocus = () => {
      const at = shownFolderOf(get());
      if (!at) return;
      invoke("folder_follow_rename", { path: at }).then(
        (moved) => {
          if (moved && moved !== at) {
            dispatch({ type: "folderFollowed", from: at, to: moved });
            raise("tvl:folder-followed", { from: at, to: moved });
            showToast(`The folder was renamed outside Tarnsvale and is now shown under its new name, ${moved}.`, "info");
          } else relist();
        },
        (e) => (traceFailure("browse_list_photos")(e), relist()),
      );
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [invoke, relist, showToast, get, dispatch]);

  return { reload, relist, revealShown, pendingReveal, receiving, spotRef };
}
