// Applying the team's bundle to the local library: templates, watermark
// presets, destinations, code sets and rosters, each matched to the local
// object its entry names, then the withdrawn items. One run at a time; a
// caller that comes while one runs shares its outcome.
import { callCommand } from "../../host/callCommand";
import type { RosterSettingsInput } from "../../host/rosterCommands";
import {
  isObject,
  readTeamItems,
  safeKey,
  saveTeamItems,
  TEAM_CONFIG_VERSION_KEY,
  TEAM_ITEM_TYPES,
  TEAM_LAST_SYNC_KEY,
  type TeamItemEntry,
  type TeamItems,
  type TeamItemType,
} from "./teamItems";
import { readTemplatesMap, writeTemplatesMap } from "./templateStore";
import type { DestinationInput, NewCodeSetRow, NewRosterRow, NewTeamSetting } from "../../host/contract";
import { checkedJsonText, DEFAULT_SLOT_CODES, isTextList } from "../../host/jsonText";
import { baselineText } from "../rosters/refresh";
import { checkedRowCells, columnsConfigText } from "../rosters/outputColumns";

export type TeamItem = { item_key: string; item_type: TeamItemType; version: number; locked: boolean; payload: Record<string, unknown> };
export type TeamBundle = { config_version: number; items: TeamItem[]; removed: string[] };
export type BundleCounts = { config_version: number; rosters: number; code_sets: number; templates: number; destinations: number; presets: number; removed: number };

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

// The bundle text as records; an item whose key could become an object's
// own prototype, or whose type is unknown, is left out.
export function readBundle(text: string): TeamBundle {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw "the team sync server's bundle isn't JSON";
  }
  if (!isObject(parsed) || !isInt(parsed.config_version) || !Array.isArray(parsed.items)) throw "the team sync server's bundle doesn't read";
  const items: TeamItem[] = [];
  for (const it of parsed.items) {
    if (!isObject(it) || !safeKey(it.item_key) || !isInt(it.version) || !isObject(it.payload)) continue;
    if (typeof it.item_type !== "string" || !(TEAM_ITEM_TYPES as readonly string[]).includes(it.item_type)) continue;
    items.push({ item_key: it.item_key, item_type: it.item_type as TeamItemType, version: it.version, locked: it.locked === true, payload: it.payload });
  }
  const removed = (Array.isArray(parsed.removed) ? parsed.removed : []).map((r) => (isObject(r) ? r.item_key : null)).filter(safeKey);
  return { config_version: parsed.config_version, items, removed };
}

// An item already applied at this version with this lock is passed over.
export function isCurrent(entry: TeamItemEntry | undefined, item: Pick<TeamItem, "version" | "locked">): boolean {
  return !!entry && entry.version >= item.version && typeof entry.locked === "boolean" && entry.locked === item.locked;
}

// The image file's extension: letters and digits of the text after the last
// dot, lower-cased; "png" when nothing is left.
export function imageExtension(imageName: string): string {
  const dot = imageName.lastIndexOf(".");
  const raw = (dot >= 0 ? imageName.slice(dot + 1) : imageName) || "png";
  return raw.toLowerCase().replace(/[^a-z0-9]/g, "") || "png";
}

// A code set name no local set has (letter case ignored).
export function freeCodeSetName(name: string, taken: Set<string>): string {
  if (!taken.has(name.toLowerCase())) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} (team ${n})`;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
}

const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const bool = (v: unknown): boolean => v === true;
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObject) : []);
const record = (v: unknown): Record<string, unknown> => (isObject(v) ? v : {});

function rosterSettings(r: Record<string, unknown>): RosterSettingsInput {
  return {
    name: text(r.name, "Roster"),
    league: textOrNull(r.league),
    teams_json: checkedJsonText(r.teams_json, isTextList, []),
    source_kind: "blank",
    source_file: null,
    auto_update: false,
    column_count: num(r.column_count, 1),
    columns_config_json: columnsConfigText(textOrNull(r.columns_config_json)),
    shortcode_structure: text(r.shortcode_structure),
    shortcode_codes_json: checkedJsonText(r.shortcode_codes_json, isTextList, DEFAULT_SLOT_CODES),
    coach_code: text(r.coach_code),
    staff_code: text(r.staff_code),
    mlb_coach_position_based: bool(r.mlb_coach_position_based),
    mlb_coach_number_based: bool(r.mlb_coach_number_based),
  };
}

const rosterRows = (rows: unknown): NewRosterRow[] =>
  list(rows).map((r) => ({
    shortcode: text(r.shortcode),
    first_name: textOrNull(r.first_name),
    last_name: textOrNull(r.last_name),
    full_name: text(r.full_name),
    jersey: textOrNull(r.jersey),
    position: textOrNull(r.position),
    team: textOrNull(r.team),
    conf: textOrNull(r.conf),
    league: textOrNull(r.league),
    prefix: text(r.prefix),
    suffix: text(r.suffix),
    custom_json: checkedRowCells(textOrNull(r.custom_json)),
    sort_index: num(r.sort_index),
    is_common_code: bool(r.is_common_code),
    feed_json: baselineText(textOrNull(r.feed_json)),
    locked_fields: textOrNull(r.locked_fields),
  }));

const teamSettings = (rows: unknown): NewTeamSetting[] =>
  list(rows).map((s) => ({ team_name: text(s.team_name), prefix: text(s.prefix), suffix: text(s.suffix), sort_index: num(s.sort_index) }));

const codeRows = (rows: unknown): NewCodeSetRow[] =>
  list(rows).map((r) => ({
    code: text(r.code),
    col_b: textOrNull(r.col_b),
    col_c: textOrNull(r.col_c),
    col_d: textOrNull(r.col_d),
    col_e: textOrNull(r.col_e),
    col_f: textOrNull(r.col_f),
    sort_index: num(r.sort_index),
  }));

function destinationFields(d: Record<string, unknown>) {
  return {
    name: text(d.name, "Destination"),
    host: text(d.host),
    port: num(d.port, 21),
    username: text(d.username),
    remote_path: text(d.remote_path),
    max_long_edge: num(d.max_long_edge),
    dont_enlarge: bool(d.dont_enlarge),
    jpeg_quality: num(d.jpeg_quality, 90),
    max_file_size_kb: num(d.max_file_size_kb),
    embed_metadata: bool(d.embed_metadata),
    secure: bool(d.secure),
    transport: text(d.transport, "ftp"),
    sharpen: text(d.sharpen, "none"),
    filename_pattern: text(d.filename_pattern),
  };
}

const byType = (items: TeamItem[], type: TeamItemType) => items.filter((i) => i.item_type === type);

async function applyTemplates(items: TeamItem[], map: TeamItems, counts: BundleCounts) {
  if (items.length === 0) return;
  const templates = await readTemplatesMap();
  let changed = false;
  for (const item of items) {
    const entry = map.get(item.item_key);
    const payloadName = text(item.payload.name).trim();
    let localName = entry?.local_name !== undefined && templates.has(entry.local_name) ? entry.local_name : payloadName;
    if (!safeKey(localName)) continue;
    if (!entry && templates.has(localName)) {
      const existing = templates.get(localName);
      const marked = isObject(existing) && isObject(existing.team) && typeof existing.team.item_key === "string" && existing.team.item_key !== "";
      if (!marked) localName = `${payloadName} (team)`;
    }
    const previous = templates.get(localName);
    const brantleSetId = isObject(previous) && typeof previous.brantleSetId === "number" ? previous.brantleSetId : null;
    templates.set(localName, { ...record(item.payload.template), brantleSetId, team: { item_key: item.item_key, version: item.version, locked: item.locked } });
    changed = true;
    map.set(item.item_key, { type: "template", local_id: 0, local_name: localName, version: item.version, name: payloadName, locked: item.locked });
    counts.templates += 1;
  }
  if (changed) await writeTemplatesMap(templates);
}

async function applyPresets(items: TeamItem[], map: TeamItems, counts: BundleCounts) {
  for (const item of items) {
    const p = item.payload;
    if (p.kind !== "watermark") continue;
    const preset = record(p.preset);
    const imagePath = await callCommand("team_asset_write", { fileName: `${item.item_key}.${imageExtension(text(p.image_name))}`, dataB64: text(p.image_b64) });
    const values = { image_path: imagePath, position: text(preset.position, "bottom-right"), opacity: num(preset.opacity, 80), scale_pct: num(preset.scale_pct, 20) };
    const entry = map.get(item.item_key);
    const local = entry?.type === "preset" ? await callCommand("watermark_presets_get", { id: entry.local_id }) : null;
    const name = text(preset.name, "Watermark");
    let localId: number;
    if (local) {
      await callCommand("watermark_presets_update", { input: { id: local.id, name: local.name, ...values } });
      localId = local.id;
    } else {
      const taken = new Set((await callCommand("watermark_presets_list")).map((x) => x.name.toLowerCase()));
      localId = await callCommand("watermark_presets_create", { input: { name: taken.has(name.toLowerCase()) ? `${name} (team)` : name, ...values } });
    }
    map.set(item.item_key, { type: "preset", local_id: localId, version: item.version, name, locked: item.locked });
    counts.presets += 1;
  }
}

async function applyDestinations(items: TeamItem[], map: TeamItems, counts: BundleCounts) {
  for (const item of items) {
    const p = item.payload;
    const fields = destinationFields(record(p.destination));
    const wm = typeof p.watermark_key === "string" ? map.get(p.watermark_key) : undefined;
    const watermark = wm?.type === "preset" ? wm.local_id : null;
    const entry = map.get(item.item_key);
    const local = entry?.type === "destination" ? await callCommand("ftp_destinations_get", { id: entry.local_id }) : null;
    let localId: number;
    if (local) {
      const input: DestinationInput & { id: number; sort_index: number } = {
        ...fields,
        watermark_preset_id: watermark,
        id: local.id,
        sort_index: local.sort_index,
        watch_folder: local.watch_folder,
        filename_seq_start: local.filename_seq_start,
        filename_seq_mode: local.filename_seq_mode,
        local_copy_dir: local.local_copy_dir,
        local_copy_dated: local.local_copy_dated,
        parallel_uploads: local.parallel_uploads,
      };
      await callCommand("ftp_destinations_update", { input });
      localId = local.id;
    } else {
      const input: DestinationInput = {
        ...fields,
        watermark_preset_id: watermark,
        watch_folder: "",
        filename_seq_start: 1,
        filename_seq_mode: "manual",
        local_copy_dir: "",
        local_copy_dated: true,
        parallel_uploads: 4,
      };
      localId = await callCommand("ftp_destinations_create", { input });
    }
    if (typeof p.password === "string" && p.password !== "") await callCommand("ftp_destinations_set_password", { id: localId, password: p.password });
    map.set(item.item_key, { type: "destination", local_id: localId, version: item.version, name: fields.name, locked: item.locked });
    counts.destinations += 1;
  }
}

async function applyCodeSets(items: TeamItem[], map: TeamItems, counts: BundleCounts) {
  let taken: Set<string> | null = null;
  for (const item of items) {
    const set = record(item.payload.set);
    const name = text(set.name, "Codes");
    const columnCount = num(set.column_count, 1);
    const description = textOrNull(set.description);
    const entry = map.get(item.item_key);
    const local = entry?.type === "code_set" ? await callCommand("code_sets_get", { id: entry.local_id }) : null;
    let localId: number;
    if (local) {
      // A local rename is kept; otherwise the name follows the team's.
      const keepName = local.name !== entry?.name;
      await callCommand("code_sets_update", { input: { id: local.id, name: keepName ? local.name : name, column_count: columnCount, description, sort_index: local.sort_index ?? 0 } });
      localId = local.id;
    } else {
      taken ??= new Set((await callCommand("code_sets_list")).map((s) => s.name.toLowerCase()));
      const free = freeCodeSetName(name, taken);
      taken.add(free.toLowerCase());
      localId = await callCommand("code_sets_create", { input: { name: free, column_count: columnCount, description, source: "import" } });
    }
    await callCommand("code_set_rows_replace", { setId: localId, rows: codeRows(item.payload.rows) });
    map.set(item.item_key, { type: "code_set", local_id: localId, version: item.version, name, locked: item.locked });
    counts.code_sets += 1;
  }
}

async function applyRosters(items: TeamItem[], map: TeamItems, counts: BundleCounts) {
  for (const item of items) {
    const p = item.payload;
    const settings = rosterSettings(record(p.roster));
    const entry = map.get(item.item_key);
    const local = entry?.type === "roster" ? await callCommand("rosters_get", { id: entry.local_id }) : null;
    let rosterId: number;
    if (local) {
      await callCommand("rosters_update", { input: { ...settings, id: local.id } });
      rosterId = local.id;
    } else {
      rosterId = await callCommand("rosters_create", { input: { ...settings, template_id: null } });
    }
    await callCommand("roster_team_settings_replace", { rosterId, settings: teamSettings(p.team_settings) });
    await callCommand("roster_rows_replace", { rosterId, rows: rosterRows(p.rows), origin: "import" });
    const keys = Array.isArray(p.code_set_keys) ? p.code_set_keys.filter(safeKey) : [];
    const setIds = keys.map((k) => map.get(k)).filter((e): e is TeamItemEntry => e?.type === "code_set").map((e) => e.local_id);
    await callCommand("roster_code_set_assignments_replace_for_roster", { rosterId, setIds });
    map.set(item.item_key, { type: "roster", local_id: rosterId, version: item.version, name: settings.name, locked: item.locked });
    counts.rosters += 1;
  }
}

async function applyRemovals(removed: string[], map: TeamItems, counts: BundleCounts) {
  let templates: Map<string, unknown> | null = null;
  for (const key of removed) {
    const entry = map.get(key);
    if (!entry) continue;
    if (entry.type === "template" && entry.local_name !== undefined) {
      templates ??= await readTemplatesMap();
      const t = templates.get(entry.local_name);
      if (isObject(t) && "team" in t) templates.set(entry.local_name, Object.fromEntries(Object.entries(t).filter(([k]) => k !== "team")));
    }
    map.delete(key);
    counts.removed += 1;
  }
  if (templates) await writeTemplatesMap(templates);
}

async function runBundle(): Promise<BundleCounts> {
  const bundle = readBundle(await callCommand("license_team_sync", { action: "bundle" }));
  const map = await readTeamItems();
  const due = bundle.items.filter((item) => !isCurrent(map.get(item.item_key), item));
  const counts: BundleCounts = { config_version: bundle.config_version, rosters: 0, code_sets: 0, templates: 0, destinations: 0, presets: 0, removed: 0 };
  await applyTemplates(byType(due, "template"), map, counts);
  await applyPresets(byType(due, "preset"), map, counts);
  await applyDestinations(byType(due, "destination"), map, counts);
  await applyCodeSets(byType(due, "code_set"), map, counts);
  await applyRosters(byType(due, "roster"), map, counts);
  await applyRemovals(bundle.removed, map, counts);
  await saveTeamItems(map);
  await callCommand("settings_set", { key: TEAM_CONFIG_VERSION_KEY, value: String(bundle.config_version) });
  await callCommand("settings_set", { key: TEAM_LAST_SYNC_KEY, value: new Date().toISOString() });
  return counts;
}

let running: Promise<BundleCounts> | null = null;

export function applyTeamBundle(): Promise<BundleCounts> {
  running ??= runBundle().finally(() => {
    running = null;
  });
  return running;
}

// The message "Sync now" shows for a finished run.
export function bundleMessage(c: BundleCounts): string {
  const parts: [number, string][] = [
    [c.rosters, "roster"],
    [c.code_sets, "code set"],
    [c.templates, "template"],
    [c.destinations, "destination"],
    [c.presets, "watermark"],
  ];
  const done = parts.filter(([n]) => n > 0).map(([n, noun]) => `${n} ${noun}${n === 1 ? "" : "s"}`);
  return done.length === 0 ? "Team sharing is up to date." : `Synced ${done.join(", ")} from the team.`;
}
