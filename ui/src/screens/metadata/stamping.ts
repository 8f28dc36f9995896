// The stamping pass: composes each photo's person and caption fields from its
// tag ledger through its folder's template and writes them into the file.
import { callCommand } from "../../host/callCommand";
import { columnsConfigText, readColumnsConfig, rowCells } from "../rosters/outputColumns";
import { folderOf, readJsonSetting, setsByFolder, type LoadedSet } from "./folderSets";
import { brantleTokens, evaluateSet } from "./brantleEval";
import type { LongForm } from "../rosters/outputColumns";
import { addQualifier, compose, formatPerson, hideNumber, joinSequence, overlay, personOnPhoto, photoContext, resolvePhotoTokens, rosterRowContext, subjectContext, type Context, type RosterRowColumns } from "./captionComposer";
import { FIELD_BY_ID, currentValues } from "./fieldCatalog";
import { hasPerPhotoToken, emptyState } from "./writeList";
import type { ApplyFieldInput, PhotoIptcTag, Roster, RosterRow, Subject } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type Template = Record<string, string>;
const FALLBACK_PERSON_FIELDS = ["persons", "personality", "title_object_name"];

const nonBlank = (t: Record<string, unknown> | null | undefined): Template =>
  Object.fromEntries(Object.entries(t ?? {}).filter((e): e is [string, string] => typeof e[1] === "string" && e[1].trim() !== ""));

// The default template; when unset it is {person_name} in the person fields,
// and that is stored for next time.
export async function defaultTemplate(): Promise<Template> {
  const stored = await readJsonSetting<unknown>("iptc_default_template");
  if (stored && typeof stored === "object" && !Array.isArray(stored)) return nonBlank(stored as Record<string, unknown>);
  const listed = await readJsonSetting<unknown>("iptc_person_default_fields");
  const ids = Array.isArray(listed) ? listed.filter((x): x is string => typeof x === "string") : FALLBACK_PERSON_FIELDS;
  const t = Object.fromEntries(ids.map((id) => [id, "{person_name}"]));
  await callCommand("settings_set", { key: "iptc_default_template", value: JSON.stringify(t) }).catch(traceFailure("settings_set"));
  return t;
}

export async function templateForFolder(folder: string): Promise<Template> {
  const all = (await readJsonSetting<Record<string, Record<string, unknown>>>("iptc_folder_templates")) ?? {};
  const own = nonBlank(all[folder]);
  return Object.keys(own).length ? own : defaultTemplate();
}

// The roster settings a row is worded with.
type RosterWording = Pick<Roster, "league" | "columns_config_json" | "mlb_coach_position_based">;
export type RosterData = { roster: RosterWording & { current_version_id?: number | null }; byCode: Map<string, RosterRow> };

async function loadRoster(id: number): Promise<RosterData | null> {
  const roster = await callCommand("rosters_get", { id });
  if (!roster) return null;
  const rows = await callCommand("roster_rows_list", { rosterId: id });
  return { roster, byCode: new Map(rows.map((r) => [r.shortcode.toLowerCase(), r])) };
}

// A roster version with the settings it was saved with.
async function loadVersion(versionId: number): Promise<RosterData | null> {
  const v = await callCommand("roster_version_get", { versionId });
  if (!v) return null;
  const rows = await callCommand("roster_version_rows_list", { versionId });
  const roster = { league: v.league, columns_config_json: v.columns_config_json ?? columnsConfigText(null), mlb_coach_position_based: v.mlb_coach_position_based ?? false };
  return { roster, byCode: new Map(rows.map((r) => [r.shortcode.toLowerCase(), r])) };
}

// A roster row as a person on a photo: its columns B to F through the
// roster's layout, then the tag's number and qualifier choices.
export function rosterPerson(data: { roster: RosterWording }, row: RosterRow, tag: Pick<PhotoIptcTag, "hide_number" | "qualifier">, ownNames?: (columns: RosterRowColumns) => string[]): Context {
  const layout = readColumnsConfig(data.roster.columns_config_json);
  const cells = rowCells(row, layout, { league: data.roster.league, mlbPositionBased: data.roster.mlb_coach_position_based });
  const cols: RosterRowColumns = { col_b: cells[0] ?? null, col_c: cells[1] ?? null, col_d: cells[2] ?? null, col_e: cells[3] ?? null, col_f: cells[4] ?? null };
  const person = formatPerson({ name: cells[0] || row.full_name, number: row.jersey ?? "", position: row.position ?? "", team: row.team ?? "" }, data.roster.league, layout.style?.long);
  let ctx = rosterRowContext(cols, layout, person, { ownNames: ownNames?.(cols) });
  if (tag.hide_number) ctx = hideNumber(ctx);
  return addQualifier(ctx, tag.qualifier);
}

export type SubjectData = { subject: Subject; category: string | null };

export async function loadSubject(id: number): Promise<SubjectData | null> {
  const subject = await callCommand("subjects_get", { id }).catch(traceFailure("subjects_get", null));
  if (!subject) return null;
  let category: string | null = null;
  if (subject.category_id !== null) {
    const cats = await callCommand("categories_list", { organizationId: subject.organization_id }).catch(traceFailure("categories_list", []));
    category = cats.find((c) => c.id === subject.category_id)?.name ?? null;
  }
  return { subject, category };
}

// A Vorlink subject is worded in the league and long style of the folder's roster.
type FolderStyle = { league: string | null; longStyle: LongForm | undefined };

async function loadFolderStyle(folder: string): Promise<FolderStyle> {
  const binding = await callCommand("roster_effective_for_folder", { folderPath: folder }).catch(traceFailure("roster_effective_for_folder", null));
  if (!binding?.roster_id) return { league: null, longStyle: undefined };
  const roster = await callCommand("rosters_get", { id: binding.roster_id }).catch(traceFailure("rosters_get", null));
  return { league: roster?.league ?? binding.league, longStyle: readColumnsConfig(roster?.columns_config_json).style?.long };
}

// The rows a roster tag resolves through: its roster's current rows, else
// (pinned to another version, or its roster deleted) the tag's version.
async function tagRoster(t: PhotoIptcTag, cache: PassCache): Promise<RosterData | null> {
  const current = t.roster_id !== null ? await once(cache.rosters, t.roster_id, (id) => loadRoster(id).catch(traceFailure(`roster ${id}`, null))) : null;
  if (t.roster_version_id === null || (current && current.roster.current_version_id === t.roster_version_id)) return current;
  return once(cache.versions, t.roster_version_id, (id) => loadVersion(id).catch(traceFailure(`roster version ${id}`, null)));
}

// What one pass reads once: rosters, subjects and folder styles.
type PassCache = { rosters: Map<number, Promise<RosterData | null>>; versions: Map<number, Promise<RosterData | null>>; subjects: Map<number, Promise<SubjectData | null>>; styles: Map<string, Promise<FolderStyle>> };

function once<K, V>(m: Map<K, Promise<V>>, key: K, load: (key: K) => Promise<V>): Promise<V> {
  if (!m.has(key)) m.set(key, load(key));
  return m.get(key)!;
}

export type StampResult = { photosWritten: number; photosSkipped: number };

// One photo's pass: its fields written, already holding what the template
// gives, or failed; and whether any of its tags resolved to a person or code
// (what the write was composed from).
export type PhotoStamp = { outcome: "written" | "unchanged" | "failed"; fromTags: boolean };

export async function stampPhotos(paths: readonly string[], removedLabels: readonly string[]): Promise<StampResult> {
  const each = await stampEach(paths, removedLabels);
  const photosWritten = [...each.values()].filter((s) => s.outcome === "written").length;
  return { photosWritten, photosSkipped: paths.length - photosWritten };
}

export async function stampEach(paths: readonly string[], removedLabels: readonly string[]): Promise<Map<string, PhotoStamp>> {
  const out = new Map<string, PhotoStamp>();
  const cache: PassCache = { rosters: new Map(), versions: new Map(), subjects: new Map(), styles: new Map() };
  const folders = [...new Set(paths.map(folderOf))];
  const sets = await setsByFolder(emptyState(), folders);
  const templates = new Map<string, Template>();
  for (const f of folders) templates.set(f, await templateForFolder(f));
  for (const path of paths) {
    try {
      const { fields, fromTags } = await stampOne(path, templates.get(folderOf(path)) ?? {}, removedLabels, cache, sets.get(folderOf(path)) ?? null);
      if (fields === null) {
        out.set(path, { outcome: "unchanged", fromTags });
        continue;
      }
      const answer = await callCommand("metadata_apply", { filePaths: [path], fields });
      out.set(path, { outcome: answer.length > 0 && answer.every((o) => o.ok) ? "written" : "failed", fromTags });
    } catch (e) {
      traceFailure(`stamping ${path}`)(e);
      out.set(path, { outcome: "failed", fromTags: false });
    }
  }
  return out;
}

// The fields to write into one photo (null when it is skipped), and whether
// its tags gave any person or code.
async function stampOne(
  path: string,
  template: Template,
  removedLabels: readonly string[],
  cache: PassCache,
  set: LoadedSet | null,
): Promise<{ fields: ApplyFieldInput[] | null; fromTags: boolean }> {
  const tokenFields = Object.keys(template).filter((id) => FIELD_BY_ID.has(id) && template[id].includes("{"));
  const fixedFields = Object.keys(template).filter((id) => FIELD_BY_ID.has(id) && !template[id].includes("{"));
  if (tokenFields.length === 0 && fixedFields.length === 0) return { fields: null, fromTags: false };
  const tags = await callCommand("photo_iptc_tags_list", { filePath: path });
  const people: Context[] = [];
  const codes: Partial<RosterRowColumns>[] = [];
  const sequence: { text: string; person: boolean }[] = [];
  const managed = new Set(removedLabels.map((l) => l.toLowerCase()));
  for (const t of tags) {
    if (t.tag_kind === "csv_roster" && t.roster_code) {
      const data = await tagRoster(t, cache);
      const row = data?.byCode.get(t.roster_code.toLowerCase());
      if (!data || !row) continue;
      const person = rosterPerson(data, row, t);
      people.push(person);
      sequence.push({ text: person.long || person.person_name, person: true });
      if (person.person_name) managed.add(person.person_name.toLowerCase());
    } else if (t.tag_kind === "vorlink_subject" && t.subject_id !== null) {
      const data = await once(cache.subjects, t.subject_id, loadSubject);
      if (!data) continue;
      const style = await once(cache.styles, folderOf(path), loadFolderStyle);
      let person = subjectContext(data.subject, { league: style.league, longStyle: style.longStyle, categoryName: data.category });
      if (t.hide_number) person = hideNumber(person);
      person = addQualifier(person, t.qualifier);
      people.push(person);
      sequence.push({ text: person.long || person.person_name, person: true });
      if (person.person_name) managed.add(person.person_name.toLowerCase());
    } else if (t.tag_kind === "common_code" && t.frozen_json) {
      let cols: unknown;
      try {
        cols = JSON.parse(t.frozen_json);
      } catch {
        // frozen columns that do not parse stamp nothing
        continue;
      }
      if (!Array.isArray(cols)) continue;
      const [b, c, d, e, f] = cols.map((v) => (typeof v === "string" ? v : ""));
      codes.push({ col_b: b, col_c: c, col_d: d, col_e: e, col_f: f });
      if (b) sequence.push({ text: b, person: false });
    }
  }
  const fromTags = people.length > 0 || codes.length > 0;
  const composed = tokenFields.filter((id) => !FIELD_BY_ID.get(id)!.slot);
  if (composed.length === 0 && fixedFields.length === 0) return { fields: null, fromTags };
  const readTags = new Set<string>(["ExifIFD:SerialNumber", "ExifIFD:DateTimeOriginal", "Composite:DateTimeOriginal"]);
  for (const id of [...composed, ...fixedFields]) readTags.add(FIELD_BY_ID.get(id)!.tag);
  for (const k of set?.keys ?? []) if (k.source === "exif" && k.tag) readTags.add(k.tag);
  const [file] = await callCommand("metadata_read_for_photos", { filePaths: [path], tags: [...readTags] });
  const tagsNow = file?.tags ?? {};
  const current = currentValues(tagsNow);
  const composedCurrent = Object.fromEntries(composed.map((id) => [id, current[id]]));
  let photo = photoContext({ filePath: path, values: composedCurrent, cameraSerial: tagsNow["ExifIFD:SerialNumber"], captureTime: tagsNow["ExifIFD:DateTimeOriginal"] ?? tagsNow["Composite:DateTimeOriginal"], codes, sequence: joinSequence(sequence) });
  if (set) photo = overlay(photo, brantleTokens(evaluateSet(set.keys, set.rows, path, tagsNow)));
  const contexts = people.length ? people.map((p) => personOnPhoto(photo, p)) : codes.length ? [photo] : [];
  const values = compose(Object.fromEntries(composed.map((id) => [id, template[id]])), contexts, current, managed);
  const out: ApplyFieldInput[] = [];
  const written = new Set<string>();
  for (const id of composed) {
    const def = FIELD_BY_ID.get(id)!;
    const value = resolvePhotoTokens(id, values[id] ?? "", photo);
    if (hasPerPhotoToken(template[id]) && value.trim() === "") continue;
    if (value === (current[id] ?? "")) continue;
    out.push({ tag: def.tag, value, list: def.kind === "list" });
    written.add(def.tag);
  }
  const fixedByTag = new Map<string, string[]>();
  for (const id of fixedFields) {
    const def = FIELD_BY_ID.get(id)!;
    const now = tagsNow[def.tag] ?? "";
    if (now.trim() !== "" || written.has(def.tag)) continue;
    fixedByTag.set(def.tag, [...(fixedByTag.get(def.tag) ?? []), template[id]]);
  }
  for (const [tag, vals] of fixedByTag) {
    const def = [...FIELD_BY_ID.values()].find((d) => d.tag === tag)!;
    out.push({ tag, value: vals.join(", "), list: def.kind === "list" || !!def.slot });
  }
  return { fields: out.length ? out : null, fromTags };
}
