// Which shown photos carry a crop or adjustments, read over the visible
// paths and again after an edit action changed some of them.
import { useCallback, useEffect, useState } from "react";
import { usePromised } from "../../host/useCommand";
import { editedAmong, onEditsChanged } from "./batch";

const NONE: ReadonlySet<string> = new Set();

export function useEditMarks(paths: readonly string[]): (path: string) => boolean {
  const [generation, setGeneration] = useState(0);
  const key = paths.join("\n");
  useEffect(() => onEditsChanged(() => setGeneration((g) => g + 1)), []);
  const edited = usePromised(() => editedAmong(key === "" ? [] : key.split("\n")), [key, generation]) ?? NONE;
  return useCallback((p: string) => edited.has(p), [edited]);
}
