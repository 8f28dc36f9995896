// The core both viewers share: the current photo (found again by path when
// the list changes), stepping, zoom with its levels, the thumbnail
// placeholders, the dimensions, rotation from Fit and the menu's events.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { onBus } from "../../frame/bus";
import { registerSurface } from "../../frame/surfaces";
import { listen } from "../../host/bridge";
import type { BrowseInvoke } from "./api";
import type { ColorLabel } from "./filters";
import { stepIndex } from "./keys";
import { connectPrefetch, trackRotations } from "./thumbEvents";
import { rotationVersions } from "./thumbScheduler";
import { ViewerThumbPrefetch } from "./viewerImages";
import { DimensionCache, followIndex } from "./viewerState";
import { zoomLevels } from "./zoom";
import type { ScannedFile } from "../../host/contract";

type Listen = Parameters<typeof connectPrefetch>[1];

export function useViewer(opts: {
  files: readonly ScannedFile[];
  startIndex: number;
  invoke: BrowseInvoke;
  loop: boolean;
  rotateAction: ((paths: string[], dir: "left" | "right" | "half") => void) | null;
  listenFn?: Listen;
  onClose: (lastPath: string | null) => void;
}) {
  const { files, invoke, loop, rotateAction, listenFn, onClose } = opts;
  // A turn must bump the photo's rotation version before the redraw below
  // asks for its image again, so tracking (once per page) starts first.
  trackRotations(rotationVersions, listenFn ?? listen);
  const paths = useMemo(() => files.map((f) => f.file_path), [files]);
  const [index, setIndex] = useState(() => Math.min(Math.max(0, opts.startIndex), Math.max(0, files.length - 1)));
  const [zoom, setZoom] = useState(1);
  const [pixelFactor, setPixelFactor] = useState<number | null>(null);
  const [placeholders, setPlaceholders] = useState<Record<string, string>>({});
  const [, redraw] = useState(0);
  const shownPath = useRef<string | null>(null);
  // A photo to show that the list does not hold yet (it joins with the next list).
  const [wanted, setWanted] = useState<string | null>(null);

  // The list changed: stay on the same photo, or go to the one wanted.
  const [lastFiles, setLastFiles] = useState(files);
  if (lastFiles !== files) {
    setLastFiles(files);
    setIndex(followIndex(paths, wanted ?? lastFiles[index]?.file_path ?? null, index));
    setWanted(null);
  }
  const file = files[index] ?? null;
  useEffect(() => {
    shownPath.current = file?.file_path ?? null;
  }, [file]);

  const dims = useMemo(() => new DimensionCache(invoke, () => redraw((n) => n + 1)), [invoke]);
  const prefetch = useMemo(() => new ViewerThumbPrefetch({ invoke, onCurrent: (p, a) => setPlaceholders((m) => ({ ...m, [p]: a })) }), [invoke]);
  useEffect(() => connectPrefetch(prefetch, listenFn), [prefetch, listenFn]);
  // A turned photo loads afresh under its new rotation version, and its
  // size is read again (width and height swap).
  const [turns, setTurns] = useState(0);
  useEffect(
    () =>
      (listenFn ?? listen)("photos-rotated", (e) => {
        dims.forget(e.paths);
        setTurns((n) => n + 1);
        redraw((n) => n + 1);
      }),
    [listenFn, dims],
  );
  useEffect(() => {
    prefetch.show(files, index);
    dims.want(paths, index);
  }, [prefetch, dims, files, paths, index, turns]);

  // The photo in front as the keys see it. A step moves it at once, so a key
  // that follows the step before the view has redrawn acts on the photo
  // stepped to, and two quick steps are two.
  const front = useRef(index);
  useLayoutEffect(() => {
    front.current = index;
  }, [index]);
  const current = useCallback(() => ({ index: front.current, file: files[front.current] ?? null }), [files]);

  const levels = useMemo(() => zoomLevels(pixelFactor), [pixelFactor]);
  // Each new photo starts at Fit with no pan.
  const goTo = useCallback((i: number) => {
    front.current = i;
    setIndex(i);
    setZoom(1);
    setPixelFactor(null);
  }, []);
  const step = useCallback((by: 1 | -1) => goTo(stepIndex(front.current, files.length, by, loop)), [goTo, files.length, loop]);
  const jumpTo = useCallback(
    (path: string) => {
      const i = paths.indexOf(path);
      if (i >= 0) return goTo(i);
      setWanted(path);
      setZoom(1);
      setPixelFactor(null);
    },
    [paths, goTo],
  );

  // A turned photo starts again at Fit: the old zoom and pan would frame the
  // wrong part of it.
  const rotate = useCallback(
    (dir: "left" | "right" | "half") => {
      const shown = current().file;
      if (!shown) return;
      setZoom(1);
      setPixelFactor(null);
      rotateAction?.([shown.file_path], dir);
    },
    [current, rotateAction],
  );

  // Closing hands the photo last shown back to the grid.
  const close = useCallback(() => onClose(shownPath.current), [onClose]);
  // From the first paint: a key pressed as the view appears is the view's.
  useLayoutEffect(() => registerSurface(close), [close]);

  const placeholder = file ? (placeholders[file.file_path] ?? prefetch.placeholder(file.file_path)) : undefined;
  return { paths, index, file, current, close, zoom, setZoom, pixelFactor, setPixelFactor, levels, step, jumpTo, rotate, dims, placeholder };
}

// The menu's rating, label, rotation and protection act on the shown photo.
export function useViewerMenu(rate: (n: number) => void, setColor: (label: ColorLabel | null) => void, rotate: (dir: "left" | "right" | "half") => void, protect: () => void) {
  useEffect(() => {
    const stops = [
      onBus("tvl:set-rating", (d) => typeof d === "number" && rate(d)),
      onBus("tvl:set-color", (d) => setColor((d as ColorLabel | null) ?? null)),
      onBus("tvl:rotate", (d) => (d === "left" || d === "right" || d === "half") && rotate(d)),
      onBus("tvl:toggle-protect", () => protect()),
    ];
    return () => stops.forEach((s) => s());
  }, [rate, setColor, rotate, protect]);
}
