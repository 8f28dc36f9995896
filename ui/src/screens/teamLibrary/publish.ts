// Publishing local library objects to the team: each reads its object, builds
// the item the team stores, sends it through the hosted team-sync function
// and records the answered version in the team items map.
import { callCommand } from "../../host/callCommand";
import {
  isObject,
  keyOf,
  readTeamItems,
  saveTeamItems,
  templateKeyOf,
  TEAM_CONFIG_VERSION_KEY,
  type TeamItemEntry,
  type TeamItemType,
} from "./teamItems";
import { readTemplatesMap, writeTemplatesMap } from "./templateStore";
import type { CodeSetRow, Roster, RosterRow, TeamSettingRow } from "../../host/contract";
import { baselineText } from "../rosters/refresh";
import { checkedRowCells, columnsConfigText } from "../rosters/outputColumns";

export type PublishResult = { version: number; config_version: number; item_key: string };

const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

// The hosted function's answer to a publish.
export function readPublishReply(text: string): { version: number; config_version: number } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw "the team sync server's reply isn't JSON";
  }
  if (!isObject(parsed) || !isInt(parsed.version) || !isInt(parsed.config_version)) throw "the team sync server's reply has no version";
  return { version: parsed.version, config_version: parsed.config_version };
}

const newKey = () => crypto.randomUUID();

type Publish = {
  type: TeamItemType;
  key: string;
  name: string;
  payload: unknown;
  localId: number;
  localName?: string;
  keepsLock: boolean;
  attachFtpPasswordFor?: number;
};

async function publishItem(p: Publish): Promise<PublishResult> {
  const text = await callCommand("license_team_sync", {
    action: "publish",
    itemType: p.type,
    itemKey: p.key,
    name: p.name,
    payload: JSON.stringify(p.payload),
    ...(p.attachFtpPasswordFor !== undefined ? { attachFtpPasswordFor: p.attachFtpPasswordFor } : {}),
  });
  const reply = readPublishReply(text);
  // Read again: another publish may have stored its entry meanwhile.
  const items = await readTeamItems();
  const previous = items.get(p.key);
  const entry: TeamItemEntry = { type: p.type, local_id: p.localId, version: reply.version, name: p.name };
  if (p.localName !== undefined) entry.local_name = p.localName;
  if (p.keepsLock) entry.locked = previous?.locked ?? false;
  items.set(p.key, entry);
  await saveTeamItems(items);
  await callCommand("settings_set", { key: TEAM_CONFIG_VERSION_KEY, value: String(reply.config_version) });
  return { ...reply, item_key: p.key };
}

export function rosterPayloadParts(roster: Roster, settings: TeamSettingRow[], rows: RosterRow[]) {
  return {
    roster: {
      name: roster.name,
      league: roster.league,
      teams_json: roster.teams_json,
      column_count: roster.column_count,
      columns_config_json: columnsConfigText(roster.columns_config_json),
      shortcode_structure: roster.shortcode_structure,
      shortcode_codes_json: roster.shortcode_codes_json,
      coach_code: roster.coach_code,
      staff_code: roster.staff_code,
      mlb_coach_position_based: roster.mlb_coach_position_based,
      mlb_coach_number_based: roster.mlb_coach_number_based,
    },
    team_settings: settings.map((s) => ({ team_name: s.team_name, prefix: s.prefix, suffix: s.suffix, sort_index: s.sort_index })),
    rows: rows.map((r) => ({
      shortcode: r.shortcode,
      first_name: r.first_name,
      last_name: r.last_name,
      full_name: r.full_name,
      jersey: r.jersey,
      position: r.position,
      team: r.team,
      conf: r.conf,
      league: r.league,
      prefix: r.prefix,
      suffix: r.suffix,
      custom_json: checkedRowCells(r.custom_json),
      sort_index: r.sort_index,
      is_common_code: r.is_common_code,
      feed_json: baselineText(r.feed_json),
      locked_fields: r.locked_fields,
    })),
  };
}

async function readRoster(rosterId: number) {
  const roster = await callCommand("rosters_get", { id: rosterId });
  if (!roster) throw `Roster ${rosterId} not found`;
  const [settings, rows, setIds] = await Promise.all([
    callCommand("roster_team_settings_list", { rosterId }),
    callCommand("roster_rows_list", { rosterId }),
    callCommand("roster_code_set_assignments_for_roster", { rosterId }),
  ]);
  return { roster, settings, rows, setIds };
}

export const codeSetRowsPayload = (rows: CodeSetRow[]) =>
  rows.map((r) => ({ code: r.code, col_b: r.col_b, col_c: r.col_c, col_d: r.col_d, col_e: r.col_e, col_f: r.col_f, sort_index: r.sort_index }));

export async function publishCodeSet(setId: number): Promise<PublishResult> {
  const set = await callCommand("code_sets_get", { id: setId });
  if (!set) throw `Code set ${setId} not found`;
  const rows = await callCommand("code_set_rows_list", { setId });
  const items = await readTeamItems();
  return publishItem({
    type: "code_set",
    key: keyOf(items, "code_set", setId) ?? newKey(),
    name: set.name,
    payload: { v: 1, set: { name: set.name, column_count: set.column_count, description: set.description }, rows: codeSetRowsPayload(rows) },
    localId: setId,
    keepsLock: false,
  });
}

// Shares a roster; its code sets that were never shared go first.
export async function publishRoster(rosterId: number): Promise<PublishResult> {
  const { roster, settings, rows, setIds } = await readRoster(rosterId);
  const codeSetKeys: string[] = [];
  for (const setId of setIds) {
    const known = keyOf(await readTeamItems(), "code_set", setId);
    codeSetKeys.push(known ?? (await publishCodeSet(setId)).item_key);
  }
  const items = await readTeamItems();
  return publishItem({
    type: "roster",
    key: keyOf(items, "roster", rosterId) ?? newKey(),
    name: roster.name,
    payload: { v: 1, ...rosterPayloadParts(roster, settings, rows), code_set_keys: codeSetKeys },
    localId: rosterId,
    keepsLock: false,
  });
}

// What the team receives of a template: the stored one without its
// camera-serial set, which is a local choice, and without the team marker.
export function templatePayload(name: string, stored: Record<string, unknown>) {
  return { v: 1, name, template: Object.fromEntries(Object.entries(stored).filter(([k]) => k !== "brantleSetId" && k !== "team")) };
}

// Shares a saved caption template and marks it as the team's copy.
export async function publishTemplate(name: string): Promise<PublishResult> {
  const templates = await readTemplatesMap();
  const stored = templates.get(name);
  if (!isObject(stored)) throw `Template "${name}" not found`;
  const marker = isObject(stored.team) && typeof stored.team.item_key === "string" && stored.team.item_key ? stored.team.item_key : null;
  const items = await readTeamItems();
  const key = templateKeyOf(items, name) ?? marker ?? newKey();
  const result = await publishItem({ type: "template", key, name, payload: templatePayload(name, stored), localId: 0, localName: name, keepsLock: true });
  const locked = (await readTeamItems()).get(key)?.locked ?? false;
  const latest = await readTemplatesMap();
  const now = latest.get(name);
  if (isObject(now)) {
    latest.set(name, { ...now, team: { item_key: key, version: result.version, locked } });
    await writeTemplatesMap(latest);
  }
  return result;
}

export const imageNameOf = (path: string) => path.split(/[/\\]/).pop() || "watermark.png";

export async function publishPreset(presetId: number): Promise<PublishResult> {
  const preset = await callCommand("watermark_presets_get", { id: presetId });
  if (!preset) throw `Watermark preset ${presetId} not found`;
  if (!preset.image_present) throw `"${preset.name}": its image file is missing`;
  const imageB64 = await callCommand("team_asset_read_b64", { path: preset.image_path });
  const items = await readTeamItems();
  return publishItem({
    type: "preset",
    key: keyOf(items, "preset", presetId) ?? newKey(),
    name: preset.name,
    payload: {
      v: 1,
      kind: "watermark",
      preset: { name: preset.name, position: preset.position, opacity: preset.opacity, scale_pct: preset.scale_pct },
      image_name: imageNameOf(preset.image_path),
      image_b64: imageB64,
    },
    localId: presetId,
    keepsLock: true,
  });
}

// Shares a destination with its watermark (shared first when it never was)
// and, when one is stored, its password, which the back end attaches.
export async function publishDestination(destinationId: number): Promise<PublishResult> {
  const d = await callCommand("ftp_destinations_get", { id: destinationId });
  if (!d) throw `Destination ${destinationId} not found`;
  let watermarkKey: string | null = null;
  if (d.watermark_preset_id !== null) {
    watermarkKey = keyOf(await readTeamItems(), "preset", d.watermark_preset_id) ?? (await publishPreset(d.watermark_preset_id)).item_key;
  }
  const items = await readTeamItems();
  return publishItem({
    type: "destination",
    key: keyOf(items, "destination", destinationId) ?? newKey(),
    name: d.name,
    payload: {
      v: 1,
      destination: {
        name: d.name,
        host: d.host,
        port: d.port,
        username: d.username,
        remote_path: d.remote_path,
        max_long_edge: d.max_long_edge,
        dont_enlarge: d.dont_enlarge,
        jpeg_quality: d.jpeg_quality,
        max_file_size_kb: d.max_file_size_kb,
        embed_metadata: d.embed_metadata,
        secure: d.secure,
        transport: d.transport,
        sharpen: d.sharpen,
        filename_pattern: d.filename_pattern,
      },
      watermark_key: watermarkKey,
    },
    localId: destinationId,
    keepsLock: true,
    ...(d.password_present ? { attachFtpPasswordFor: destinationId } : {}),
  });
}

// A local copy of a (locked) team roster, with no entry of its own.
export async function copyRosterLocally(rosterId: number): Promise<number> {
  const { roster, settings, rows, setIds } = await readRoster(rosterId);
  const parts = rosterPayloadParts(roster, settings, rows);
  const id = await callCommand("rosters_create", {
    input: { ...parts.roster, name: `${roster.name} (local copy)`, template_id: null, source_kind: "blank", source_file: null, auto_update: false },
  });
  await callCommand("roster_team_settings_replace", { rosterId: id, settings: parts.team_settings });
  await callCommand("roster_rows_replace", { rosterId: id, rows: parts.rows, origin: "import" });
  await callCommand("roster_code_set_assignments_replace_for_roster", { rosterId: id, setIds });
  return id;
}

// The texts a finished share shows.
export const firstOrUpdate = (r: PublishResult, first: string, later: string) => (r.version === 1 ? first : later);
export const shareFailed = (e: unknown) => `Share failed: ${typeof e === "string" ? e : e instanceof Error ? e.message : String(e)}`;
