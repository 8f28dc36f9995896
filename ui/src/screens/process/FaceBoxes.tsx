// The face boxes over the photo window's image: the faces panel publishes the
// boxes of the open photo, this overlay draws them where the image is shown
// (following its zoom and pan) and both share which face is hovered.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { ScannedFile } from "../../host/contract";

export type FaceBox = { key: string; x: number; y: number; w: number; h: number; label: string; state: "matched" | "potential" };

let shown: { path: string; boxes: FaceBox[] } = { path: "", boxes: [] };
let hovered: string | null = null;
const listeners = new Set<() => void>();
const notify = () => {
  for (const l of listeners) l();
};
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

export function publishBoxes(path: string, boxes: FaceBox[]): void {
  shown = { path, boxes };
  notify();
}

export function setHoveredFace(key: string | null): void {
  if (hovered === key) return;
  hovered = key;
  notify();
}

export const useHoveredFace = () => useSyncExternalStore(subscribe, () => hovered);
const useShown = () => useSyncExternalStore(subscribe, () => shown);

// The filter chip chosen in the panel narrows the window's stepping; it lasts
// while the window is open.
let narrowing: { filter: string; keep: (f: ScannedFile) => boolean } | null = null;

export function setNarrowing(next: { filter: string; keep: (f: ScannedFile) => boolean } | null): void {
  narrowing = next;
  notify();
}

export const useNarrowingFilter = () => useSyncExternalStore(subscribe, () => narrowing?.filter ?? "all");

export function useWindowNarrowing(): ((f: ScannedFile) => boolean) | null {
  useEffect(() => () => setNarrowing(null), []);
  return useSyncExternalStore(subscribe, () => narrowing?.keep ?? null);
}

type Rect = { left: number; top: number; width: number; height: number };
const sameRect = (a: Rect | null, b: Rect) => !!a && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;

export function FaceBoxes({ file }: { file: ScannedFile }) {
  const { path, boxes } = useShown();
  const hover = useHoveredFace();
  const layer = useRef<HTMLDivElement>(null);
  const [rect, setRect] = useState<Rect | null>(null);
  const active = path === file.file_path && boxes.length > 0;

  // The shown image moves with zoom, pan and the window's size; its place is
  // read once a frame while there are boxes to draw.
  useEffect(() => {
    if (!active) return;
    let frame = 0;
    const tick = () => {
      const host = layer.current?.parentElement;
      const img = host?.querySelector<HTMLImageElement>("[data-testid=stage-image]");
      if (host && img && img.complete && img.naturalWidth > 0) {
        const h = host.getBoundingClientRect();
        const i = img.getBoundingClientRect();
        const next = { left: i.left - h.left, top: i.top - h.top, width: i.width, height: i.height };
        setRect((r) => (sameRect(r, next) ? r : next));
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [active]);

  if (!active || !rect) return <div ref={layer} className="hidden" />;
  return (
    <div ref={layer} className="pointer-events-none absolute" style={rect} data-testid="face-boxes">
      {boxes.map((b) => (
        <div
          key={b.key}
          data-testid="window-face-box"
          title={b.label}
          className={`pointer-events-auto absolute border-2 ${hover === b.key ? "border-sky-400" : b.state === "matched" ? "border-green-500" : "border-amber-400"}`}
          style={{ left: `${b.x * 100}%`, top: `${b.y * 100}%`, width: `${b.w * 100}%`, height: `${b.h * 100}%` }}
          onMouseEnter={() => setHoveredFace(b.key)}
          onMouseLeave={() => setHoveredFace(null)}
        >
          <span className="absolute -top-4 left-0 whitespace-nowrap bg-black/60 px-1 text-[10px] text-white">{b.label}</span>
        </div>
      ))}
    </div>
  );
}
