// The photo window's crop and edit modes over one photo: the crop rectangle
// and straightening angle drawn over the photo, the adjustment sliders and
// tone curve with the back end's live preview, before/after, the white
// balance picker, auto, presets and undo. Edits live here while the photo is
// shown and are stored when it closes or changes, or on Apply.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { onBus } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { callCommand } from "../../host/callCommand";
import type { ScannedFile } from "../../host/contract";
import type { BrowseInvoke } from "../browse/api";
import { rotationVersions } from "../browse/thumbScheduler";
import { mainImage } from "../browse/viewerImages";
import { errorText } from "../common/text";
import { isNeutral, valuesFromRecord } from "./adjustValues";
import { AdjustPanel } from "./AdjustPanel";
import { editsChanged } from "./batch";
import { CropPanel } from "./CropPanel";
import { aspectRatio, cropInput, cropIsActive, naturalSize, straightenedMessage, type Size } from "./cropMath";
import { PREF, readPref } from "./editPrefs";
import { editReducer, initialEditState } from "./editState";
import { useCropGestures } from "./useCropGestures";
import { useEditPreview } from "./useEditPreview";
import { useStoredEdits } from "./useStoredEdits";
import { usePromised } from "../../host/useCommand";

export { PREVIEW_DELAY_MS } from "./useEditPreview";

const GRID_HIDE_MS = 800;
const GRID_DIVISIONS: Record<string, number> = { thirds: 3, fine: 10, fine20: 20 };
const HANDLES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
const handlePos = (h: string) => ({
  left: `${h.includes("w") ? 0 : h.includes("e") ? 100 : 50}%`,
  top: `${h.includes("n") ? 0 : h.includes("s") ? 100 : 50}%`,
});

export type EditViewProps = {
  file: ScannedFile;
  view: "crop" | "edit";
  invoke: BrowseInvoke;
  // The catalog's size of the photo, when known.
  known?: { width: number | null; height: number | null };
};

export function EditView({ file, view, invoke, known }: EditViewProps) {
  const { showToast } = useToast();
  const path = file.file_path;
  const [state, dispatch] = useReducer(editReducer, path, (p) =>
    initialEditState({
      portrait: readPref(PREF.orientation, "landscape") === "portrait",
      grid: readPref(PREF.grid, "thirds"),
      toneMode: readPref(PREF.tone, "tone"),
      version: rotationVersions.get(p),
    }),
  );
  const { crop, values, stored, shown, compare, levelTool, picking, preview, before } = state;
  const { apply: store, storePresets } = useStoredEdits(path, state, dispatch);

  const knownW = known?.width ?? null;
  const knownH = known?.height ?? null;
  const size: Size = useMemo(() => naturalSize(shown ?? { width: 3, height: 2 }, { width: knownW, height: knownH }), [shown, knownW, knownH]);

  const photo = usePromised(() => mainImage(file, invoke).then((m) => (m.kind === "image" ? m.address : null)), [file, invoke, state.version]) ?? null;

  const gridTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flashGrid = useCallback(() => {
    dispatch({ type: "toolsChanged", patch: { gridShown: true } });
    if (gridTimer.current) clearTimeout(gridTimer.current);
    gridTimer.current = setTimeout(() => dispatch({ type: "toolsChanged", patch: { gridShown: false } }), GRID_HIDE_MS);
  }, []);
  useEffect(() => () => void (gridTimer.current && clearTimeout(gridTimer.current)), []);

  const apply = useCallback(async () => {
    if ((await store()) && view === "crop") showToast("Crop applied", "success");
  }, [store, view, showToast]);
  const flip = useCallback(() => dispatch({ type: "flipped", size }), [size]);

  // Keys the window hands to the panels.
  const loaded = stored !== null;
  useEffect(
    () =>
      onBus("tvl:window-edit-action", (kind) => {
        if (!loaded) return;
        if (kind === "undo") dispatch({ type: "undone" });
        else if (kind === "applyEdits") void apply();
        else if (kind === "flipCrop" && view === "crop") flip();
      }),
    [loaded, apply, flip, view],
  );

  // Before/after while "\" is held.
  useEffect(() => {
    if (view !== "edit") return;
    const down = (e: KeyboardEvent) => {
      if (e.key === "\\" && !e.repeat) dispatch({ type: "toolsChanged", patch: { compare: true } });
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === "\\") dispatch({ type: "toolsChanged", patch: { compare: false } });
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [view]);

  const cropApplies = cropIsActive(crop) && state.showCropped && view !== "crop" && !levelTool;
  const cropArg = cropApplies ? cropInput(crop) : null;
  const cropKey = JSON.stringify(cropArg);
  useEditPreview({ path, active: view === "edit" && loaded, values, cropKey, compare, cropApplies }, dispatch);

  const runAuto = async () => {
    try {
      const auto = await callCommand("adjust_auto", { filePath: path });
      if (isNeutral(valuesFromRecord(auto))) showToast("Auto found nothing to change", "info");
      dispatch({ type: "autoApplied", auto });
    } catch (e) {
      showToast(`Auto failed: ${errorText(e)}`, "error");
    }
  };

  // Removes the stored crop or adjustments, and what is shown of them.
  const removeStored = async (kind: "crop" | "values") => {
    const isCrop = kind === "crop";
    try {
      await callCommand(isCrop ? "crops_clear" : "adjust_clear", { filePath: path });
      dispatch({ type: "removed", kind });
      editsChanged([path]);
      showToast(isCrop ? "Crop cleared" : "Adjustments removed", "success");
    } catch (e) {
      showToast(`${isCrop ? "Clear" : "Remove"} failed: ${errorText(e)}`, "error");
    }
  };

  const autoStraighten = async () => {
    if (state.straightenBefore) {
      dispatch({ type: "straightenUndone" });
      showToast("Straighten undone", "info");
      return;
    }
    try {
      const tilt = await callCommand("crop_auto_straighten", { filePath: path });
      if (tilt === null) {
        showToast("No level line found — straighten by hand", "info");
        return;
      }
      dispatch({ type: "straightened", tilt, size });
      flashGrid();
      showToast(straightenedMessage(tilt), "success");
    } catch (e) {
      showToast(`Auto-straighten failed: ${errorText(e)}`, "error");
    }
  };

  // ---- the stage ------------------------------------------------------------

  const stageRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => dispatch({ type: "toolsChanged", patch: { box: { width: el.clientWidth, height: el.clientHeight } } });
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  // The photo fitted into the stage with a margin for the turned corners.
  const { box } = state;
  const fitted = useMemo(() => {
    const a = size.width / size.height;
    const w = Math.max(1, Math.min(box.width * 0.9, box.height * 0.9 * a));
    return { width: w, height: w / a, left: (box.width - w) / 2, top: (box.height - w / a) / 2 };
  }, [size, box]);

  const ratio = aspectRatio(state.aspect, size, state.portrait, state.custom);
  const gestures = useCropGestures({ stageRef, fitted, enabled: view === "crop" && loaded, levelTool, crop, ratio, size, dispatch, flashGrid });

  const showing = view === "edit" ? (compare ? (cropApplies ? (before ? convertFileSrc(before) : null) : photo) : preview ? convertFileSrc(preview.path) : photo) : photo;
  const pickAt = async (e: React.MouseEvent<HTMLImageElement>) => {
    if (!picking) return;
    const r = e.currentTarget.getBoundingClientRect();
    const x = (e.clientX - r.left) / r.width;
    const y = (e.clientY - r.top) / r.height;
    if (x < 0 || x > 1 || y < 0 || y > 1) return;
    try {
      const wb = await callCommand("adjust_sample_wb", { filePath: path, crop: cropArg, x, y });
      if (wb.temp === null || wb.tint === null) throw "Pick a mid-grey that isn't black or blown out";
      dispatch({ type: "valuesChanged", patch: { temp: Math.round(wb.temp), tint: Math.round(wb.tint) }, remember: true });
      dispatch({ type: "toolsChanged", patch: { picking: false } });
    } catch (err) {
      showToast(errorText(err), "error");
    }
  };
  const measured = (img: HTMLImageElement) => dispatch({ type: "toolsChanged", patch: { shown: { width: img.naturalWidth, height: img.naturalHeight } } });

  const divisions = GRID_DIVISIONS[state.grid] ?? 3;
  const r = crop.rect;
  const levelLine = state.levelLine;

  return (
    <>
      <div
        ref={stageRef}
        className="relative min-w-0 flex-1 select-none overflow-hidden"
        data-testid={view === "crop" ? "crop-stage" : "edit-stage"}
        onPointerDown={gestures.onPointerDown}
        onPointerMove={gestures.onPointerMove}
        onPointerUp={gestures.onPointerUp}
        onPointerCancel={gestures.onPointerCancel}
        style={{ touchAction: "none", cursor: view === "crop" ? (levelTool ? "crosshair" : "default") : picking ? "crosshair" : "default" }}
      >
        {view === "crop" ? (
          <div className="absolute" style={{ left: fitted.left, top: fitted.top, width: fitted.width, height: fitted.height }}>
            {photo && (
              <img
                data-testid="crop-image"
                src={photo}
                alt={file.file_name}
                draggable={false}
                className="pointer-events-none absolute inset-0 h-full w-full"
                style={{ transform: `rotate(${crop.rotation}deg)` }}
                onLoad={(e) => measured(e.currentTarget)}
              />
            )}
            <div
              data-testid="crop-rect"
              className="absolute border border-white"
              style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%`, width: `${r.w * 100}%`, height: `${r.h * 100}%`, boxShadow: "0 0 0 9999px rgba(0,0,0,0.6)", cursor: "move" }}
            >
              {state.gridShown &&
                Array.from({ length: divisions - 1 }, (_, i) => (
                  <div key={i} className="pointer-events-none">
                    <div className="absolute inset-y-0 w-px bg-white/40" style={{ left: `${((i + 1) * 100) / divisions}%` }} />
                    <div className="absolute inset-x-0 h-px bg-white/40" style={{ top: `${((i + 1) * 100) / divisions}%` }} />
                  </div>
                ))}
              {HANDLES.map((h) => (
                <div key={h} data-handle={h} className="absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 bg-white" style={{ ...handlePos(h), cursor: `${h}-resize` }} />
              ))}
            </div>
          </div>
        ) : (
          <div className="flex h-full w-full items-center justify-center">
            {showing && (
              <img
                data-testid="edit-image"
                data-preview={preview && !compare ? "rendered" : compare ? "before" : "photo"}
                src={showing}
                alt={file.file_name}
                draggable={false}
                className="max-h-full max-w-full object-contain"
                onLoad={(e) => !preview && !compare && measured(e.currentTarget)}
                onClick={(e) => void pickAt(e)}
              />
            )}
          </div>
        )}
        {levelLine && (
          <svg className="pointer-events-none absolute inset-0 h-full w-full">
            <line x1={levelLine.x0} y1={levelLine.y0} x2={levelLine.x1} y2={levelLine.y1} stroke="#facc15" strokeWidth={2} />
          </svg>
        )}
        {state.renderError && view === "edit" && (
          <div role="alert" className="absolute bottom-3 left-1/2 -translate-x-1/2 rounded bg-black/75 px-3 py-1 text-sm text-white">
            {state.renderError}
          </div>
        )}
      </div>
      <div className="flex w-96 shrink-0 flex-col gap-3 overflow-y-auto border-l border-white/10 p-3 text-sm [&>*]:shrink-0" data-testid={view === "crop" ? "crop-panel" : "edit-panel"}>
        {!stored ? (
          <p role="status" data-testid="edits-loading">
            {state.loadError ?? "Reading the photo's edits…"}
          </p>
        ) : view === "crop" ? (
          <CropPanel
            state={state}
            size={size}
            dispatch={dispatch}
            turn={gestures.turn}
            flip={flip}
            flashGrid={flashGrid}
            autoStraighten={() => void autoStraighten()}
            apply={() => void apply()}
            clear={() => void removeStored("crop")}
          />
        ) : (
          <AdjustPanel state={state} dispatch={dispatch} runAuto={() => void runAuto()} removeValues={() => void removeStored("values")} storePresets={storePresets} showToast={showToast} />
        )}
      </div>
    </>
  );
}
