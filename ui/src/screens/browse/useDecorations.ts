// Ratings and colour labels of the listed files: stored rows first, then the
// files' own XMP in slices of 500, and the rating and label writes, each
// photo's in the order they were asked.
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

  // The writes still running or waiting, by photo: each photo's writes are
  // sent one after the other, in the order they were asked. The back end
  // runs commands side by side, so two marks of one photo sent at once could
  // be stored, and written into the file, in either order.
  const queued = useRef(new Map<string, { id: number; done: Promise<void> }>());
  const writes = useRef(0);

  // What was read of a photo with a write of it still to come is older than
  // what is shown, so it is not taken.
  const merge = useCallback((list: readonly RatingRow[], asked: readonly string[]) => {
    const settled = (p: string) => !queued.current.has(p);
    setRows((m) => {
      const next = new Map(m);
      for (const p of asked) if (settled(p)) next.delete(p);
      for (const r of list) if (settled(r.file_path)) next.set(r.file_path, r);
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

  // Runs `write` once every write asked earlier of any of `changed` is
  // answered, then reads the photos back. `write` answers its own failure.
  const inTurn = useCallback(
    async (changed: readonly string[], write: () => Promise<void>) => {
      const id = ++writes.current;
      const before = new Set<Promise<void>>();
      for (const p of changed) {
        const earlier = queued.current.get(p);
        if (earlier) before.add(earlier.done);
      }
      // Nothing before it: sent at once, on the key.
      const done = before.size === 0 ? write() : Promise.all(before).then(write);
      for (const p of changed) queued.current.set(p, { id, done });
      await done;
      for (const p of changed) if (queued.current.get(p)?.id === id) queued.current.delete(p);
      await reload([...changed]);
    },
    [reload],
  );

  // Shows `patch` at once, then sends the write in its turn; a refusal is
  // said as "<what> failed: …".
  const mark = useCallback(
    async (changed: string[], patch: Partial<RatingRow>, what: string, send: () => Promise<unknown>) => {
      if (changed.length === 0) return;
      setRows((m) => {
        const next = new Map(m);
        for (const p of changed) next.set(p, { file_path: p, rating: 0, color_label: null, ...m.get(p), ...patch });
        return next;
      });
      await inTurn(changed, async () => {
        try {
          await send();
        } catch (e) {
          showToast(`${what} failed: ${errorText(e)}`, "error");
        }
      });
    },
    [inTurn, showToast],
  );

  const setRating = useCallback(
    (changed: string[], rating: number) => mark(changed, { rating }, "Set rating", () => invoke("ratings_set_rating_batch", { paths: changed, rating })),
    [invoke, mark],
  );
  const setColor = useCallback(
    (changed: string[], colorLabel: string | null) =>
      mark(changed, { color_label: colorLabel }, "Set color", () => invoke("ratings_set_color_batch", { paths: changed, colorLabel })),
    [invoke, mark],
  );

  return { rows, setRating, setColor };
}
