// The pointer on the crop stage: a handle resizes the rectangle, inside it
// moves, outside it turns the crop about the photo's centre, a drag on the
// uncropped photo draws a new rectangle, and with the level tool a line drawn
// along the horizon becomes level.
import { useRef, type Dispatch, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { isFullFrame, type Crop, type Rect, type Size } from "./cropMath";
import type { EditAction } from "./editState";

const DRAW_START_PX = 8;

type Gesture =
  | { kind: "move" | "resize"; handle: string; x0: number; y0: number; from: Rect }
  | { kind: "draw"; x0: number; y0: number; started: boolean }
  | { kind: "turn"; a0: number; from: Crop }
  | { kind: "level"; x0: number; y0: number; x1: number; y1: number };

type Fitted = { width: number; height: number; left: number; top: number };

// The angle that makes a line at `a` degrees level (or upright), within ±45.
export function levelAngle(dx: number, dy: number): number {
  let a = (Math.atan2(dy, dx) * 180) / Math.PI;
  if (a > 90) a -= 180;
  if (a < -90) a += 180;
  if (a > 45) a -= 90;
  if (a < -45) a += 90;
  return a;
}

// The rectangle a move or a resize by (dx, dy) of the photo asks for.
export function draggedRect(kind: "move" | "resize", handle: string, f: Rect, dx: number, dy: number, ratio: number | null, size: Size): Rect {
  if (kind === "move") return { ...f, x: Math.min(1 - f.w, Math.max(0, f.x + dx)), y: Math.min(1 - f.h, Math.max(0, f.y + dy)) };
  let { x, y, w, h } = f;
  if (handle.includes("w")) {
    x = Math.min(f.x + f.w - 0.05, Math.max(0, f.x + dx));
    w = f.x + f.w - x;
  }
  if (handle.includes("e")) w = Math.max(0.05, Math.min(1 - f.x, f.w + dx));
  if (handle.includes("n")) {
    y = Math.min(f.y + f.h - 0.05, Math.max(0, f.y + dy));
    h = f.y + f.h - y;
  }
  if (handle.includes("s")) h = Math.max(0.05, Math.min(1 - f.y, f.h + dy));
  if (ratio !== null) {
    if (handle === "n" || handle === "s") w = (h * size.height * ratio) / size.width;
    else h = (w * size.width) / ratio / size.height;
    if (handle.includes("n")) y = f.y + f.h - h;
    if (handle.includes("w")) x = f.x + f.w - w;
  }
  return { x, y, w, h };
}

export function useCropGestures(opts: {
  stageRef: RefObject<HTMLDivElement | null>;
  fitted: Fitted;
  enabled: boolean;
  levelTool: boolean;
  crop: Crop;
  ratio: number | null;
  size: Size;
  dispatch: Dispatch<EditAction>;
  // Shows the grid for a moment while the crop changes.
  flashGrid: () => void;
}) {
  const { stageRef, fitted, enabled, levelTool, crop, ratio, size, dispatch, flashGrid } = opts;
  const gesture = useRef<Gesture | null>(null);
  const remember = () => dispatch({ type: "remembered" });
  const turn = (angle: number) => {
    dispatch({ type: "turned", angle, size });
    flashGrid();
  };

  const toFrac = (e: { clientX: number; clientY: number }) => {
    const r = stageRef.current!.getBoundingClientRect();
    return { fx: (e.clientX - r.left - fitted.left) / fitted.width, fy: (e.clientY - r.top - fitted.top) / fitted.height };
  };
  const centreAngle = (e: { clientX: number; clientY: number }) => {
    const r = stageRef.current!.getBoundingClientRect();
    const cx = r.left + fitted.left + fitted.width / 2;
    const cy = r.top + fitted.top + fitted.height / 2;
    return (Math.atan2(e.clientY - cy, e.clientX - cx) * 180) / Math.PI;
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!enabled || e.button > 0) return;
    (e.target as Element).setPointerCapture?.(e.pointerId);
    const { fx, fy } = toFrac(e);
    if (levelTool) {
      gesture.current = { kind: "level", x0: e.clientX, y0: e.clientY, x1: e.clientX, y1: e.clientY };
      return;
    }
    const handle = (e.target as HTMLElement).dataset?.handle;
    const r = crop.rect;
    const whole = isFullFrame(r) && crop.rotation === 0;
    if (handle) {
      remember();
      gesture.current = { kind: "resize", handle, x0: fx, y0: fy, from: r };
    } else if (fx >= r.x && fx <= r.x + r.w && fy >= r.y && fy <= r.y + r.h && !whole) {
      remember();
      gesture.current = { kind: "move", handle: "", x0: fx, y0: fy, from: r };
    } else if (whole) {
      gesture.current = { kind: "draw", x0: e.clientX, y0: e.clientY, started: false };
    } else {
      remember();
      gesture.current = { kind: "turn", a0: centreAngle(e), from: crop };
    }
    flashGrid();
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g) return;
    const { fx, fy } = toFrac(e);
    if (g.kind === "level") {
      gesture.current = { ...g, x1: e.clientX, y1: e.clientY };
      const b = stageRef.current!.getBoundingClientRect();
      dispatch({ type: "toolsChanged", patch: { levelLine: { x0: g.x0 - b.left, y0: g.y0 - b.top, x1: e.clientX - b.left, y1: e.clientY - b.top } } });
      return;
    }
    if (g.kind === "turn") {
      turn(g.from.rotation + centreAngle(e) - g.a0);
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
      dispatch({ type: "rectDrawn", rect: { x, y, w, h } });
      flashGrid();
      return;
    }
    dispatch({ type: "rectDragged", want: draggedRect(g.kind, g.handle, g.from, fx - g.x0, fy - g.y0, ratio, size), size });
    flashGrid();
  };

  const onPointerUp = () => {
    const g = gesture.current;
    gesture.current = null;
    if (g?.kind !== "level") return;
    dispatch({ type: "toolsChanged", patch: { levelLine: null } });
    const dx = g.x1 - g.x0;
    const dy = g.y1 - g.y0;
    if (Math.hypot(dx, dy) < DRAW_START_PX) return;
    // The line drawn along the horizon (or a vertical) becomes level.
    dispatch({ type: "levelled", angle: levelAngle(dx, dy), size });
    flashGrid();
  };

  const onPointerCancel = () => {
    gesture.current = null;
  };

  return { onPointerDown, onPointerMove, onPointerUp, onPointerCancel, turn };
}
