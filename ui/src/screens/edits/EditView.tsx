// The photo window's crop and edit modes over one photo: the crop rectangle
// and straightening angle drawn over the photo, the adjustment sliders and
// tone curve with the back end's live preview, before/after, the white
// balance picker, auto, presets and undo. Edits live here while the photo is
// shown and are stored when it closes or changes, or on Apply.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { onBus } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import type { CurvePoint } from "../../host/editCommands";
import type { BrowseInvoke } from "../browse/api";

import { rotationVersions } from "../browse/thumbScheduler";
import { mainImage } from "../browse/viewerImages";
import { errorText } from "../common/text";
import { GROUPS, NEUTRAL, PRESETS_KEY, deletePreset, isNeutral, parsePresets, renamePreset, sameValues, savePreset, valuesFromRecord, withAuto, type Preset, type SliderKey, type Values } from "./adjustValues";
import { ASPECTS, NO_CROP, angleToSlider, aspectRatio, clampAngle, clampRect, cropFromRecord, cropInput, cropIsActive, cropStoreAction, fitAspect, isFullFrame, naturalSize, shrinkToFit, sliderToAngle, stepTowards, straightenedMessage, type Aspect, type Crop, type Rect, type Size } from "./cropMath";
import { copiedEdits, copyEdits, editsChanged } from "./batch";
import { registerOpenEdits } from "./openEdits";
import { CurveEditor } from "./CurveEditor";
import { UndoStack } from "./history";
import type { AdjustHistogram, ScannedFile } from "../../host/contract";

export const PREVIEW_DELAY_MS = 80;
const GRID_HIDE_MS = 800;
const DRAW_START_PX = 8;

const PREF = {
  grid: "tvl-local.preview.cropGrid",
  orientation: "tvl-local.preview.cropOrientation",
  tone: "tvl-local.preview.toneMode",
  group: "tvl-local.preview.adjustGroup.",
};
const readPref = (key: string, fallback: string) => {
  try {
    return localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
};
const writePref = (key: string, value: string) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // preferences are a convenience
  }
};
const GRID_DIVISIONS: Record<string, number> = { thirds: 3, fine: 10, fine20: 20 };

export type EditViewProps = {
  file: ScannedFile;
  view: "crop" | "edit";
  invoke: BrowseInvoke;
  // The catalog's size of the photo, when known.
  known?: { width: number | null; height: number | null };
};

type State = { crop: Crop; values: Values };
type Gesture =
  | { kind: "move" | "resize"; handle: string; x0: number; y0: number; from: Rect }
  | { kind: "draw"; x0: number; y0: number; started: boolean }
  | { kind: "turn"; a0: number; from: Crop }
  | { kind: "level"; x0: number; y0: number; x1: number; y1: number };

export function EditView({ file, view, invoke, known }: EditViewProps) {
  const { showToast } = useToast();
  const path = file.file_path;
  const [photo, setPhoto] = useState<string | null>(null);
  const [shown, setShown] = useState<Size | null>(null);
  // Null until the photo's stored crop and adjustments are read: the tools
  // stay hidden until then, since the read would replace what was changed
  // meanwhile, and nothing could be stored against an unknown state.
  const [stored, setStored] = useState<State | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [crop, setCrop] = useState<Crop>(NO_CROP);
  const [values, setValues] = useState<Values>(NEUTRAL);
  const [version, setVersion] = useState(() => rotationVersions.get(path));
  const undo = useRef(new UndoStack<State>());
  const latest = useRef<{ path: string; crop: Crop; values: Values; stored: State | null }>({ path, crop, values, stored });
  useLayoutEffect(() => {
    latest.current = { path, crop, values, stored };
  });

  const knownW = known?.width ?? null;
  const knownH = known?.height ?? null;
  const size: Size = useMemo(() => naturalSize(shown ?? { width: 3, height: 2 }, { width: knownW, height: knownH }), [shown, knownW, knownH]);

  // Crop tool settings.
  const [aspect, setAspect] = useState<Aspect>("original");
  const [portrait, setPortrait] = useState(() => readPref(PREF.orientation, "landscape") === "portrait");
  const [custom, setCustom] = useState({ w: 8, h: 10 });
  const [grid, setGrid] = useState(() => readPref(PREF.grid, "thirds"));
  const [gridShown, setGridShown] = useState(false);
  const gridTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [levelTool, setLevelTool] = useState(false);
  const [straightenBefore, setStraightenBefore] = useState<Crop | null>(null);

  // Edit mode.
  const [showCropped, setShowCropped] = useState(true);
  const [preview, setPreview] = useState<{ path: string; histogram: AdjustHistogram } | null>(null);
  const [histogram, setHistogram] = useState<AdjustHistogram | null>(null);
  const [renderError, setRenderError] = useState<string | null>(null);
  const [compare, setCompare] = useState(false);
  const [before, setBefore] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [toneMode, setToneMode] = useState(() => readPref(PREF.tone, "tone"));
  const [copied, setCopied] = useState<Values | null>(copiedEdits);
  const [presets, setPresets] = useState<Preset[]>([]);
  const [presetName, setPresetName] = useState("");
  const [chosenPreset, setChosenPreset] = useState("");

  // ---- loading and storing ----------------------------------------------

  const storeNow = useCallback(
    async (s: { path: string; crop: Crop; values: Values; stored: State | null }): Promise<boolean> => {
      if (!s.stored) return true;
      let ok = true;
      const action = cropStoreAction(s.crop, s.stored.crop);
      const wrote = action !== "none" || !sameValues(s.values, s.stored.values);
      try {
        if (action === "clear") await callCommand("crops_clear", { filePath: s.path });
        else if (action === "set") await callCommand("crops_set", { filePath: s.path, crop: cropInput(s.crop) });
      } catch (e) {
        ok = false;
        showToast(`Saving crop failed: ${errorText(e)}`, "error");
      }
      if (!sameValues(s.values, s.stored.values)) {
        try {
          if (isNeutral(s.values)) await callCommand("adjust_clear", { filePath: s.path });
          else await callCommand("adjust_set", { filePath: s.path, adjust: s.values });
        } catch (e) {
          ok = false;
          showToast(`Saving adjustments failed: ${errorText(e)}`, "error");
        }
      }
      if (wrote) editsChanged([s.path]);
      return ok;
    },
    [showToast],
  );

  useEffect(() => {
    // The window mounts a new view for every photo, so state starts afresh.
    let live = true;
    void Promise.all([callCommand("crops_get", { filePath: path }), callCommand("adjust_get", { filePath: path })]).then(
      ([c, a]) => {
        if (!live) return;
        const s = { crop: cropFromRecord(c), values: valuesFromRecord(a) };
        setStored(s);
        setCrop(s.crop);
        setValues(s.values);
        setAspect(c ? "freeform" : "original");
      },
      (e) => {
        if (!live) return;
        const text = `Couldn't read the photo's edits: ${errorText(e)}`;
        setLoadError(text);
        showToast(text, "error");
      },
    );
    return () => {
      live = false;
      // The photo closes or changes: what was edited is stored.
      void storeNow(latest.current);
    };
  }, [path, storeNow, showToast]);

  // The back end decodes the photo ahead of the first render.
  useEffect(() => {
    void callCommand("adjust_warm", { filePath: path }).catch(() => {});
  }, [path]);

  useEffect(() => {
    let live = true;
    void mainImage(file, invoke).then((m) => live && setPhoto(m.kind === "image" ? m.address : null));
    return () => {
      live = false;
    };
  }, [file, invoke, version]);

  // A turned photo comes back with its stored crop turned by the back end.
  useEffect(
    () =>
      listen("photos-rotated", (payload) => {
        const p = latest.current.path;
        if (!payload.paths.includes(p)) return;
        setVersion(rotationVersions.get(p));
        void callCommand("crops_get_batch", { filePaths: [p] }).then((m) => {
          if (latest.current.path !== p) return;
          const c = cropFromRecord(m[p] ?? null);
          setStored((s) => (s ? { ...s, crop: c } : s));
          setCrop(c);
          setShown(null);
        });
      }),
    [],
  );

  useEffect(() => {
    void callCommand("settings_get", { key: PRESETS_KEY }).then((t) => setPresets(parsePresets(t)), () => {});
  }, []);

  // ---- changes and undo ---------------------------------------------------

  const remember = useCallback(() => undo.current.push({ crop: latest.current.crop, values: latest.current.values }), []);
  const flashGrid = useCallback(() => {
    setGridShown(true);
    if (gridTimer.current) clearTimeout(gridTimer.current);
    gridTimer.current = setTimeout(() => setGridShown(false), GRID_HIDE_MS);
  }, []);
  useEffect(() => () => void (gridTimer.current && clearTimeout(gridTimer.current)), []);

  const setRotation = useCallback(
    (angle: number) => {
      const rotation = clampAngle(angle);
      setCrop((c) => ({ rotation, rect: shrinkToFit(c.rect, rotation, size) }));
      flashGrid();
    },
    [size, flashGrid],
  );

  const ratio = aspectRatio(aspect, size, portrait, custom);
  const refit = useCallback(
    (r: number | null) => {
      if (r === null) return;
      setCrop((c) => {
        const rect = shrinkToFit(fitAspect(c.rect, r, size), c.rotation, size);
        return { ...c, rect };
      });
    },
    [size],
  );

  const doUndo = useCallback(() => {
    const s = undo.current.pop();
    if (!s) return;
    setCrop(s.crop);
    setValues(s.values);
  }, []);

  const apply = useCallback(async () => {
    const s = latest.current;
    if (!s.stored) return;
    if (await storeNow(s)) {
      setStored({ crop: s.crop, values: s.values });
      if (view === "crop") showToast("Crop applied", "success");
    }
  }, [storeNow, view, showToast]);

  // Save As and the sends read the stored edits while the photo is open.
  useEffect(
    () =>
      registerOpenEdits(async () => {
        const s = latest.current;
        if (!s.stored) return true;
        if (!(await storeNow(s))) return false;
        if (latest.current.path === s.path) setStored({ crop: s.crop, values: s.values });
        return true;
      }),
    [storeNow],
  );

  const flip = useCallback(() => {
    remember();
    const next = !portrait;
    setPortrait(next);
    writePref(PREF.orientation, next ? "portrait" : "landscape");
    const r = aspectRatio(aspect, size, next, custom);
    if (r !== null) refit(r);
    else
      setCrop((c) => {
        // Freeform: the same rectangle stood on its other side about its centre.
        const cx = c.rect.x + c.rect.w / 2;
        const cy = c.rect.y + c.rect.h / 2;
        const w = (c.rect.h * size.height) / size.width;
        const h = (c.rect.w * size.width) / size.height;
        return { ...c, rect: shrinkToFit(clampRect({ x: cx - w / 2, y: cy - h / 2, w, h }), c.rotation, size) };
      });
  }, [remember, portrait, aspect, size, custom, refit]);

  // Keys the window hands to the panels.
  useEffect(
    () =>
      onBus("tvl:window-edit-action", (kind) => {
        if (!latest.current.stored) return;
        if (kind === "undo") doUndo();
        else if (kind === "applyEdits") void apply();
        else if (kind === "flipCrop" && view === "crop") flip();
      }),
    [doUndo, apply, flip, view],
  );

  // Before/after while "\" is held.
  useEffect(() => {
    if (view !== "edit") return;
    const down = (e: KeyboardEvent) => {
      if (e.key === "\\" && !e.repeat) setCompare(true);
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === "\\") setCompare(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [view]);

  // ---- the live preview ---------------------------------------------------

  const cropApplies = cropIsActive(crop) && showCropped && view !== "crop" && !levelTool;
  const cropArg = cropApplies ? cropInput(crop) : null;
  const cropKey = JSON.stringify(cropArg);
  const seq = useRef(0);
  useEffect(() => {
    if (view !== "edit" || !stored) return;
    const n = ++seq.current;
    const timer = setTimeout(() => {
      const crop = JSON.parse(cropKey) as ReturnType<typeof cropInput> | null;
      if (isNeutral(values) && !crop) {
        void callCommand("adjust_histogram", { filePath: path, crop: null }).then(
          (h) => {
            if (n !== seq.current) return;
            setPreview(null);
            setHistogram(h);
            setRenderError(null);
          },
          (e) => n === seq.current && setRenderError(errorText(e)),
        );
        return;
      }
      void callCommand("adjust_preview", { filePath: path, adjust: values, crop }).then(
        (answer) => {
          if (n !== seq.current) return;
          setPreview(answer);
          setHistogram(answer.histogram);
          setRenderError(null);
        },
        (e) => n === seq.current && setRenderError(errorText(e)),
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [view, stored, values, cropKey, path]);

  useEffect(() => {
    if (!compare || !cropApplies) return;
    let live = true;
    void callCommand("adjust_before", { filePath: path, crop: JSON.parse(cropKey) }).then(
      (p) => live && setBefore(p),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [compare, cropApplies, cropKey, path]);

  const changeValue = (key: SliderKey, v: number, begin: boolean) => {
    if (begin) remember();
    setValues((old) => ({ ...old, [key]: v }));
  };
  const changeCurve = (curve: CurvePoint[], begin: boolean) => {
    if (begin) remember();
    setValues((old) => ({ ...old, curve }));
  };

  const runAuto = async () => {
    try {
      const auto = await callCommand("adjust_auto", { filePath: path });
      const next = withAuto(latest.current.values, auto);
      if (isNeutral(valuesFromRecord(auto))) showToast("Auto found nothing to change", "info");
      remember();
      setValues(next);
    } catch (e) {
      showToast(`Auto failed: ${errorText(e)}`, "error");
    }
  };

  // Removes the stored crop or adjustments, and what is shown of them.
  const removeStored = async (kind: "crop" | "values") => {
    const crop = kind === "crop";
    try {
      await callCommand(crop ? "crops_clear" : "adjust_clear", { filePath: path });
      remember();
      if (crop) {
        setCrop(NO_CROP);
        setStraightenBefore(null);
      } else setValues(NEUTRAL);
      setStored((s) => (s ? (crop ? { ...s, crop: NO_CROP } : { ...s, values: NEUTRAL }) : s));
      editsChanged([path]);
      showToast(crop ? "Crop cleared" : "Adjustments removed", "success");
    } catch (e) {
      showToast(`${crop ? "Clear" : "Remove"} failed: ${errorText(e)}`, "error");
    }
  };

  const autoStraighten = async () => {
    if (straightenBefore) {
      remember();
      setCrop(straightenBefore);
      setStraightenBefore(null);
      showToast("Straighten undone", "info");
      return;
    }
    try {
      const tilt = await callCommand("crop_auto_straighten", { filePath: path });
      if (tilt === null) {
        showToast("No level line found — straighten by hand", "info");
        return;
      }
      const from = latest.current.crop;
      remember();
      setStraightenBefore(from);
      const rotation = clampAngle(from.rotation - tilt);
      setCrop({ rotation, rect: shrinkToFit(from.rect, rotation, size) });
      flashGrid();
      showToast(straightenedMessage(tilt), "success");
    } catch (e) {
      showToast(`Auto-straighten failed: ${errorText(e)}`, "error");
    }
  };

  const storePresets = async (list: Preset[]) => {
    try {
      await callCommand("settings_set", { key: PRESETS_KEY, value: JSON.stringify(list) });
      setPresets(list);
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  // ---- the stage ------------------------------------------------------------

  const stageRef = useRef<HTMLDivElement | null>(null);
  const [box, setBox] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setBox({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  // The photo fitted into the stage with a margin for the turned corners.
  const fitted = useMemo(() => {
    const a = size.width / size.height;
    const w = Math.max(1, Math.min(box.width * 0.9, box.height * 0.9 * a));
    return { width: w, height: w / a, left: (box.width - w) / 2, top: (box.height - w / a) / 2 };
  }, [size, box]);

  const gesture = useRef<Gesture | null>(null);
  const [levelLine, setLevelLine] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const toFrac = (e: { clientX: number; clientY: number }) => {
    const r = stageRef.current!.getBoundingClientRect();
    return { fx: (e.clientX - r.left - fitted.left) / fitted.width, fy: (e.clientY - r.top - fitted.top) / fitted.height, px: e.clientX, py: e.clientY };
  };
  const centreAngle = (e: { clientX: number; clientY: number }) => {
    const r = stageRef.current!.getBoundingClientRect();
    const cx = r.left + fitted.left + fitted.width / 2;
    const cy = r.top + fitted.top + fitted.height / 2;
    return (Math.atan2(e.clientY - cy, e.clientX - cx) * 180) / Math.PI;
  };

  const cropDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (view !== "crop" || e.button > 0 || !stored) return;
    (e.target as Element).setPointerCapture?.(e.pointerId);
    const { fx, fy } = toFrac(e);
    if (levelTool) {
      gesture.current = { kind: "level", x0: e.clientX, y0: e.clientY, x1: e.clientX, y1: e.clientY };
      return;
    }
    const handle = (e.target as HTMLElement).dataset?.handle;
    const r = crop.rect;
    if (handle) {
      remember();
      gesture.current = { kind: "resize", handle, x0: fx, y0: fy, from: r };
    } else if (fx >= r.x && fx <= r.x + r.w && fy >= r.y && fy <= r.y + r.h && !(isFullFrame(r) && crop.rotation === 0)) {
      remember();
      gesture.current = { kind: "move", handle: "", x0: fx, y0: fy, from: r };
    } else if (isFullFrame(r) && crop.rotation === 0) {
      gesture.current = { kind: "draw", x0: e.clientX, y0: e.clientY, started: false };
    } else {
      remember();
      gesture.current = { kind: "turn", a0: centreAngle(e), from: crop };
    }
    flashGrid();
  };

  const cropMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g) return;
    const { fx, fy } = toFrac(e);
    if (g.kind === "level") {
      gesture.current = { ...g, x1: e.clientX, y1: e.clientY };
      const b = stageRef.current!.getBoundingClientRect();
      setLevelLine({ x0: g.x0 - b.left, y0: g.y0 - b.top, x1: e.clientX - b.left, y1: e.clientY - b.top });
      return;
    }
    if (g.kind === "turn") {
      setRotation(g.from.rotation + centreAngle(e) - g.a0);
      return;
    }
    if (g.kind === "draw") {
      if (!g.started && Math.hypot(e.clientX - g.x0, e.clientY - g.y0) < DRAW_START_PX) return;
      if (!g.started) {
        remember();
        gesture.current = { ...g, started: true };
      }
      const s = toFrac({ clientX: g.x0, clientY: g.y0 });
      let w = Math.abs(fx - s.fx);
      let h = Math.abs(fy - s.fy);
      if (ratio !== null) {
        // The longer drag direction decides the orientation.
        const pw = w * size.width;
        const ph = h * size.height;
        if (pw >= ph) h = pw / Math.max(ratio, 1 / ratio) / size.height;
        else w = (ph * Math.min(ratio, 1 / ratio)) / size.width;
      }
      const x = fx < s.fx ? s.fx - w : s.fx;
      const y = fy < s.fy ? s.fy - h : s.fy;
      setCrop((c) => ({ ...c, rect: clampRect({ x, y, w, h }) }));
      flashGrid();
      return;
    }
    const dx = fx - g.x0;
    const dy = fy - g.y0;
    const f = g.from;
    let want: Rect;
    if (g.kind === "move") {
      want = { ...f, x: Math.min(1 - f.w, Math.max(0, f.x + dx)), y: Math.min(1 - f.h, Math.max(0, f.y + dy)) };
    } else {
      let { x, y, w, h } = f;
      const hd = g.handle;
      if (hd.includes("w")) {
        x = Math.min(f.x + f.w - 0.05, Math.max(0, f.x + dx));
        w = f.x + f.w - x;
      }
      if (hd.includes("e")) w = Math.max(0.05, Math.min(1 - f.x, f.w + dx));
      if (hd.includes("n")) {
        y = Math.min(f.y + f.h - 0.05, Math.max(0, f.y + dy));
        h = f.y + f.h - y;
      }
      if (hd.includes("s")) h = Math.max(0.05, Math.min(1 - f.y, f.h + dy));
      if (ratio !== null) {
        if (hd === "n" || hd === "s") w = (h * size.height * ratio) / size.width;
        else h = (w * size.width) / ratio / size.height;
        if (hd.includes("n")) y = f.y + f.h - h;
        if (hd.includes("w")) x = f.x + f.w - w;
      }
      want = { x, y, w, h };
    }
    setCrop((c) => ({ ...c, rect: stepTowards(c.rect, want, c.rotation, size) }));
    flashGrid();
  };

  const cropUp = () => {
    const g = gesture.current;
    gesture.current = null;
    if (g?.kind === "level") {
      setLevelLine(null);
      const dx = g.x1 - g.x0;
      const dy = g.y1 - g.y0;
      if (Math.hypot(dx, dy) < DRAW_START_PX) return;
      // The line drawn along the horizon (or a vertical) becomes level.
      let a = (Math.atan2(dy, dx) * 180) / Math.PI;
      if (a > 90) a -= 180;
      if (a < -90) a += 180;
      if (a > 45) a -= 90;
      if (a < -45) a += 90;
      remember();
      setRotation(crop.rotation - a);
      setLevelTool(false);
    }
  };

  // ---- drawing ----------------------------------------------------------------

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
      remember();
      setValues((v) => ({ ...v, temp: Math.round(wb.temp!), tint: Math.round(wb.tint!) }));
      setPicking(false);
    } catch (err) {
      showToast(errorText(err), "error");
    }
  };

  const divisions = GRID_DIVISIONS[grid] ?? 3;
  const r = crop.rect;
  const handles = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
  const handlePos = (h: string) => ({
    left: `${h.includes("w") ? 0 : h.includes("e") ? 100 : 50}%`,
    top: `${h.includes("n") ? 0 : h.includes("s") ? 100 : 50}%`,
  });

  return (
    <>
      <div
        ref={stageRef}
        className="relative min-w-0 flex-1 select-none overflow-hidden"
        data-testid={view === "crop" ? "crop-stage" : "edit-stage"}
        onPointerDown={cropDown}
        onPointerMove={cropMove}
        onPointerUp={cropUp}
        onPointerCancel={() => (gesture.current = null)}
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
                onLoad={(e) => setShown({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
              />
            )}
            <div
              data-testid="crop-rect"
              className="absolute border border-white"
              style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%`, width: `${r.w * 100}%`, height: `${r.h * 100}%`, boxShadow: "0 0 0 9999px rgba(0,0,0,0.6)", cursor: "move" }}
            >
              {gridShown &&
                Array.from({ length: divisions - 1 }, (_, i) => (
                  <div key={i} className="pointer-events-none">
                    <div className="absolute inset-y-0 w-px bg-white/40" style={{ left: `${((i + 1) * 100) / divisions}%` }} />
                    <div className="absolute inset-x-0 h-px bg-white/40" style={{ top: `${((i + 1) * 100) / divisions}%` }} />
                  </div>
                ))}
              {handles.map((h) => (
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
                onLoad={(e) => !preview && !compare && setShown({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
                onClick={(e) => void pickAt(e)}
              />
            )}
          </div>
        )}
        {levelLine && (
          <svg className="pointer-events-none absolute inset-0 h-full w-full">
            <line
              x1={levelLine.x0}
              y1={levelLine.y0}
              x2={levelLine.x1}
              y2={levelLine.y1}
              stroke="#facc15"
              strokeWidth={2}
            />
          </svg>
        )}
        {renderError && view === "edit" && (
          <div role="alert" className="absolute bottom-3 left-1/2 -translate-x-1/2 rounded bg-black/75 px-3 py-1 text-sm text-white">
            {renderError}
          </div>
        )}
      </div>
      <div className="flex w-96 shrink-0 flex-col gap-3 overflow-y-auto border-l border-white/10 p-3 text-sm [&>*]:shrink-0" data-testid={view === "crop" ? "crop-panel" : "edit-panel"}>
        {!stored ? (
          <p role="status" data-testid="edits-loading">
            {loadError ?? "Reading the photo's edits…"}
          </p>
        ) : view === "crop" ? (
          <>
            <label className="flex flex-col gap-1">
              <span className="flex justify-between">
                <span>Straighten</span>
                <span data-testid="rotation-value">{`${crop.rotation.toFixed(1)}°`}</span>
              </span>
              <input
                type="range"
                aria-label="Straighten"
                min={-100}
                max={100}
                step={0.1}
                value={angleToSlider(crop.rotation)}
                onPointerDown={remember}
                onKeyDown={(e) => e.key.startsWith("Arrow") && remember()}
                onChange={(e) => setRotation(sliderToAngle(Number(e.target.value)))}
              />
            </label>
            <div className="flex flex-wrap gap-2">
              <button type="button" className="rounded border border-white/30 px-2" onClick={() => void autoStraighten()}>
                {straightenBefore ? "Undo straighten" : "Auto-straighten"}
              </button>
              <button type="button" className="rounded border border-white/30 px-2" aria-pressed={levelTool} onClick={() => setLevelTool((v) => !v)} title="Draw a line along the horizon or a vertical">
                Level line
              </button>
            </div>
            <label className="flex items-center gap-2">
              <span>Aspect</span>
              <select
                aria-label="Aspect"
                className="bg-white text-black"
                value={aspect}
                onChange={(e) => {
                  const a = e.target.value as Aspect;
                  remember();
                  setAspect(a);
                  refit(aspectRatio(a, size, portrait, custom));
                }}
              >
                {ASPECTS.map((a) => (
                  <option key={a.id} value={a.id}>
                    {a.label}
                  </option>
                ))}
              </select>
              <button type="button" className="rounded border border-white/30 px-2" title="Landscape or portrait (X)" onClick={flip}>
                {portrait ? "Portrait" : "Landscape"}
              </button>
            </label>
            {aspect === "custom" && (
              <div className="flex items-center gap-1">
                {(["w", "h"] as const).map((k) => (
                  <input
                    key={k}
                    type="number"
                    aria-label={k === "w" ? "Custom width" : "Custom height"}
                    min={1}
                    className="w-16 text-black"
                    value={custom[k]}
                    onChange={(e) => {
                      const next = { ...custom, [k]: Number(e.target.value) };
                      setCustom(next);
                      refit(aspectRatio("custom", size, portrait, next));
                    }}
                  />
                ))}
              </div>
            )}
            <label className="flex items-center gap-2">
              <span>Grid</span>
              <select
                aria-label="Grid"
                className="bg-white text-black"
                value={grid}
                onChange={(e) => {
                  setGrid(e.target.value);
                  writePref(PREF.grid, e.target.value);
                  flashGrid();
                }}
              >
                <option value="thirds">Thirds</option>
                <option value="fine">Fine</option>
                <option value="fine20">Fine (20)</option>
              </select>
            </label>
            <div className="flex gap-2">
              <button type="button" className="rounded bg-white/20 px-3" onClick={() => void apply()} disabled={!stored}>
                Apply
              </button>
              <button type="button" className="rounded border border-white/30 px-3" onClick={() => void removeStored("crop")} disabled={!stored}>
                Clear
              </button>
              <button type="button" className="rounded border border-white/30 px-3" onClick={doUndo} title="Undo (Ctrl+Z)">
                Undo
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="flex flex-wrap gap-2">
              <button type="button" className="rounded border border-white/30 px-2" onClick={() => void runAuto()}>
                Auto
              </button>
              <button
                type="button"
                className="rounded border border-white/30 px-2"
                title="Hold to see the photo before its adjustments (\)"
                onPointerDown={() => setCompare(true)}
                onPointerUp={() => setCompare(false)}
                onPointerLeave={() => setCompare(false)}
              >
                Compare
              </button>
              <button type="button" className="rounded border border-white/30 px-2" aria-pressed={picking} onClick={() => setPicking((v) => !v)} title="Click a mid-grey in the photo">
                White balance picker
              </button>
              <button type="button" className="rounded border border-white/30 px-2" onClick={doUndo} title="Undo (Ctrl+Z)">
                Undo
              </button>
            </div>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={showCropped} onChange={(e) => setShowCropped(e.target.checked)} /> Show cropped
            </label>
            {histogram && <Histogram h={histogram} />}
            {GROUPS.map((g) => (
              <SliderGroup key={g.id} id={g.id} label={g.label}>
                {g.id === "tone" && (
                  <div className="flex gap-2 text-xs">
                    {(["tone", "curves"] as const).map((m) => (
                      <button
                        key={m}
                        type="button"
                        aria-pressed={toneMode === m}
                        className={toneMode === m ? "underline" : ""}
                        onClick={() => {
                          setToneMode(m);
                          writePref(PREF.tone, m);
                        }}
                      >
                        {m === "tone" ? "Sliders" : "Curve"}
                      </button>
                    ))}
                  </div>
                )}
                {g.id === "tone" && toneMode === "curves" ? (
                  <CurveEditor curve={values.curve} luma={histogram?.luma ?? null} onChange={changeCurve} />
                ) : (
                  g.sliders.map((s) => (
                    <label key={s.key} className="flex flex-col">
                      <span className="flex justify-between">
                        <span>{s.label}</span>
                        <span data-testid={`value-${s.key}`}>{values[s.key].toFixed(s.decimals)}</span>
                      </span>
                      <input
                        type="range"
                        aria-label={s.label}
                        min={s.min}
                        max={s.max}
                        step={s.step}
                        value={values[s.key]}
                        onPointerDown={remember}
                        onKeyDown={(e) => e.key.startsWith("Arrow") && !e.repeat && remember()}
                        onChange={(e) => changeValue(s.key, Number(e.target.value), false)}
                        onDoubleClick={() => changeValue(s.key, 0, true)}
                      />
                    </label>
                  ))
                )}
              </SliderGroup>
            ))}
            <div className="flex flex-wrap gap-2">
              <button type="button" className="rounded border border-white/30 px-2" onClick={() => (copyEdits(values), setCopied(values), showToast("Edits copied", "info"))}>
                Copy edits
              </button>
              <button type="button" className="rounded border border-white/30 px-2" disabled={!copied} onClick={() => copied && (remember(), setValues(copied))}>
                Paste edits
              </button>
              <button type="button" className="rounded border border-white/30 px-2" onClick={() => void removeStored("values")}>
                Remove adjustments
              </button>
            </div>
            <fieldset className="flex flex-col gap-1 border-t border-white/10 pt-2">
              <legend className="text-xs text-white/60">Presets</legend>
              <select
                aria-label="Preset"
                className="bg-white text-black"
                value={chosenPreset}
                onChange={(e) => {
                  setChosenPreset(e.target.value);
                  const p = presets.find((x) => x.name === e.target.value);
                  if (p) {
                    remember();
                    setValues(p.values);
                  }
                }}
              >
                <option value="">Choose a preset…</option>
                {presets.map((p) => (
                  <option key={p.name} value={p.name}>
                    {p.name}
                  </option>
                ))}
              </select>
              <div className="flex gap-1">
                <input aria-label="Preset name" className="min-w-0 flex-1 text-black" value={presetName} onChange={(e) => setPresetName(e.target.value)} placeholder="Preset name" />
                <button type="button" className="rounded border border-white/30 px-2" disabled={presetName.trim() === ""} onClick={() => void storePresets(savePreset(presets, presetName.trim(), values))}>
                  Save
                </button>
                <button
                  type="button"
                  className="rounded border border-white/30 px-2"
                  disabled={!chosenPreset || presetName.trim() === ""}
                  onClick={() => {
                    try {
                      void storePresets(renamePreset(presets, chosenPreset, presetName.trim()));
                      setChosenPreset(presetName.trim());
                    } catch (e) {
                      showToast(errorText(e), "error");
                    }
                  }}
                >
                  Rename
                </button>
                <button type="button" className="rounded border border-white/30 px-2" disabled={!chosenPreset} onClick={() => (void storePresets(deletePreset(presets, chosenPreset)), setChosenPreset(""))}>
                  Delete
                </button>
              </div>
            </fieldset>
          </>
        )}
      </div>
    </>
  );
}

function SliderGroup({ id, label, children }: { id: string; label: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(() => readPref(PREF.group + id, "open") !== "closed");
  return (
    <section className="flex flex-col gap-1 border-t border-white/10 pt-2">
      <button
        type="button"
        className="text-left text-xs uppercase tracking-wide text-white/60"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          writePref(PREF.group + id, open ? "closed" : "open");
        }}
      >
        {label}
      </button>
      {open && children}
    </section>
  );
}

function Histogram({ h }: { h: AdjustHistogram }) {
  const max = Math.max(1, ...h.r, ...h.g, ...h.b);
  const line = (c: readonly number[]) => c.map((v, i) => `${i === 0 ? "M" : "L"}${(i * 100) / Math.max(1, c.length - 1)} ${40 - (v / max) * 40}`).join(" ");
  return (
    <svg viewBox="0 0 100 40" className="h-20 w-full rounded bg-black/40" data-testid="histogram" preserveAspectRatio="none">
      <path d={line(h.r)} stroke="#f87171" fill="none" strokeWidth={0.6} />
      <path d={line(h.g)} stroke="#4ade80" fill="none" strokeWidth={0.6} />
      <path d={line(h.b)} stroke="#60a5fa" fill="none" strokeWidth={0.6} />
    </svg>
  );
}
