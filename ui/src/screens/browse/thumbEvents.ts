// The back end's events that change which images the grid and the viewers
// should show.
import { listen, type Listen } from "../../host/bridge";
import { rotationVersions, type GridThumbScheduler, type RotationVersions } from "./thumbScheduler";
import type { ViewerThumbPrefetch } from "./viewerImages";

let tracking: (() => void) | null = null;

// Once per page: every rotated path gets a new rotation version.
export function trackRotations(rotation: RotationVersions = rotationVersions, listenFn: Listen = listen): void {
  if (tracking) return;
  tracking = listenFn("photos-rotated", (p) => rotation.bump(p.paths));
}

export function connectGrid(grid: GridThumbScheduler, listenFn: Listen = listen): () => void {
  const stops = [
    listenFn("browse-thumbs-invalidated", (p) => grid.invalidated(p.paths)),
    listenFn("ratings-xmp-written", (p) => grid.filesRewritten(p.paths)),
  ];
  return () => stops.forEach((s) => s());
}

export function connectPrefetch(prefetch: ViewerThumbPrefetch, listenFn: Listen = listen): () => void {
  const stops = [
    listenFn("browse-thumbs-invalidated", (p) => prefetch.invalidated(p.paths)),
    listenFn("photos-rotated", (p) => prefetch.rotated(p.paths)),
  ];
  return () => stops.forEach((s) => s());
}
