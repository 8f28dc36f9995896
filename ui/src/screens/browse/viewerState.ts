// State both viewers share: the stored stepping and advance choices, the
// current photo found again by path when the list changes, and the
// dimensions asked once per opening.
import { readStored, writeStored } from "../common/storage";
import type { BrowseInvoke } from "./api";
import type { Dimensions } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const LOOP_KEY = "tvl-local.nav.loop";
export const ADVANCE_STAR_KEY = "tvl-local.cull.advanceOnStar";
export const ADVANCE_COLOR_KEY = "tvl-local.cull.advanceOnColor";
export const AF_POINTS_KEY = "tvl-local.preview.afPoints";

export const storedLoop = () => readStored(LOOP_KEY) === "true";
export const storedOn = (key: string) => readStored(key) !== "false";
export const storeFlag = (key: string, on: boolean) => writeStored(key, on ? "true" : "false");

// The index of `path` in the new list; when it left the list, the old index
// clamped to the list.
export function followIndex(paths: readonly string[], path: string | null, oldIndex: number): number {
  const i = path === null ? -1 : paths.indexOf(path);
  if (i >= 0) return i;
  return Math.max(0, Math.min(paths.length - 1, oldIndex));
}

// Dimensions from one photo before the current one to seven after it, each
// path asked once; paths of a failed call may be asked again.
export class DimensionCache {
  private asked = new Set<string>();
  private known = new Map<string, Dimensions>();
  constructor(
    private invoke: BrowseInvoke,
    private onChange: () => void,
  ) {}
  get(path: string): Dimensions | undefined {
    return this.known.get(path);
  }
  // A turned photo swaps its width and height: asked again on the next want().
  forget(paths: readonly string[]): void {
    for (const p of paths) {
      this.asked.delete(p);
      this.known.delete(p);
    }
  }
  want(paths: readonly string[], index: number): void {
    const batch = paths.slice(Math.max(0, index - 1), index + 8).filter((p) => !this.asked.has(p));
    if (batch.length === 0) return;
    for (const p of batch) this.asked.add(p);
    this.invoke("photo_dimensions_batch", { paths: batch }).then(
      (rows) => {
        for (const r of rows) this.known.set(r.file_path, r);
        this.onChange();
      },
      (e) => {
        traceFailure("photo_dimensions_batch")(e);
        for (const p of batch) this.asked.delete(p);
      },
    );
  }
}
