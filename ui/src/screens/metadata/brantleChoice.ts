// The metadata screen's choice of camera-serial set: what "None" falls back
// to for the photos' folders, whether a choice differs from that, and the
// hand-off that brings the sets screen back to the editor.
import type { Bindings } from "./brantleRules";

// The set in force for each folder: its own binding, else the default.
export const boundSet = (folder: string, b: Bindings): number | null => b.folders[folder] ?? b.fallback;

// "None" is worded after the binding it leaves in force.
export function noneLabel(folders: readonly string[], b: Bindings, nameOf: (id: number) => string): string {
  const ids = [...new Set(folders.map((f) => boundSet(f, b)))];
  if (ids.length > 1) return "None (bindings vary by folder)";
  const id = ids.length ? ids[0] : b.fallback;
  if (id === null) return "None";
  const fromFolder = folders.some((f) => b.folders[f] !== undefined);
  return `None (${fromFolder ? (folders.length > 1 ? "the folders use" : "the folder uses") : "the default uses"} ${nameOf(id)})`;
}

// A chosen set applies to this screen only while some photo folder is bound to another.
export const choiceDiffers = (chosen: number | null, folders: readonly string[], b: Bindings): boolean =>
  chosen !== null && (folders.length === 0 ? b.fallback !== chosen : folders.some((f) => boundSet(f, b) !== chosen));

export const RETURN_KEY = "tvl-local.brantle.returnToEditor";
export const RETURN_MS = 30 * 60_000;

// The editor stores the time it sent the user to the sets screen; the way
// back is offered for half an hour.
export function returnOffered(raw: string | null, now: number): boolean {
  const ts = Number(raw);
  return raw !== null && raw.trim() !== "" && Number.isFinite(ts) && ts <= now + 60_000 && now - ts <= RETURN_MS;
}

export const setNameOf = (sets: readonly { id: number; name: string }[]) => (id: number) => {
  const s = sets.find((x) => x.id === id);
  return s ? `"${s.name}"` : `set ${id}`;
};
