// The edit mode's live preview: the back end renders the adjustments (and the
// crop, when shown) a moment after the last change, and only the answer to
// the latest question is shown; while compare is held with a crop applied,
// the photo before its adjustments is rendered with the same crop.
import { useEffect, useState, type Dispatch } from "react";
import { useCommand } from "../../host/useCommand";
import { errorText } from "../common/text";
import { isNeutral, type Values } from "./adjustValues";
import type { cropInput } from "./cropMath";
import type { EditAction } from "./editState";

export const PREVIEW_DELAY_MS = 80;

type CropArg = ReturnType<typeof cropInput> | null;

// `value` once it has stayed the same for `ms`.
function useSettled<T>(value: T, ms: number): T | null {
  const [settled, setSettled] = useState<T | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

type Question = { values: Values; crop: CropArg };

export function useEditPreview(opts: { path: string; active: boolean; values: Values; cropKey: string; compare: boolean; cropApplies: boolean }, dispatch: Dispatch<EditAction>) {
  const { path, active, values, cropKey } = opts;
  // One question: the values and crop to render, once they have settled.
  const asked = active ? JSON.stringify({ values, crop: JSON.parse(cropKey) }) : null;
  const settled = useSettled(asked, PREVIEW_DELAY_MS);
  // While a change is settling no question is open, so an answer to the one
  // before it is dropped.
  const wanted = asked !== null && settled === asked ? (JSON.parse(settled) as Question) : null;
  const plain = wanted !== null && isNeutral(wanted.values) && !wanted.crop;
  // Fresh: a rendering is a file the back end may since have replaced.
  const histogram = useCommand("adjust_histogram", plain ? { filePath: path, crop: null } : null, { fresh: true });
  const preview = useCommand("adjust_preview", wanted && !plain ? { filePath: path, adjust: wanted.values, crop: wanted.crop } : null, { fresh: true });
  useEffect(() => {
    if (histogram.data) dispatch({ type: "previewed", preview: null, histogram: histogram.data });
  }, [histogram.data, dispatch]);
  useEffect(() => {
    if (preview.data) dispatch({ type: "previewed", preview: preview.data, histogram: preview.data.histogram });
  }, [preview.data, dispatch]);
  const failed = histogram.error ?? preview.error;
  useEffect(() => {
    if (failed !== undefined) dispatch({ type: "renderFailed", text: errorText(failed) });
  }, [failed, dispatch]);

  const before = useCommand("adjust_before", opts.compare && opts.cropApplies ? { filePath: path, crop: JSON.parse(cropKey) as CropArg } : null, { fresh: true });
  useEffect(() => {
    if (before.data !== undefined) dispatch({ type: "beforeShown", path: before.data });
  }, [before.data, dispatch]);
}
