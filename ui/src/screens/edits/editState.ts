// Everything the crop and edit modes show of one photo, in one state object
// changed only through the named actions below, so that every change (and
// what undo remembers of it) can be read and tested without the screen.
import type { AdjustHistogram, AutoValues } from "../../host/contract";
import { NEUTRAL, withAuto, type Preset, type Values } from "./adjustValues";
import { copiedEdits } from "./batch";
import { NO_CROP, aspectRatio, clampAngle, clampRect, fitAspect, shrinkToFit, stepTowards, type Aspect, type Crop, type Rect, type Size } from "./cropMath";
import { pushUndo } from "./history";

export type Edits = { crop: Crop; values: Values };
export type LevelLine = { x0: number; y0: number; x1: number; y1: number };

export type EditState = {
  // Null until the photo's stored crop and adjustments are read: the tools
  // stay hidden until then, since the read would replace what was changed
  // meanwhile, and nothing could be stored against an unknown state.
  stored: Edits | null;
  loadError: string | null;
  crop: Crop;
  values: Values;
  // The states before each change, newest last.
  past: Edits[];
  // The photo's size as its image loaded, and its turn version.
  shown: Size | null;
  version: number | undefined;
  // Crop tools.
  aspect: Aspect;
  portrait: boolean;
  custom: { w: number; h: number };
  grid: string;
  gridShown: boolean;
  levelTool: boolean;
  levelLine: LevelLine | null;
  straightenBefore: Crop | null;
  // Edit mode.
  showCropped: boolean;
  preview: { path: string; histogram: AdjustHistogram } | null;
  histogram: AdjustHistogram | null;
  renderError: string | null;
  compare: boolean;
  before: string | null;
  picking: boolean;
  toneMode: string;
  copied: Values | null;
  presets: Preset[];
  presetName: string;
  chosenPreset: string;
  box: Size;
};

// Settings of the tools that change nothing of the photo.
type ToolPatch = Partial<
  Pick<EditState, "grid" | "gridShown" | "levelTool" | "levelLine" | "showCropped" | "compare" | "picking" | "toneMode" | "copied" | "presetName" | "chosenPreset" | "box" | "shown">
>;

export type EditAction =
  | { type: "loaded"; edits: Edits; cropStored: boolean }
  | { type: "loadFailed"; text: string }
  | { type: "remembered" }
  | { type: "undone" }
  // The crop turned to an angle, its rectangle shrunk to stay inside the photo.
  | { type: "turned"; angle: number; size: Size }
  | { type: "rectDrawn"; rect: Rect }
  // A move or resize: as far towards `want` as the turn lets it go.
  | { type: "rectDragged"; want: Rect; size: Size }
  | { type: "aspectChosen"; aspect: Aspect; size: Size }
  | { type: "customChanged"; custom: { w: number; h: number }; size: Size }
  | { type: "flipped"; size: Size }
  | { type: "straightened"; tilt: number; size: Size }
  | { type: "straightenUndone" }
  | { type: "levelled"; angle: number; size: Size }
  | { type: "valuesChanged"; patch: Partial<Values>; remember: boolean }
  | { type: "valuesReplaced"; values: Values }
  // Auto's answer applied on top of the values as they are when it comes.
  | { type: "autoApplied"; auto: AutoValues }
  | { type: "removed"; kind: "crop" | "values" }
  | { type: "stored"; edits: Edits }
  // The photo was turned: its new version shows, then its stored crop as the back end turned it.
  | { type: "turnedOnDisk"; version: number | undefined }
  | { type: "turnedCropRead"; crop: Crop }
  | { type: "previewed"; preview: EditState["preview"]; histogram: AdjustHistogram }
  | { type: "renderFailed"; text: string }
  | { type: "beforeShown"; path: string }
  | { type: "presetsLoaded"; presets: Preset[] }
  | { type: "presetChosen"; name: string; preset: Preset | undefined }
  | { type: "toolsChanged"; patch: ToolPatch };

export function initialEditState(prefs: { portrait: boolean; grid: string; toneMode: string; version: number | undefined }): EditState {
  return {
    stored: null,
    loadError: null,
    crop: NO_CROP,
    values: NEUTRAL,
    past: [],
    shown: null,
    version: prefs.version,
    aspect: "original",
    portrait: prefs.portrait,
    custom: { w: 8, h: 10 },
    grid: prefs.grid,
    gridShown: false,
    levelTool: false,
    levelLine: null,
    straightenBefore: null,
    showCropped: true,
    preview: null,
    histogram: null,
    renderError: null,
    compare: false,
    before: null,
    picking: false,
    toneMode: prefs.toneMode,
    copied: copiedEdits(),
    presets: [],
    presetName: "",
    chosenPreset: "",
    box: { width: 0, height: 0 },
  };
}

const remember = (s: EditState): EditState => ({ ...s, past: pushUndo(s.past, { crop: s.crop, values: s.values }) });

const withRotation = (crop: Crop, angle: number, size: Size): Crop => {
  const rotation = clampAngle(angle);
  return { rotation, rect: shrinkToFit(crop.rect, rotation, size) };
};

const refit = (crop: Crop, ratio: number | null, size: Size): Crop =>
  ratio === null ? crop : { ...crop, rect: shrinkToFit(fitAspect(crop.rect, ratio, size), crop.rotation, size) };

export function editReducer(s: EditState, a: EditAction): EditState {
  switch (a.type) {
    case "loaded":
      // Only the first read counts: a later one would replace what was changed since.
      if (s.stored) return s;
      return { ...s, stored: a.edits, crop: a.edits.crop, values: a.edits.values, aspect: a.cropStored ? "freeform" : "original", loadError: null };
    case "loadFailed":
      return s.stored ? s : { ...s, loadError: a.text };
    case "remembered":
      return remember(s);
    case "undone": {
      const last = s.past[s.past.length - 1];
      return last ? { ...s, past: s.past.slice(0, -1), crop: last.crop, values: last.values } : s;
    }
    case "turned":
      return { ...s, crop: withRotation(s.crop, a.angle, a.size) };
    case "rectDrawn":
      return { ...s, crop: { ...s.crop, rect: clampRect(a.rect) } };
    case "rectDragged":
      return { ...s, crop: { ...s.crop, rect: stepTowards(s.crop.rect, a.want, s.crop.rotation, a.size) } };
    case "aspectChosen": {
      const next = remember({ ...s, aspect: a.aspect });
      return { ...next, crop: refit(next.crop, aspectRatio(a.aspect, a.size, s.portrait, s.custom), a.size) };
    }
    case "customChanged":
      return { ...s, custom: a.custom, crop: refit(s.crop, aspectRatio("custom", a.size, s.portrait, a.custom), a.size) };
    case "flipped": {
      const portrait = !s.portrait;
      const next = remember({ ...s, portrait });
      const ratio = aspectRatio(s.aspect, a.size, portrait, s.custom);
      if (ratio !== null) return { ...next, crop: refit(next.crop, ratio, a.size) };
      // Freeform: the same rectangle stood on its other side about its centre.
      const c = next.crop;
      const cx = c.rect.x + c.rect.w / 2;
      const cy = c.rect.y + c.rect.h / 2;
      const w = (c.rect.h * a.size.height) / a.size.width;
      const h = (c.rect.w * a.size.width) / a.size.height;
      return { ...next, crop: { ...c, rect: shrinkToFit(clampRect({ x: cx - w / 2, y: cy - h / 2, w, h }), c.rotation, a.size) } };
    }
    case "straightened":
      return { ...remember(s), straightenBefore: s.crop, crop: withRotation(s.crop, s.crop.rotation - a.tilt, a.size) };
    case "straightenUndone":
      return s.straightenBefore ? { ...remember(s), crop: s.straightenBefore, straightenBefore: null } : s;
    case "levelled":
      return { ...remember(s), crop: withRotation(s.crop, s.crop.rotation - a.angle, a.size), levelTool: false };
    case "valuesChanged": {
      const next = a.remember ? remember(s) : s;
      return { ...next, values: { ...next.values, ...a.patch } };
    }
    case "valuesReplaced":
      return { ...remember(s), values: a.values };
    case "autoApplied":
      return { ...remember(s), values: withAuto(s.values, a.auto) };
    case "removed": {
      const next = remember(s);
      if (a.kind === "crop") return { ...next, crop: NO_CROP, straightenBefore: null, stored: s.stored && { ...s.stored, crop: NO_CROP } };
      return { ...next, values: NEUTRAL, stored: s.stored && { ...s.stored, values: NEUTRAL } };
    }
    case "stored":
      return { ...s, stored: a.edits };
    case "turnedOnDisk":
      return { ...s, version: a.version };
    case "turnedCropRead":
      return { ...s, stored: s.stored && { ...s.stored, crop: a.crop }, crop: a.crop, shown: null };
    case "previewed":
      return { ...s, preview: a.preview, histogram: a.histogram, renderError: null };
    case "renderFailed":
      return { ...s, renderError: a.text };
    case "beforeShown":
      return { ...s, before: a.path };
    case "presetsLoaded":
      return { ...s, presets: a.presets };
    case "presetChosen":
      return a.preset ? { ...remember(s), chosenPreset: a.name, values: a.preset.values } : { ...s, chosenPreset: a.name };
    case "toolsChanged":
      return { ...s, ...a.patch };
  }
}
