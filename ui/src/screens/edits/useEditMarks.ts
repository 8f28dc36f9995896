// Which shown photos carry a crop or adjustments, read over the visible
// paths and again after an edit action changed some of them.
import { useCallback, useEffect, useState } from "react";
import { editedAmong, onEditsChanged } from "./batch";

export function useEditMarks(paths: readonly string[]): (path: string) => boolean {
  const [edited, setEdited] = useState<ReadonlySet<string>>(new Set());
  const [generation, setGeneration] = useState(0);
  const key = paths.join("\n");
  useEffect(() => onEditsChanged(() => setGeneration((g) => g + 1)), []);
  useEffect(() => {
    let live = true;
    const list = key === "" ? [] : key.split("\n");
    void editedAmong(list).then(
      (s) => live && setEdited(s),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [key, generation]);
  return useCallback((p: string) => edited.has(p), [edited]);
}
