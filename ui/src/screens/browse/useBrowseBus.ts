// What the menus and other screens ask of the browse screen over the bus,
// the one-shot hand-overs left for it in storage, and the paths the program
// was asked to open.
import { useCallback, useEffect, type MutableRefObject } from "react";
import { onBus } from "../../frame/bus";
import { onPendingOpen, planOpen, takePendingOpen } from "../../frame/pendingOpen";
import { surfaceOpen } from "../../frame/surfaces";
import { readStored, writeStored } from "../common/storage";
import { K, type BrowseAction, type BrowseState, type Surface } from "./browseState";
import type { ColorLabel } from "./filters";
import { atOrUnder, normalizePath } from "./paths";
import { browseSlots } from "./slots";
import { shownFolderOf, type Receiving } from "./useFolderListing";

export function takeOnce(key: string): string | null {
  const v = readStored(key);
  if (v !== null) writeStored(key, null);
  return v;
}

export type BrowseBusContext = {
  get: () => BrowseState;
  dispatch: (a: BrowseAction) => void;
  surface: Surface;
  cursor: string | null;
  openFolder: (path: string, background?: boolean) => void;
  askFolder: () => void;
  openSurface: (kind: "cull" | "window", at: string | null) => void;
  setRating: (paths: string[], n: number) => unknown;
  setColor: (paths: string[], label: ColorLabel | null) => unknown;
  targets: () => string[];
  rotate: (list: string[], dir: "left" | "right" | "half") => void;
  protect: (list: string[]) => Promise<void>;
  applyFilter: (id: string) => void;
  relist: () => void;
  findReplaceTargets: () => string[];
  showToast: (message: string, type?: "info" | "success" | "error") => void;
  pendingReveal: MutableRefObject<string[] | null>;
  revealShown: () => void;
  receiving: MutableRefObject<Receiving>;
};

export function useBrowseBus(c: BrowseBusContext) {
  const { get, dispatch, surface, cursor, openFolder, askFolder, openSurface, setRating, setColor, targets, rotate, protect, applyFilter, relist, findReplaceTargets, showToast, pendingReveal, revealShown, receiving } = c;
  // The folder with photos to pick: opened, or, when it is the one in front
  // already, its photos picked there (opening it again lists nothing).
  const openToReveal = useCallback(
    (folder: string) => {
      const shown = shownFolderOf(get());
      if (shown !== null && normalizePath(shown) === normalizePath(folder)) revealShown();
      else openFolder(folder);
    },
    [get, openFolder, revealShown],
  );

  // Menu and other screens.
  useEffect(() => {
    const offSurface = () => surfaceOpen();
    const folderNow = () => shownFolderOf(get());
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
        openToReveal(r.folder);
      }),
      onBus("tvl:toggle-navigator", () => dispatch({ type: "navigatorToggled" })),
      // The folder's roster, teams and codes, then its processing: the panel beside the grid.
      onBus("tvl:toggle-vorlink", () => {
        if (folderNow()) dispatch({ type: "vorlinkToggled" });
        else showToast("Open a folder first: the Vorlink panel sets the roster, teams and codes of the folder shown, then processes it", "info");
      }),
      onBus("tvl:find-open", () => {
        takeOnce(K.findBar);
        if (folderNow()) dispatch({ type: "findOpened" });
      }),
      onBus("tvl:find-replace-open", () => {
        takeOnce(K.findReplace);
        if (folderNow() && browseSlots.findReplaceDialog) dispatch({ type: "changed", patch: { findReplacePaths: findReplaceTargets() } });
      }),
      onBus("tvl:toggle-separate-pairs", () => dispatch({ type: "separateToggled" })),
      onBus("tvl:cull-toggle", () => (surface?.kind === "cull" ? dispatch({ type: "surfaceClosed", last: null }) : surface === null && openSurface("cull", cursor))),
      onBus("tvl:preview-toggle", () => (surface?.kind === "window" ? dispatch({ type: "surfaceClosed", last: null }) : surface === null && openSurface("window", cursor))),
      onBus("tvl:set-rating", (d) => !offSurface() && typeof d === "number" && void setRating(targets(), d)),
      onBus("tvl:set-color", (d) => !offSurface() && void setColor(targets(), (d as ColorLabel | null) ?? null)),
      onBus("tvl:rotate", (d) => !offSurface() && (d === "left" || d === "right" || d === "half") && rotate(targets(), d)),
      onBus("tvl:toggle-protect", () => !offSurface() && void protect(targets())),
      onBus("tvl:close-tab", () => {
        const id = get().strip.active;
        if (id) dispatch({ type: "tabClosed", id });
      }),
      onBus("tvl:new-search-tab", () => {
        takeOnce(K.searchTab);
        dispatch({ type: "searchTabOpened" });
      }),
      onBus("tvl:next-tab", () => dispatch({ type: "tabStepped", by: 1 })),
      onBus("tvl:prev-tab", () => dispatch({ type: "tabStepped", by: -1 })),
      onBus("tvl:apply-filter", (d) => {
        const id = typeof d === "string" ? d : takeOnce(K.applyFilter);
        if (id) applyFilter(id);
      }),
      // Tag people wrote into the photos: show the folder as it now is.
      onBus("tvl:photos-tagged", () => relist()),
      onBus("tvl:photos-renamed", () => relist()),
      onBus("tvl:folder-followed", (d) => {
        const r = d as { from?: string; to?: string } | null;
        if (r?.from && r.to) dispatch({ type: "folderFollowed", from: r.from, to: r.to });
      }),
      onBus("tvl:ingest-chunk", (d) => {
        const r = d as { folder?: string; phase?: string; ready?: string[] } | null;
        if (!r?.folder) return;
        const key = normalizePath(r.folder);
        const entry = receiving.current.get(key);
        if (r.phase === "start") {
          if (entry) entry.count++;
          else receiving.current.set(key, { count: 1, ready: new Set(), before: new Set(get().files.map((f) => f.file_path)) });
          dispatch({ type: "changed", patch: { ingestLanding: true } });
          return;
        }
        if (r.phase === "done") {
          if (entry && --entry.count <= 0) receiving.current.delete(key);
        } else if (entry) for (const p of r.ready ?? []) entry.ready.add(p);
        dispatch({ type: "changed", patch: { ingestLanding: receiving.current.size > 0 } });
        const at = folderNow();
        if (at && atOrUnder(r.folder, at)) relist();
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [get, dispatch, openFolder, askFolder, surface, openSurface, cursor, setRating, setColor, targets, rotate, protect, applyFilter, relist, findReplaceTargets, showToast, pendingReveal, receiving, openToReveal]);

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
          // not JSON: the text is one path
          pendingReveal.current = [reveal];
        }
      }
      if (open) openFolder(open);
      if (takeOnce(K.searchTab) === "1") dispatch({ type: "searchTabOpened" });
      if (takeOnce(K.findBar) === "1") dispatch({ type: "findOpened" });
      if (takeOnce(K.findReplace) === "1") dispatch({ type: "changed", patch: { findReplaceOnList: true } });
      const filter = takeOnce(K.applyFilter);
      if (filter) applyFilter(filter);
    }, 0);
    return () => clearTimeout(t);
  }, [openFolder, applyFilter, dispatch, pendingReveal]);

  // Paths the program was asked to open: each folder as a tab, the first
  // active, with the photos given picked in theirs.
  useEffect(() => {
    const take = () => {
      const entries = takePendingOpen();
      if (entries.length === 0) return;
      const plan = planOpen(entries);
      if (plan.reveal) pendingReveal.current = plan.reveal;
      plan.folders.forEach((f, i) => i > 0 && openFolder(f, true));
      if (plan.folders.length > 0) openToReveal(plan.folders[0]);
    };
    const t = setTimeout(take, 0);
    const stop = onPendingOpen(take);
    return () => {
      clearTimeout(t);
      stop();
    };
  }, [openFolder, openToReveal, pendingReveal]);
}
