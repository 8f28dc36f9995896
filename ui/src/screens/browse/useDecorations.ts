// Ratings and colour labels of the listed files: stored rows first, then the
// files' own XMP in slices of 500, and the rating and label writes.
import { useCallback, useEffect, useRef, useState } from "react";
import { useToast } from "../../frame/toast";
import type { Listen } from "../../host/bridge";
import { baseName, errorText } from "../common/text";
import type { BrowseInvoke } from "./api";
import type { RatingRow } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const SLICE = 500;

function slices(paths: readonly string[]): string[][] {
  const out: string[][] = [];
  for (let i = 0; i < paths.length; i += SLICE) out.push(paths.slice(i, i + SLICE));
  return out;
}

export type FailedFile = { file_path: string; error: string };

export function xmpFailureText(kind: string, failed: readonly FailedFile[]): string {
  const what = kind === "color" ? "colour label" : "rating";
  const first = failed[0];
  const name = baseName(first.file_path);
  const more = failed.length > 1 ? ` (and ${failed.length - 1} more files)` : "";
  return `Couldn't write the ${what} into ${name}: ${first.error}${more}`;
}

export function useDecorations(invoke: BrowseInvoke, paths: readonly string[], listenFn: Listen) {
  const [rows, setRows] = useState<ReadonlyMap<string, RatingRow>>(new Map());
  const { showToast } = useToast();
  const generation = useRef(0);

  const merge = useCallback((list: readonly RatingRow[], asked: readonly string[]) => {
    setRows((m) => {
      const next = new Map(m);
      for (const p of asked) next.delete(p);
      for (const r of list) next.set(r.file_path, r);
      return next;
    });
  }, []);

  useEffect(() => {
    const gen = ++generation.current;
    if (paths.length === 0) return;
    void (async () => {
      for (const part of slices(paths)) {
        try {
          const stored = await invoke("ratings_get_batch", { paths: part });
          if (gen !== generation.current) return;
          merge(stored, part);
        } catch (e) {
          if (gen === generation.current) showToast(`Ratings load failed: ${errorText(e)}`, "error");
          return;
        }
      }
      for (const part of slices(paths)) {
        let answer: RatingRow[];
        try {
          answer = await invoke("ratings_import_from_xmp", { paths: part });
        } catch (e) {
          traceFailure("ratings_import_from_xmp")(e);
          answer = await invoke("ratings_get_batch", { paths: part }).catch(traceFailure("ratings_get_batch", []));
        }
        if (gen !== generation.current) return;
        merge(answer, part);
      }
    })();
  }, [invoke, paths, merge, showToast]);

  useEffect(
    () =>
      listenFn("ratings-xmp-written", (payload) => {
        if (payload.failed.length > 0) showToast(xmpFailureText(payload.kind, payload.failed), "error");
      }),
    [listenFn, showToast],
  );

  const reload = useCallback(
    async (changed: string[]) => {
      const list = await invoke("ratings_get_batch", { paths: changed }).catch(traceFailure("ratings_get_batch", null));
      if (list) merge(list, changed);
    },
    [invoke, merge],
  );

  const optimistic = (changed: string[], patch: Partial<RatingRow>) =>
    setRows((m) => {
      const next = new Map(m);
      for (const p of changed) next.set(p, { file_path: p, rating: 0, color_label: null, ...m.get(p), ...patch });
      return next;
    });

  const setRating = useCallback(
    async (changed: string[], rating: number) => {
      if (changed.length === 0) return;
      optimistic(changed, { rating });
      try {
        await invoke("ratings_set_rating_batch", { paths: changed, rating });
      } catch (e) {
        showToast(`Set rating failed: ${errorText(e)}`, "error");
      }
      await reload(changed);
    },
    [invoke, reload, showToast],
  );

  const setColor = useCallback(
    async (changed: string[], colorLabel: string | null) => {
      if (changed.length === 0) return;
      optimistic(changed, { color_label: colorLabel });
      try {
        await invoke("ratings_set_color_batch", { paths: changed, colorLabel });
      } catch (e) {
        showToast(`Set color failed: ${errorText(e)}`, "error");
      }
      await reload(changed);
    },
    [invoke, reload, showToast],
  );

  return { rows, setRating, setColor };
}
