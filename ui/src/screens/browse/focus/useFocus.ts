// The focus map of the shown folder: loaded with the folder, reloaded on
// demand, and the review statuses set through it. A failed load keeps the
// previous map.
import { useCallback, useEffect, useRef, useState } from "react";
import type { callCommand } from "../../../host/callCommand";
import { useToast } from "../../../frame/toast";
import { errorText } from "../../common/text";
import type { FocusMap } from "./focusState";
import type { FocusScore } from "../../../host/contract";
import { traceFailure } from "../../../frame/activity";

export type FocusApi = {
  map: FocusMap;
  reload: (paths?: readonly string[]) => Promise<void>;
  setStatus: (paths: string[], status: "hidden" | "kept" | null) => Promise<void>;
};

export function useFocus(call: typeof callCommand, paths: readonly string[]): FocusApi {
  const [map, setMap] = useState<FocusMap>(new Map());
  const { showToast } = useToast();
  const latest = useRef(paths);
  useEffect(() => {
    latest.current = paths;
  }, [paths]);
  const generation = useRef(0);

  const reload = useCallback(
    async (list?: readonly string[]) => {
      const asked = [...(list ?? latest.current)];
      const gen = ++generation.current;
      if (asked.length === 0) {
        setMap(new Map());
        return;
      }
      let rows: FocusScore[];
      try {
        rows = await call("blur_status_for_paths", { paths: asked });
      } catch (e) {
        traceFailure("blur_status_for_paths")(e);
        return;
      }
      if (!Array.isArray(rows)) return;
      if (gen === generation.current) setMap(new Map(rows.map((r) => [r.file_path, r])));
    },
    [call],
  );

  useEffect(() => {
    void reload(paths);
  }, [paths, reload]);

  const setStatus = useCallback(
    async (list: string[], status: "hidden" | "kept" | null) => {
      if (list.length === 0) return;
      setMap((m) => {
        const next = new Map(m);
        for (const p of list) {
          const row = next.get(p);
          if (row) next.set(p, { ...row, blur_status: status });
        }
        return next;
      });
      try {
        await call("blur_set_status", { paths: list, status });
      } catch (e) {
        showToast(`Blur status failed: ${errorText(e)}`, "error");
        await reload();
        return;
      }
      if (status === "hidden") showToast(list.length === 1 ? "1 photo hidden from cull view" : `${list.length} photos hidden from cull view`, "success");
      if (status === null) await reload([...new Set([...latest.current, ...list])]);
    },
    [call, reload, showToast],
  );

  return { map, reload, setStatus };
}
