// The photo of a viewer at a zoom factor over Fit, with its placeholder while
// it loads and panning above Fit.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { convertFileSrc } from "../../host/asset";
import { usePromised } from "../../host/useCommand";
import type { BrowseInvoke } from "./api";
import { mainImage } from "./viewerImages";
import { rectZoom } from "./zoom";
import type { ScannedFile } from "../../host/contract";

export type StageProps = {
  file: ScannedFile;
  invoke: BrowseInvoke;
  zoom: number;
  // The factor at which one image pixel covers one screen pixel, once known.
  onPixelFactor: (factor: number | null) => void;
  placeholder?: string;
  rotationVersion: number;
  // At Fit a drag draws a rectangle and zooms to it (up to `max`); without
  // this, dragging only pans above Fit.
  zoomToRect?: { max: number; onZoom: (zoom: number) => void };
};

export function Stage({ file, invoke, zoom, onPixelFactor, placeholder, rotationVersion, zoomToRect }: StageProps) {
  // The photo's main image, for the file and turn it was asked for.
  const image = usePromised(
    file.kind === "video" || file.kind === "audio" ? null : () => mainImage(file, invoke).then((main) => ({ path: file.file_path, version: rotationVersion, main })),
    [file, invoke, rotationVersion],
  );
  const [loaded, setLoaded] = useState(false);
  // The address the web view could not load (the asset route refused it, or
  // the file went away): said on the stage instead of leaving the placeholder.
  const [failed, setFailed] = useState<string | null>(null);
  // A pan belongs to the zoom it was made at; another zoom recentres.
  const [panAt, setPanAt] = useState({ x: 0, y: 0, zoom: 1 });
  const pan = panAt.zoom === zoom ? panAt : { x: 0, y: 0, zoom };
  const drag = useRef<{ x: number; y: number; px: number; py: number } | null>(null);
  const img = useRef<HTMLImageElement | null>(null);
  // The rectangle being drawn, in client coordinates, with the stage's box.
  const [rect, setRect] = useState<{ x0: number; y0: number; x1: number; y1: number; box: DOMRect } | null>(null);

  const measure = () => {
    const el = img.current;
    if (!el || !el.naturalWidth || !el.clientWidth) return onPixelFactor(null);
    onPixelFactor(el.naturalWidth / el.clientWidth);
  };

  const down = (e: ReactPointerEvent) => {
    if (e.button > 0) return;
    if (zoom <= 1) {
      if (zoomToRect) setRect({ x0: e.clientX, y0: e.clientY, x1: e.clientX, y1: e.clientY, box: e.currentTarget.getBoundingClientRect() });
    } else drag.current = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent) => {
    if (rect) return setRect({ ...rect, x1: e.clientX, y1: e.clientY });
    const d = drag.current;
    if (d) setPanAt({ x: d.px + e.clientX - d.x, y: d.py + e.clientY - d.y, zoom });
  };
  const up = (e: ReactPointerEvent) => {
    drag.current = null;
    if (!rect || !zoomToRect) return;
    setRect(null);
    const to = rectZoom(rect.box, { x: rect.x0, y: rect.y0 }, { x: e.clientX, y: e.clientY }, zoomToRect.max);
    if (!to) return;
    setPanAt(to);
    zoomToRect.onZoom(to.zoom);
  };

  if (file.kind === "video") return <video className="max-h-full max-w-full" src={videoAddress(file)} controls data-testid="stage-video" />;
  if (file.kind === "audio")
    return (
      <div className="flex flex-col items-center gap-3 text-white">
        <div>{file.file_name}</div>
        <audio src={videoAddress(file)} controls />
      </div>
    );
  const current = image && image.path === file.file_path ? image.main : null;
  if (current?.kind === "error") {
    return (
      <div className="text-center text-white" data-testid="stage-error">
        <div>{`${file.extension.toUpperCase()} (no preview)`}</div>
        {current.heicHelp && <div className="mt-2 text-sm">HEIC photos need the system's HEIF and HEVC codecs (libheif with its plug-ins).</div>}
      </div>
    );
  }
  return (
    <div
      data-testid="stage"
      className="relative flex h-full w-full items-center justify-center overflow-hidden"
      style={{ cursor: zoomToRect && zoom <= 1 ? "crosshair" : undefined }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => setRect(null)}
    >
      {!loaded && placeholder && <img className="absolute max-h-full max-w-full object-contain" src={placeholder} alt="" />}
      {!loaded && !placeholder && <div className="absolute text-white/70">Loading preview…</div>}
      {current && (
        <img
          ref={img}
          data-testid="stage-image"
          className="max-h-full max-w-full object-contain"
          style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`, opacity: loaded ? 1 : 0, cursor: zoom > 1 ? "grab" : "default" }}
          src={current.address}
          alt={file.file_name}
          draggable={false}
          onLoad={() => {
            setLoaded(true);
            measure();
          }}
          onError={() => setFailed(current.address)}
        />
      )}
      {current && failed === current.address && (
        <div role="alert" data-testid="stage-refused" className="absolute bottom-4 max-w-md rounded bg-black/75 px-3 py-2 text-center text-sm text-white">
          {FULL_SIZE_REFUSED}
        </div>
      )}
      {rect && (
        <div
          className="pointer-events-none absolute border border-white bg-white/10"
          style={{ left: Math.min(rect.x0, rect.x1) - rect.box.left, top: Math.min(rect.y0, rect.y1) - rect.box.top, width: Math.abs(rect.x1 - rect.x0), height: Math.abs(rect.y1 - rect.y0) }}
          data-testid="zoom-rect"
        />
      )}
    </div>
  );
}

const videoAddress = (f: ScannedFile) => convertFileSrc(f.file_path);

export const FULL_SIZE_REFUSED =
  "The full-size photo cannot be shown: this program shows files only from your home folder, removable drives and the folders you open in Browse.";
