// The browse actions on a selection's edits: pasting the copied adjustments,
// resetting adjustments and resetting crops. The copy comes from the photo
// window's edit mode and lives while the page does.
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import type { Values } from "./adjustValues";
import { notify } from "./EditNotices";

let copied: Values | null = null;
const changed = new Set<(paths: readonly string[]) => void>();

export function copyEdits(values: Values): void {
  copied = values;
}
export const copiedEdits = (): Values | null => copied;

// Told which photos' edits changed, so marks can be read again.
export function onEditsChanged(handler: (paths: readonly string[]) => void): () => void {
  changed.add(handler);
  return () => changed.delete(handler);
}
export function editsChanged(paths: readonly string[]): void {
  for (const h of changed) h(paths);
}

const plural = (n: number) => (n === 1 ? "" : "s");

export async function pasteEdits(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  if (!copied) {
    notify("Copy edits in the photo window first, then paste them here.", "info");
    return;
  }
  try {
    const n = await callCommand("adjust_set_batch", { filePaths: paths, adjust: copied });
    notify(`Edits pasted onto ${n} photo${plural(n)}`, "success");
  } catch (e) {
    notify(`Paste failed: ${errorText(e)}`, "error");
  }
  editsChanged(paths);
}

export async function resetEdits(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  try {
    await callCommand("adjust_clear_batch", { filePaths: paths });
    notify(paths.length === 1 ? "Edits cleared" : `Edits cleared on ${paths.length} photos`, "success");
  } catch (e) {
    notify(`Clear failed: ${errorText(e)}`, "error");
  }
  editsChanged(paths);
}

// There is no batch clear of crops: one photo at a time.
export async function resetCrops(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  let cleared = 0;
  for (const p of paths) {
    try {
      await callCommand("crops_clear", { filePath: p });
      cleared++;
    } catch (e) {
      notify(`Clear failed: ${errorText(e)}`, "error");
      break;
    }
  }
  if (cleared > 0) notify(cleared === 1 ? "Crop cleared" : `Crop cleared on ${cleared} photos`, "success");
  editsChanged(paths);
}

// Which of the paths carry a crop or adjustments.
export async function editedAmong(paths: readonly string[]): Promise<Set<string>> {
  if (paths.length === 0) return new Set();
  const [crops, adjusts] = await Promise.all([callCommand("crops_get_batch", { filePaths: [...paths] }), callCommand("adjust_get_batch", { filePaths: [...paths] })]);
  return new Set([...Object.keys(crops), ...Object.keys(adjusts)]);
}
