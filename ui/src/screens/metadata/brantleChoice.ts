// The metadata screen's choice of camera-serial set: what "None" falls back
// to for the photos' folders, whether a choice differs from that, the set
// whose column labels the token lists show, and the hand-off that brings the
// sets screen back to the editor.
import { useEffect, useMemo, useState } from "react";
import { callCommand } from "../../host/callCommand";
import type { Column } from "./brantleEval";
import { bindingsOf, parseColumnLabels, type Bindings } from "./brantleRules";
import type { BrantleSet, SettingKey } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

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

// Unreadable settings count as no bindings.
export async function loadBindings(): Promise<Bindings> {
  const read = (key: SettingKey) => callCommand("settings_get", { key }).catch(traceFailure(`settings_get ${key}`, null));
  const [t, f, d] = await Promise.all([read("metadata_templates"), read("iptc_folder_brantle"), read("iptc_default_brantle")]);
  return bindingsOf(t, f, d);
}

// What decides a token list's set: the screen's chosen set and its photos'
// folders. Without photos the default set is the one a photo would get.
export type BrantleScope = { chosen: number | null; folders: readonly string[] };

// The chosen set, else the one set all the folders use; folders bound to
// different sets name none.
export function labelSetOf(scope: BrantleScope, b: Bindings): number | null {
  if (scope.chosen !== null) return scope.chosen;
  if (scope.folders.length === 0) return b.fallback;
  const ids = new Set(scope.folders.map((f) => boundSet(f, b)));
  return ids.size === 1 ? [...ids][0] : null;
}

const NO_SCOPE: BrantleScope = { chosen: null, folders: [] };

// The column labels of the set in force for the scope, read once on mount;
// no set, or one that cannot be read, labels nothing.
export function useBrantleLabels(scope: BrantleScope = NO_SCOPE): Partial<Record<Column, string>> {
  const [sets, setSets] = useState<BrantleSet[]>([]);
  const [bindings, setBindings] = useState<Bindings>({ templates: {}, folders: {}, fallback: null });
  useEffect(() => {
    // Not a screen's read but a helper's, once per field that uses it; a field
    // gone before the answer takes none of it.
    let live = true;
    callCommand("brantle_sets_list").then(
      (list) => live && setSets(list),
      traceFailure("brantle_sets_list"),
    );
    void loadBindings().then((b) => live && setBindings(b));
    return () => {
      live = false;
    };
  }, []);
  const id = labelSetOf(scope, bindings);
  const json = id === null ? undefined : sets.find((s) => s.id === id)?.column_labels_json;
  return useMemo(() => (json ? parseColumnLabels(json) : {}), [json]);
}
