// The caption panel's templated fields composed from the photo's tags: like
// the stamping pass, but from the panel's own field values, with every
// roster player and loaded subject as a managed name.
import { addQualifier, compose, overlay, hideNumber, joinSequence, LIST_FIELDS, personOnPhoto, photoContext, resolvePhotoTokens, subjectContext, type Context, type RosterRowColumns } from "./captionComposer";
import type { FolderRoster } from "./captionRoster";
import { carryEdit } from "./captionCarry";
import { FIELD_BY_ID } from "./fieldCatalog";
import { rosterPerson, type SubjectData, type Template } from "./stamping";
import type { PhotoIptcTag, RosterRow } from "../../host/contract";

export { joinSequence };

export type PanelPhoto = { filePath: string; cameraSerial?: string | null; captureTime?: string | null; modifiedAt?: number | null; brantle?: Record<string, string> };

const COLUMN_TOKENS = ["col_b", "col_c", "col_d", "col_e", "col_f"] as const;

// The fields the panel composes: templated, known, and not one slot of a
// shared tag.
export const composedFields = (template: Template) => Object.keys(template).filter((id) => template[id].includes("{") && FIELD_BY_ID.has(id) && !FIELD_BY_ID.get(id)!.slot);

function frozenColumns(t: PhotoIptcTag): string[] | null {
  if (!t.frozen_json) return null;
  try {
    const v: unknown = JSON.parse(t.frozen_json);
    return Array.isArray(v) ? v.map((x) => (typeof x === "string" ? x : "")) : null;
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
}

function withPhotoFacts(f: PanelPhoto, values: Record<string, string>, codes: Partial<RosterRowColumns>[], sequence: string | null): Context {
  const photo = photoContext({ filePath: f.filePath, cameraSerial: f.cameraSerial, captureTime: f.captureTime, modifiedAt: f.modifiedAt, values, codes, sequence });
  return f.brantle ? overlay(photo, f.brantle) : photo;
}

// What a composition reads besides the tags and the field values.
export type PanelWorld = {
  roster: FolderRoster;
  subjects: ReadonlyMap<number, SubjectData>;
  versions: ReadonlyMap<number, readonly RosterRow[]>;
  photoFacts: PanelPhoto;
};

// The tags and photo of one composition, ready to render any field.
type Prepared = { photo: Context; contexts: Context[]; managed: Set<string> };

function prepare(template: Template, values: Record<string, string>, tags: readonly PhotoIptcTag[], { roster, subjects, versions, photoFacts }: PanelWorld): Prepared {
  const fields = composedFields(template);
  // Columns a list field names are the person's own names there.
  const named = COLUMN_TOKENS.filter((k) => fields.some((id) => LIST_FIELDS.has(id) && template[id].includes(k)));
  const people: Context[] = [];
  const codes: Partial<RosterRowColumns>[] = [];
  const sequence: { text: string; person: boolean }[] = [];
  const byCode = (rows: readonly RosterRow[]) => new Map(rows.filter((r) => !r.is_common_code).map((r) => [r.shortcode.toLowerCase(), r]));
  const rowByCode = byCode(roster.rows);
  const pinned = new Map([...versions].map(([id, rows]) => [id, byCode(rows)]));
  const codeByCode = new Map(roster.codes.map((c) => [c.code.toLowerCase(), c]));
  for (const t of tags) {
    if (t.tag_kind === "csv_roster" && t.roster_code && roster.roster) {
      // A tag pinned to another version resolves through that version's rows.
      const own = t.roster_version_id !== null && t.roster_version_id !== roster.versionId ? pinned.get(t.roster_version_id) : undefined;
      const row = (own ?? rowByCode).get(t.roster_code.toLowerCase());
      if (!row) continue;
      const person = rosterPerson({ roster: roster.roster }, row, t, (cols) => [cols.col_b ?? "", row.full_name, ...named.map((k) => cols[k] ?? "")].filter(Boolean));
      people.push(person);
      sequence.push({ text: person.long || person.person_name, person: true });
    } else if (t.tag_kind === "vorlink_subject" && t.subject_id !== null) {
      const data = subjects.get(t.subject_id);
      if (!data) continue;
      let person = subjectContext(data.subject, { league: roster.roster?.league, longStyle: roster.layout.style?.long, categoryName: data.category, ownNames: [data.subject.display_name] });
      if (t.hide_number) person = hideNumber(person);
      person = addQualifier(person, t.qualifier);
      people.push(person);
      sequence.push({ text: person.long || person.person_name, person: true });
    } else if (t.tag_kind === "common_code" && t.roster_code) {
      const cols = frozenColumns(t) ?? codeByCode.get(t.roster_code.toLowerCase())?.row.map((v) => v ?? "");
      if (!cols) continue;
      const [b, c, d, e, f] = cols;
      codes.push({ col_b: b, col_c: c, col_d: d, col_e: e, col_f: f });
      if (b) sequence.push({ text: b, person: false });
    }
  }
  const managed = new Set<string>();
  for (const p of roster.players) managed.add(p.name.toLowerCase());
  for (const rows of versions.values()) for (const r of rows) if (!r.is_common_code && r.full_name) managed.add(r.full_name.toLowerCase());
  for (const s of subjects.values()) managed.add(s.subject.display_name.toLowerCase());
  const photo = withPhotoFacts(photoFacts, values, codes, joinSequence(sequence));
  const brantleMatch = Object.values(photoFacts.brantle ?? {}).some((v) => v.trim() !== "");
  const contexts = people.length ? people.map((p) => personOnPhoto(photo, p)) : codes.length || brantleMatch ? [photo] : [];
  return { photo, contexts, managed };
}

function render(prepared: Prepared, templates: Template, values: Record<string, string>): Record<string, string> {
  const composed = compose(templates, prepared.contexts, values, prepared.managed);
  return Object.fromEntries(Object.keys(templates).map((id) => [id, resolvePhotoTokens(id, composed[id] ?? templates[id], prepared.photo)]));
}

// The values that change: field id → new text.
export function recompose(template: Template, values: Record<string, string>, tags: readonly PhotoIptcTag[], world: PanelWorld): Record<string, string> {
  const fields = composedFields(template);
  if (fields.length === 0) return {};
  const prepared = prepare(template, values, tags, world);
  const all = render(prepared, Object.fromEntries(fields.map((id) => [id, template[id]])), values);
  const out: Record<string, string> = {};
  for (const id of fields) if (all[id] !== (values[id] ?? "")) out[id] = all[id];
  return out;
}

export type Recomposed = {
  // Field id → new text, for the fields whose text changes.
  changed: Record<string, string>;
  // Field id → template, for the fields whose hand edit went into their template.
  carried: Record<string, string>;
  // Fields re-rendered over wording that could not be carried: the user's
  // (edited) or the file's (fromFile).
  edited: string[];
  fromFile: string[];
};

// A tag change from `before` to `after`. A single-text field whose text
// differs from what the template gave with the old tags (`composed`, else
// composed again from `before` for text read from the file) first has that
// edit carried into its template; the fields are then composed with the
// new tags.
export function recomposeCarrying(template: Template, composed: Readonly<Record<string, string>>, values: Record<string, string>, before: readonly PhotoIptcTag[], after: readonly PhotoIptcTag[], world: PanelWorld): Recomposed {
  const result: Recomposed = { changed: {}, carried: {}, edited: [], fromFile: [] };
  const fields = composedFields(template);
  if (fields.length === 0) return result;
  const working: Template = { ...template };
  const lost = new Map<string, "edited" | "fromFile">();
  let old: Prepared | null = null;
  for (const id of fields) {
    const now = values[id] ?? "";
    if (LIST_FIELDS.has(id) || FIELD_BY_ID.get(id)?.kind === "list" || !now.trim()) continue;
    old ??= prepare(template, values, before, world);
    const prepared = old;
    const one = (t: string) => render(prepared, { [id]: t }, values)[id];
    const last = composed[id] ?? one(template[id]);
    if (last === now) continue;
    const carried = carryEdit(template[id], last, now, one);
    if (carried === null) lost.set(id, composed[id] === undefined ? "fromFile" : "edited");
    else if (carried !== template[id]) working[id] = result.carried[id] = carried;
  }
  result.changed = recompose(working, values, after, world);
  for (const [id, kind] of lost) if (id in result.changed) result[kind].push(id);
  return result;
}

// A field reset to its template with nobody tagged: photo facts fill their
// tokens and person tokens come out empty.
export function templateReset(id: string, template: Template, values: Record<string, string>, photoFacts: PanelPhoto): string {
  const text = template[id] ?? "";
  return resolvePhotoTokens(id, text, withPhotoFacts(photoFacts, values, [], null));
}
