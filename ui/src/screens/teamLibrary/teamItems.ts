// The map of shared team items kept in the setting `team_items`: item key to
// the local object the item stands for. Keys and names come from the team's
// bundle, so the map is a Map in memory and the key "__proto__" is refused
// wherever outside text would become an object key.
import { callCommand } from "../../host/callCommand";

export const TEAM_ITEMS_KEY = "team_items";
export const TEAM_CONFIG_VERSION_KEY = "team_config_version";
export const TEAM_LAST_SYNC_KEY = "team_last_sync_at";

export const TEAM_ITEM_TYPES = ["roster", "template", "preset", "destination", "code_set"] as const;
export type TeamItemType = (typeof TEAM_ITEM_TYPES)[number];

export type TeamItemEntry = {
  type: TeamItemType;
  local_id: number;
  local_name?: string;
  version: number;
  name: string;
  locked?: boolean;
};
export type TeamItems = Map<string, TeamItemEntry>;

// A text that may become a key of a plain object.
export const safeKey = (key: unknown): key is string => typeof key === "string" && key !== "" && key !== "__proto__";

export const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const isItemType = (v: unknown): v is TeamItemType => typeof v === "string" && (TEAM_ITEM_TYPES as readonly string[]).includes(v);

function readEntry(v: unknown): TeamItemEntry | null {
  if (!isObject(v) || !isItemType(v.type)) return null;
  const localId = typeof v.local_id === "number" && Number.isInteger(v.local_id) ? v.local_id : null;
  const version = typeof v.version === "number" && Number.isInteger(v.version) ? v.version : null;
  if (localId === null || version === null) return null;
  const entry: TeamItemEntry = { type: v.type, local_id: localId, version, name: typeof v.name === "string" ? v.name : "" };
  if (typeof v.local_name === "string") entry.local_name = v.local_name;
  if (typeof v.locked === "boolean") entry.locked = v.locked;
  return entry;
}

// A missing, unreadable or non-object value is an empty map; entries that do
// not read are left out.
export function parseTeamItems(raw: string | null | undefined): TeamItems {
  const out: TeamItems = new Map();
  let parsed: unknown;
  try {
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    // text that does not parse reads as the fallback
    return out;
  }
  if (!isObject(parsed)) return out;
  for (const [key, value] of Object.entries(parsed)) {
    if (!safeKey(key)) continue;
    const entry = readEntry(value);
    if (entry) out.set(key, entry);
  }
  return out;
}

export function serializeTeamItems(items: TeamItems): string {
  const out = Object.create(null) as Record<string, TeamItemEntry>;
  for (const [key, entry] of items) if (safeKey(key)) out[key] = entry;
  return JSON.stringify(out);
}

// The key of a local object: the first entry of its type and id.
export function keyOf(items: TeamItems, type: TeamItemType, localId: number): string | null {
  for (const [key, e] of items) if (e.type === type && e.local_id === localId) return key;
  return null;
}

// A template's key: the last template entry with its local name.
export function templateKeyOf(items: TeamItems, name: string): string | null {
  let found: string | null = null;
  for (const [key, e] of items) if (e.type === "template" && e.local_name === name) found = key;
  return found;
}

export const entryOf = (items: TeamItems, type: TeamItemType, localId: number): TeamItemEntry | null => {
  const key = keyOf(items, type, localId);
  return key === null ? null : (items.get(key) ?? null);
};

export function sharedIds(items: TeamItems, type: TeamItemType): Set<number> {
  const out = new Set<number>();
  for (const e of items.values()) if (e.type === type) out.add(e.local_id);
  return out;
}

export function lockedIds(items: TeamItems, type: TeamItemType): Set<number> {
  const out = new Set<number>();
  for (const e of items.values()) if (e.type === type && e.locked === true) out.add(e.local_id);
  return out;
}

export async function readTeamItems(): Promise<TeamItems> {
  return parseTeamItems(await callCommand("settings_get", { key: TEAM_ITEMS_KEY }));
}

export async function saveTeamItems(items: TeamItems): Promise<void> {
  await callCommand("settings_set", { key: TEAM_ITEMS_KEY, value: serializeTeamItems(items) });
}

// The share state screens show: shared and locked ids of one type, read when
// a screen opens and after each publish.
export type ShareState = { shared: Set<number>; locked: Set<number>; versions: Map<number, number> };
export function shareState(items: TeamItems, type: TeamItemType): ShareState {
  const versions = new Map<number, number>();
  for (const e of items.values()) if (e.type === type && !versions.has(e.local_id)) versions.set(e.local_id, e.version);
  return { shared: sharedIds(items, type), locked: lockedIds(items, type), versions };
}
export const EMPTY_SHARE_STATE: ShareState = { shared: new Set(), locked: new Set(), versions: new Map() };
