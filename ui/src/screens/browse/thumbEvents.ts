// The back end's events that change which images the grid and the viewers
// should show.
import { listen } from "../../host/bridge";
import { rotationVersions, type GridThumbScheduler, type RotationVersions } from "./thumbScheduler";
import type { ViewerThumbPrefetch } from "./viewerImages";

type Listen = (event: string, handler: (payload: unknown) => void) => () => void;

export function pathsOf(payload: unknown): string[] {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

let tracking: (() => void) | null = null;

// Once per page: every rotated path gets a new rotation version.
export function trackRotations(rotation: RotationVersions = rotationVersions, listenFn: Listen = listen): void {
  if (tracking) return;
  tracking = listenFn("photos-rotated", (p) => rotation.bump(pathsOf(p)));
}

export function connectGrid(grid: GridThumbScheduler, listenFn: Listen = listen): () => void {
  const stops = [
    listenFn("browse-thumbs-invalidated", (p) => grid.invalidated(pathsOf(p))),
    listenFn("ratings-xmp-written", (p) => grid.filesRewritten(pathsOf(p))),
  ];
  return () => stops.forEach((s) => s());
}

export function connectPrefetch(prefetch: ViewerThumbPrefetch, listenFn: Listen = listen): () => void {
  const stops = [
    listenFn("browse-thumbs-invalidated", (p) => prefetch.invalidated(pathsOf(p))),
    listenFn("photos-rotated", (p) => prefetch.rotated(pathsOf(p))),
  ];
  return () => stops.forEach((s) => s());
}
