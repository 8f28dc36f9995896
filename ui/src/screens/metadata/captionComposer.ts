// Turns a photo's field templates and the people and codes tagged on it into
// the values of its metadata fields. Pure: callers gather the tags, subjects,
// roster rows and current values and hand over contexts.
import { cellText, defaultColumns, isColumnSet, COLUMN_KEYS, type ColumnsConfig, type LongForm } from "../rosters/outputColumns";
import { COMMON_CODE_TOKENS, PHOTO_SIDE_TOKENS, TOKEN_NAMES } from "./tokenCatalog";

// Token name → text. Every catalog name is present; alternations are added
// while composing.
export type Context = Record<string, string>;

export const LIST_FIELDS: ReadonlySet<string> = new Set(["persons", "personality", "title_object_name", "keywords"]);

const TOKEN = /\{([a-z0-9_:|]+)\}/g;
const HAS_TOKEN = /\{[a-z0-9_:|]+\}/;
const COMMON_CODES = new Set(COMMON_CODE_TOKENS);

export function emptyContext(): Context {
  const ctx: Context = {};
  for (const name of TOKEN_NAMES) ctx[name] = "";
  return ctx;
}

// A later layer wins only where it has something to say.
export function overlay(base: Context, layer: Record<string, string | null | undefined>): Context {
  const out = { ...base };
  for (const [k, v] of Object.entries(layer)) {
    if (v !== null && v !== undefined && v !== "") out[k] = v;
  }
  return out;
}

const text = (v: string | null | undefined) => v ?? "";
const digitsOf = (v: string) => v.replace(/\D/g, "");

// ---- person contexts

export type PersonFacts = { name: string; number: string; position: string; team: string };
export type PersonRecord = PersonFacts & Record<LongForm, string> & { long: string };

// The roster column formatter's record of one person in a league's wording.
export function formatPerson(p: PersonFacts, league: string | null | undefined, longStyle: LongForm | undefined): PersonRecord {
  const person = { fullName: p.name, jersey: p.number, position: p.position, team: p.team };
  const ctx = { league, mlbPositionBased: false };
  const form = (value: LongForm) => cellText(person, { type: "preset", value }, undefined, ctx);
  const record = { ...p, long1: form("long1"), long2: form("long2"), long3: form("long3"), long4: form("long4"), long: "" };
  record.long = record[longStyle ?? "long2"];
  return record;
}

function nameParts(name: string): { first_name: string; last_name: string } {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const first = words[0] ?? "";
  return { first_name: first, last_name: words.length > 1 ? words.slice(1).join(" ") : first };
}

const LONG_KEYS = ["long1", "long2", "long3", "long4"] as const;

function withAliases(ctx: Context): Context {
  const out = { ...ctx };
  const fill = (key: string, from: string) => {
    if (!out[key]) out[key] = out[from] ?? "";
  };
  fill("fullname", "person_name");
  LONG_KEYS.forEach((k, i) => fill(`vorlink_long${i + 1}`, k));
  fill("vorlink_long", "long2");
  LONG_KEYS.forEach((k, i) => fill(k, `vorlink_long${i + 1}`));
  return out;
}

export type SubjectFacts = {
  external_id: string;
  display_name: string;
  jersey_number: string | null;
  grade_or_year: string | null;
  team_or_group: string | null;
  notes: string | null;
  position: string | null;
  reference: string | null;
};

// A person tagged through Vorlink, worded in the league of the folder's roster.
export function subjectContext(
  subject: SubjectFacts,
  options: { league?: string | null; longStyle?: LongForm; categoryName?: string | null; ownNames?: string[] } = {},
): Context {
  const name = text(subject.display_name);
  const record = formatPerson(
    { name, number: text(subject.jersey_number), position: text(subject.position), team: text(subject.team_or_group) },
    options.league,
    options.longStyle,
  );
  const ctx = overlay(emptyContext(), {
    person_id: subject.external_id,
    person_name: name,
    jersey_number: subject.jersey_number,
    grade: subject.grade_or_year,
    team: subject.team_or_group,
    notes: subject.notes,
    position: subject.position,
    reference: subject.reference,
    category: options.categoryName,
    vorlink_long1: record.long1,
    vorlink_long2: record.long2,
    vorlink_long3: record.long3,
    vorlink_long4: record.long4,
    vorlink_long: record.long2,
    ...nameParts(name),
    long: record.long,
    own_names: options.ownNames?.join("\n"),
  });
  return withAliases(ctx);
}

export type RosterRowColumns = { col_b: string | null; col_c: string | null; col_d: string | null; col_e: string | null; col_f: string | null };
const COLUMN_TOKENS = ["col_b", "col_c", "col_d", "col_e", "col_f"] as const;

// A roster row: its columns B to F read through the roster's column layout,
// gaps filled from the formatted person record.
export function rosterRowContext(row: RosterRowColumns, layout: ColumnsConfig, person: PersonRecord, options: { ownNames?: string[] } = {}): Context {
  const cols = COLUMN_TOKENS.map((k) => text(row[k]));
  const presets = COLUMN_KEYS.some((k) => isColumnSet(layout[k]))
    ? COLUMN_KEYS.map((k) => {
        const e = layout[k];
        return e && e.type === "preset" ? e.value : "";
      })
    : defaultColumns(layout.style).map((e) => e.value);
  const v: Record<string, string> = {};
  COLUMN_TOKENS.forEach((k, i) => (v[k] = cols[i]));
  presets.forEach((preset, i) => {
    const value = cols[i];
    if (preset === "name" && !v.person_name) v.person_name = value;
    else if (/^number[123]$/.test(preset) && v.jersey_number === undefined) v.jersey_number = digitsOf(value) || value;
    else if (/^pos[123]$/.test(preset) && !v.position && value) v.position = value;
    else if (preset === "team" && !v.team) v.team = value;
    else if (/^long[1-4]$/.test(preset) && !v[preset]) v[preset] = value;
  });
  let ctx = overlay(emptyContext(), v);
  const fromRecord: Record<string, string> = {
    long: person.long,
    person_name: person.name,
    ...nameParts(person.name),
    jersey_number: person.number,
    position: person.position,
    team: person.team,
    long1: person.long1,
    long2: person.long2,
    long3: person.long3,
    long4: person.long4,
  };
  for (const [k, value] of Object.entries(fromRecord)) if (!ctx[k]) ctx[k] = value;
  if (!ctx.person_name) ctx.person_name = cols[0];
  if (options.ownNames) ctx = overlay(ctx, { own_names: options.ownNames.join("\n") });
  return withAliases(ctx);
}

// ---- photo context

export const IPTC_TOKEN_FIELDS: [string, string][] = [
  ["iptc_persons", "persons"],
  ["iptc_personality", "personality"],
  ["iptc_keywords", "keywords"],
  ["iptc_subject_codes", "subject_codes"],
  ["iptc_title", "title_object_name"],
  ["iptc_headline", "headline"],
  ["iptc_description", "description"],
  ["iptc_event", "event"],
  ["iptc_city", "city"],
  ["iptc_state", "state"],
  ["iptc_country", "country"],
  ["iptc_sublocation", "sublocation"],
  ["iptc_credit", "credit"],
  ["iptc_source", "source"],
  ["iptc_creator", "creator"],
  ["iptc_copyright", "copyright"],
  ["iptc_instructions", "instructions"],
  ["iptc_job_id", "job_id"],
  ["iptc_category", "iptc_category"],
];

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const pad2 = (n: number) => String(n).padStart(2, "0");
const localIso = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;

function dateTokens(captureTime: string): Record<string, string> {
  const m = /^(\d{4}):(\d{2}):(\d{2})/.exec(captureTime);
  if (!m) return {};
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  // A date the calendar does not have (month 13, 31 February) gives no date.
  if (date.getUTCMonth() !== mo - 1 || date.getUTCDate() !== d) return {};
  const monthName = MONTHS[mo - 1];
  const dow = DAYS[date.getUTCDay()];
  return {
    capture_date: `${m[2]}/${m[3]}/${m[1]}`,
    capture_date_iso: `${m[1]}-${m[2]}-${m[3]}`,
    yr4: m[1],
    yr2: m[1].slice(2),
    month: m[2],
    month_name: monthName,
    month3: monthName.slice(0, 3),
    imap: monthName,
    day: String(d),
    day2: m[3],
    dow,
    dow3: dow.slice(0, 3),
  };
}

export type PhotoFacts = {
  filePath: string;
  // Current field values by field id.
  values?: Record<string, string | null | undefined>;
  cameraSerial?: string | null;
  // EXIF form, "YYYY:MM:DD HH:MM:SS".
  captureTime?: string | null;
  // Seconds since 1970, from the folder listing.
  modifiedAt?: number | null;
  brantle?: Partial<RosterRowColumns> | null;
  // Code rows tagged on the photo, in tag order.
  codes?: Partial<RosterRowColumns>[];
  sequence?: string | null;
  now?: Date;
};

export function photoContext(p: PhotoFacts): Context {
  const layer: Record<string, string | null | undefined> = {};
  for (const [token, field] of IPTC_TOKEN_FIELDS) layer[token] = p.values?.[field]?.trim();
  const filename = p.filePath.split(/[\\/]/).pop() ?? "";
  const dot = filename.lastIndexOf(".");
  layer.filename = filename;
  layer.filename_no_ext = dot > 0 ? filename.slice(0, dot) : filename;
  layer.camera_serial = p.cameraSerial?.trim();
  Object.assign(layer, dateTokens(p.captureTime ?? ""));
  layer.today_iso = localIso(p.now ?? new Date());
  if (typeof p.modifiedAt === "number" && Number.isFinite(p.modifiedAt)) layer.modified_date_iso = localIso(new Date(p.modifiedAt * 1000));
  const letters = ["b", "c", "d", "e", "f"] as const;
  for (const l of letters) layer[`brantle_${l}`] = p.brantle?.[`col_${l}`];
  if (p.codes && p.codes.length > 0) {
    for (const l of letters) {
      const token = l === "b" ? "common_code" : `common_code_${l}`;
      layer[token] = p.codes
        .map((c) => text(c[`col_${l}`]).trim())
        .filter(Boolean)
        .join(" ");
    }
  }
  layer.sequence = p.sequence;
  return overlay(emptyContext(), layer);
}

// One person on one photo.
export function personOnPhoto(photo: Context, person: Context): Context {
  return overlay(photo, person);
}

// ---- person adjustments

const NUMBER_SOURCES = ["col_b", "col_c", "col_d", "col_e", "col_f", "long1", "long2", "long3", "long4", "vorlink_long1", "vorlink_long2", "vorlink_long3", "vorlink_long4", "vorlink_long"];
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const collapse = (v: string) => v.replace(/\s{2,}/g, " ").trim();

// For a tag that hides the jersey number: the number leaves every form of the
// person, while longer numbers that merely start with it stay.
export function hideNumber(ctx: Context): Context {
  let n = digitsOf(ctx.jersey_number ?? "");
  if (!n) {
    for (const k of NUMBER_SOURCES) {
      const m = /\((\d{1,3})\)|#(\d{1,3})(?!\d)/.exec(ctx[k] ?? "");
      if (m) {
        n = m[1] ?? m[2];
        break;
      }
    }
  }
  if (!n) return ctx;
  const d = escapeRe(n);
  const forms = new RegExp(`\\s*(?:\\(\\s*#?\\s*${d}\\s*\\)|#${d}(?!\\d)|\\bNo\\.?\\s*${d}(?!\\d))`, "g");
  const out: Context = { ...ctx };
  for (const [k, v] of Object.entries(ctx)) {
    if (!v || k === "own_names" || k.startsWith("iptc_")) continue;
    if (k === "jersey_number") {
      out[k] = "";
      continue;
    }
    const stripped = v.replace(forms, "");
    out[k] = stripped.trim() === n ? "" : collapse(stripped);
  }
  return out;
}

const QUALIFIED = ["long", "long1", "long2", "long3", "long4", "vorlink_long", "vorlink_long1", "vorlink_long2", "vorlink_long3", "vorlink_long4", "col_b", "col_c", "col_d", "col_e", "col_f"];

export function addQualifier(ctx: Context, qualifier: string | null | undefined): Context {
  const q = (qualifier ?? "").trim();
  if (!q) return ctx;
  const out = { ...ctx };
  for (const k of QUALIFIED) if (out[k]) out[k] = `${out[k].trim()}, ${q},`;
  return out;
}

// ---- templates

// Adjacent tokens become one alternation ({long}{person_name} reads as
// {long|person_name}); a common-code token stays apart, one space from its
// neighbours.
export function normaliseTemplate(template: string): string {
  const segments: { token?: string; text?: string }[] = [];
  let last = 0;
  for (const m of template.matchAll(TOKEN)) {
    if (m.index > last) segments.push({ text: template.slice(last, m.index) });
    segments.push({ token: m[1] });
    last = m.index + m[0].length;
  }
  if (last < template.length) segments.push({ text: template.slice(last) });
  let out = "";
  let run: string[] = [];
  let prevToken = false;
  const flush = () => {
    if (run.length) out += `{${run.join("|")}}`;
    run = [];
  };
  for (const p of segments) {
    if (p.token === undefined) {
      flush();
      out += p.text;
      prevToken = false;
      continue;
    }
    if (COMMON_CODES.has(p.token)) {
      flush();
      if (prevToken) out += " ";
      out += `{${p.token}}`;
      prevToken = true;
      continue;
    }
    if (prevToken && run.length === 0) out += " ";
    run.push(p.token);
    prevToken = true;
  }
  flush();
  return out;
}

function alternationValue(ctx: Context, name: string): string {
  for (const part of name.split("|")) {
    const v = (ctx[part] ?? "").trim();
    if (v) return v;
  }
  return "";
}

function withAlternations(ctx: Context, templates: string[]): Context {
  const out = { ...ctx };
  for (const t of templates) {
    for (const m of t.matchAll(TOKEN)) if (m[1].includes("|")) out[m[1]] = alternationValue(ctx, m[1]);
  }
  return out;
}

export function renderTemplate(template: string, ctx: Context): string {
  return template.replace(TOKEN, (_all, name: string) => {
    const v = ctx[name];
    if (v) return v;
    return name.includes("|") && v === undefined ? alternationValue(ctx, name) : "";
  });
}

function joinPeople(values: string[]): string {
  if (values.length <= 1) return values[0] ?? "";
  if (values.length === 2) return `${values[0]} and ${values[1]}`;
  return `${values.slice(0, -1).join(", ")}, and ${values[values.length - 1]}`;
}

// Several people in one context, for single-text fields.
export function mergeContexts(contexts: Context[]): Context {
  const keys = new Set(contexts.flatMap((c) => Object.keys(c)));
  const merged: Context = {};
  for (const k of keys) {
    const seen = new Set<string>();
    const values: string[] = [];
    for (const c of contexts) {
      const v = c[k];
      if (!v || seen.has(v.toLowerCase())) continue;
      seen.add(v.toLowerCase());
      values.push(v);
    }
    merged[k] = joinPeople(values);
  }
  return merged;
}

const tidy = (v: string) => collapse(v.replace(/\s+([,.;:!?])/g, "$1"));
const splitList = (v: string) =>
  v
    .split(",")
    .map((e) => e.trim())
    .filter(Boolean);

function ownNamesOf(ctx: Context): Set<string> {
  const source = ctx.own_names || ctx.person_name || "";
  return new Set(
    source
      .split("\n")
      .map((n) => n.trim().toLowerCase())
      .filter(Boolean),
  );
}

function composeList(template: string, original: string, contexts: Context[], current: string, managed: Set<string>): string {
  const list = splitList(current).filter((e) => !managed.has(e.toLowerCase()) && !HAS_TOKEN.test(e));
  const held = new Set(list.map((e) => e.toLowerCase()));
  for (const ctx of contexts) {
    const own = ownNamesOf(ctx);
    for (const entry of splitList(renderTemplate(template, ctx))) {
      const key = entry.toLowerCase();
      if (managed.has(key) && !own.has(key)) continue;
      if (held.has(key)) continue;
      held.add(key);
      list.push(entry);
    }
  }
  return list.length ? list.join(", ") : original;
}

// Values of every field whose template holds a token. `contexts` has one
// entry per tagged person (a photo context overlaid with the person);
// `managedNames` are the lower-cased names the tags own, which may leave list
// fields.
export function compose(
  templates: Record<string, string>,
  contexts: Context[],
  current: Record<string, string | null | undefined>,
  managedNames: Iterable<string>,
): Record<string, string> {
  const managed = new Set([...managedNames].map((n) => n.toLowerCase()));
  const normalised: Record<string, string> = {};
  for (const [field, t] of Object.entries(templates)) if (t.includes("{")) normalised[field] = normaliseTemplate(t);
  const all = Object.values(normalised);
  const people = contexts.map((c) => withAlternations(c, all));
  const merged = people.length ? mergeContexts(people) : null;
  const out: Record<string, string> = {};
  for (const [field, t] of Object.entries(normalised)) {
    if (LIST_FIELDS.has(field)) {
      out[field] = composeList(t, templates[field], people, current[field] ?? "", managed);
    } else {
      const v = merged ? tidy(renderTemplate(t, merged)) : "";
      out[field] = v || templates[field];
    }
  }
  return out;
}

// The last step for one field: photo facts fill their tokens, and any person
// token still left comes out empty.
export function resolvePhotoTokens(field: string, value: string, photo: Context): string {
  if (!HAS_TOKEN.test(value)) return value;
  const ctx: Context = {};
  for (const [k, v] of Object.entries(photo)) if (v && PHOTO_SIDE_TOKENS.has(k)) ctx[k] = v;
  if (LIST_FIELDS.has(field)) {
    const seen = new Set<string>();
    const entries: string[] = [];
    for (const raw of value.split(",")) {
      const e = renderTemplate(raw, ctx).trim();
      if (!e || seen.has(e.toLowerCase())) continue;
      seen.add(e.toLowerCase());
      entries.push(e);
    }
    return entries.join(", ");
  }
  return tidy(renderTemplate(value, ctx));
}

// The long forms and code phrases in tag order: two people in a row are told
// apart by "; ", a code phrase reads on after a single space.
export function joinSequence(items: readonly { text: string; person: boolean }[]): string {
  let out = "";
  let lastPerson = false;
  for (const { text, person } of items) {
    const t = text.trim();
    if (!t) continue;
    if (out) out += person && lastPerson ? "; " : " ";
    out += t;
    lastPerson = person;
  }
  return out.replace(/\s{2,}/g, " ");
}
