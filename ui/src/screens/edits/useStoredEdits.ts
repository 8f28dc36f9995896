// The photo's stored crop and adjustments: read once when the photo opens,
// stored when it closes or on Apply, and when Save As or a send needs them
// while it is open; a turn of the photo brings back its turned crop.
import { useCallback, useEffect, useLayoutEffect, useRef, type Dispatch } from "react";
import { useToast } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { invalidateCommand, useCommand } from "../../host/useCommand";
import { rotationVersions } from "../browse/thumbScheduler";
import { errorText } from "../common/text";
import { PRESETS_KEY, isNeutral, parsePresets, sameValues, valuesFromRecord, type Preset } from "./adjustValues";
import { editsChanged } from "./batch";
import { cropFromRecord, cropInput, cropStoreAction } from "./cropMath";
import type { EditAction, EditState, Edits } from "./editState";
import { registerOpenEdits } from "./openEdits";
import { traceFailure } from "../../frame/activity";

type Shown = { path: string; crop: Edits["crop"]; values: Edits["values"]; stored: Edits | null };

export function useStoredEdits(path: string, state: EditState, dispatch: Dispatch<EditAction>) {
  const { showToast } = useToast();
  const latest = useRef<Shown>({ path, crop: state.crop, values: state.values, stored: state.stored });
  useLayoutEffect(() => {
    latest.current = { path, crop: state.crop, values: state.values, stored: state.stored };
  });

  // Read fresh: what a cached answer holds may have been stored over since.
  const crop = useCommand("crops_get", { filePath: path }, { fresh: true });
  const adjust = useCommand("adjust_get", { filePath: path }, { fresh: true });
  useEffect(() => {
    const failed = crop.error ?? adjust.error;
    if (!crop.loading && !adjust.loading && failed !== undefined) {
      const text = `Couldn't read the photo's edits: ${errorText(failed)}`;
      dispatch({ type: "loadFailed", text });
      showToast(text, "error");
    } else if (!crop.loading && !adjust.loading) {
      const c = crop.data ?? null;
      dispatch({ type: "loaded", edits: { crop: cropFromRecord(c), values: valuesFromRecord(adjust.data) }, cropStored: c !== null });
    }
  }, [crop.loading, adjust.loading, crop.data, adjust.data, crop.error, adjust.error, dispatch, showToast]);

  const storeNow = useCallback(
    async (s: Shown): Promise<boolean> => {
      if (!s.stored) return true;
      let ok = true;
      const action = cropStoreAction(s.crop, s.stored.crop);
      const wrote = action !== "none" || !sameValues(s.values, s.stored.values);
      try {
        if (action === "clear") await callCommand("crops_clear", { filePath: s.path });
        else if (action === "set") await callCommand("crops_set", { filePath: s.path, crop: cropInput(s.crop) });
      } catch (e) {
        ok = false;
        showToast(`Saving crop failed: ${errorText(e)}`, "error");
      }
      if (!sameValues(s.values, s.stored.values)) {
        try {
          if (isNeutral(s.values)) await callCommand("adjust_clear", { filePath: s.path });
          else await callCommand("adjust_set", { filePath: s.path, adjust: s.values });
        } catch (e) {
          ok = false;
          showToast(`Saving adjustments failed: ${errorText(e)}`, "error");
        }
      }
      if (wrote) editsChanged([s.path]);
      return ok;
    },
    [showToast],
  );

  // The photo closes: what was edited is stored. (The window mounts a new
  // view for every photo.)
  useEffect(() => () => void storeNow(latest.current), [storeNow]);

  // The back end decodes the photo ahead of the first render.
  useEffect(() => {
    void callCommand("adjust_warm", { filePath: path }).catch(traceFailure("adjust_warm"));
  }, [path]);

  // A turned photo comes back with its stored crop turned by the back end.
  useEffect(
    () =>
      listen("photos-rotated", (payload) => {
        const p = latest.current.path;
        if (!payload.paths.includes(p)) return;
        dispatch({ type: "turnedOnDisk", version: rotationVersions.get(p) });
        void callCommand("crops_get_batch", { filePaths: [p] }).then((m) => dispatch({ type: "turnedCropRead", crop: cropFromRecord(m[p] ?? null) }));
      }),
    [dispatch],
  );

  const apply = useCallback(async (): Promise<boolean> => {
    const s = latest.current;
    if (!s.stored) return false;
    if (!(await storeNow(s))) return false;
    dispatch({ type: "stored", edits: { crop: s.crop, values: s.values } });
    return true;
  }, [storeNow, dispatch]);

  // Save As and the sends read the stored edits while the photo is open.
  useEffect(() => registerOpenEdits(async () => !latest.current.stored || (await apply())), [apply]);

  const presets = useCommand("settings_get", { key: PRESETS_KEY });
  useEffect(() => {
    if (presets.data !== undefined) dispatch({ type: "presetsLoaded", presets: parsePresets(presets.data) });
  }, [presets.data, dispatch]);

  const storePresets = useCallback(
    async (list: Preset[]) => {
      try {
        await callCommand("settings_set", { key: PRESETS_KEY, value: JSON.stringify(list) });
        dispatch({ type: "presetsLoaded", presets: list });
        invalidateCommand("settings_get", { key: PRESETS_KEY });
      } catch (e) {
        showToast(errorText(e), "error");
      }
    },
    [dispatch, showToast],
  );

  return { apply, storePresets, latest };
}
