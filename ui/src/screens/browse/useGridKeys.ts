// The grid's keys: the viewers, labels, filters, turns, protection, the
// trash, the find bar, selection by arrows and all, and the actions other
// subsystems mount through the slots.
import { useEffect } from "react";
import { anyModalOpen } from "../../frame/modalStack";
import type { ScannedFile } from "../../host/contract";
import type { BrowseAction, Surface } from "./browseState";
import type { ViewerActions } from "./CullView";
import type { ColorLabel, FolderView } from "./filters";
import { gridKey } from "./keys";
import { extensionOf, isRaw } from "./mediaClasses";
import { photoFiles, type Group } from "./pairs";
import { arrowSelect } from "./selection";
import { browseSlots } from "./slots";

export type GridKeysContext = {
  cursor: string | null;
  byPath: Map<string, ScannedFile>;
  order: string[];
  surface: Surface;
  view: FolderView;
  columns: number;
  groups: Group[];
  folderShown: boolean;
  openSurface: (kind: "cull" | "window", at: string | null, viewName?: "tag" | "crop" | "edit") => void;
  setColor: (paths: string[], label: ColorLabel | null) => unknown;
  targets: () => string[];
  applyFilter: (id: string) => void;
  rotate: (list: string[], dir: "left" | "right" | "half") => void;
  protect: (list: string[]) => Promise<void>;
  viewerActions: ViewerActions;
  findReplaceTargets: () => string[];
  showToast: (message: string, type?: "info" | "success" | "error") => void;
  dispatch: (a: BrowseAction) => void;
};

export function useGridKeys(c: GridKeysContext) {
  const { cursor, byPath, order, surface, view, columns, groups, folderShown, openSurface, setColor, targets, applyFilter, rotate, protect, viewerActions, findReplaceTargets, showToast, dispatch } = c;
  const { selected, anchorPath } = view;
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
          if (surface?.kind === "cull") dispatch({ type: "surfaceClosed", last: null });
          else openSurface("cull", at);
          return;
        case "window":
          if (open || anyModalOpen()) return;
          e.preventDefault();
          return openSurface("window", at, a.view);
        case "color":
          if (open) return;
          e.preventDefault();
          return void setColor(targets(), a.label);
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
          const list = a.selection && selected.size > 0 ? order.filter((p) => selected.has(p)) : at ? [at] : [];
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
          return dispatch({ type: "searchTabOpened" });
        case "findBar":
          if (open || !folderShown) return;
          e.preventDefault();
          return dispatch({ type: "findOpened" });
        case "findReplace":
          if (open || !folderShown || !browseSlots.findReplaceDialog) return;
          e.preventDefault();
          return dispatch({ type: "changed", patch: { findReplacePaths: findReplaceTargets() } });
        case "selectAll":
          if (open) return;
          e.preventDefault();
          return dispatch({ type: "selected", selected: a.clear ? new Set() : new Set(order) });
        case "clearSelection":
          if (open || anyModalOpen()) return;
          return dispatch({ type: "selected", selected: new Set() });
        case "arrow": {
          if (open || anyModalOpen()) return;
          e.preventDefault();
          const next = arrowSelect({ selected, anchor: anchorPath, cursor }, a.dir, a.extend, order, columns);
          dispatch({ type: "selected", selected: next.selected, anchor: next.anchor, cursor: next.cursor, scrollTo: next.cursor });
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
  }, [cursor, byPath, order, surface, openSurface, setColor, targets, groups, applyFilter, rotate, protect, selected, anchorPath, columns, viewerActions, showToast, findReplaceTargets, folderShown, dispatch]);
}
