// The settings the metadata screen keeps by folder, and the name-match set
// each photo folder uses: read by the apply and by the stamping of
// person-token fields alike.
import { callCommand } from "../../host/callCommand";
import type { SettingKey } from "../../host/contract";
import { parseMatchKeys, type SetRow } from "./brantleEval";
import type { EditorState } from "./writeList";
import { traceFailure } from "../../frame/activity";

export const folderOf = (p: string) => p.replace(/[\\/][^\\/]*$/, "");

export async function readJsonSetting<T>(key: SettingKey): Promise<T | null> {
  try {
    const raw = await callCommand("settings_get", { key });
    return raw ? (JSON.parse(raw) as T) : null;
  } catch (e) {
    traceFailure(`settings_get ${key}`)(e);
    return null;
  }
}

// A setting that holds a JSON object keyed by folder, to be changed and
// written back: missing gives an empty object; unreadable text or another
// kind of value throws, so a write-back never drops the other folders.
export async function folderMapSetting<T>(key: SettingKey): Promise<Record<string, T>> {
  const raw = await callCommand("settings_get", { key });
  if (!raw) return {};
  const value: unknown = JSON.parse(raw);
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error(`the setting ${key} does not hold folders`);
  return value as Record<string, T>;
}

export type LoadedSet = { keys: ReturnType<typeof parseMatchKeys>; rows: SetRow[] };

async function loadSet(id: number): Promise<LoadedSet | null> {
  try {
    const set = await callCommand("brantle_sets_get", { id });
    if (!set) return null;
    const rows = await callCommand("brantle_set_rows_list", { setId: id });
    return { keys: parseMatchKeys(set.match_keys_json), rows };
  } catch (e) {
    traceFailure("brantle set")(e);
    return null;
  }
}

// The set each photo folder uses: the screen's choice, else the folder's
// binding, else the default.
export async function setsByFolder(state: EditorState, folders: string[]): Promise<Map<string, LoadedSet | null>> {
  const bound = (await readJsonSetting<Record<string, number>>("iptc_folder_brantle")) ?? {};
  let fallback: number | null = null;
  try {
    const raw = await callCommand("settings_get", { key: "iptc_default_brantle" });
    const n = Number(raw);
    if (raw && Number.isInteger(n) && n > 0) fallback = n;
  } catch {
    // unreadable: no default set
  }
  const cache = new Map<number, Promise<LoadedSet | null>>();
  const out = new Map<string, LoadedSet | null>();
  for (const folder of folders) {
    const b = Number(bound[folder]);
    const id = state.brantleSetId ?? (Number.isInteger(b) && b > 0 ? b : fallback);
    if (id === null) {
      out.set(folder, null);
      continue;
    }
    if (!cache.has(id)) cache.set(id, loadSet(id));
    out.set(folder, await cache.get(id)!);
  }
  return out;
}
