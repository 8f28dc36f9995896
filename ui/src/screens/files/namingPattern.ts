// The naming-pattern language of the Rename and ingest dialogs: "{token}" or
// "{token:arg}" filled per photo from its capture time, sequence number,
// rating, folder, caption fields and camera facts. Rendering never fails:
// missing values give empty text and unknown tokens stay as written.

export type PatternPhoto = {
  file_path: string;
  file_name: string;
  extension: string;
  capture_at: number | null;
  capture_subsec_ms: number | null;
  modified_at: number | null;
};

export type RatingRecord = { rating: number; color_label: string | null };

export type PeopleSettings = { nameSep: string; personSep: string; max: number };
export const DEFAULT_PEOPLE: PeopleSettings = { nameSep: "_", personSep: ", ", max: 3 };

export type RenderContext = {
  photo: PatternPhoto;
  rating?: RatingRecord | null;
  seq: number;
  seqDigits: number;
  meta?: Record<string, string>;
  people?: PeopleSettings;
  // Today's date for the today* tokens; the clock when absent.
  now?: Date;
};

const ALIASES: Record<string, string> = {
  head: "headline",
  fldr: "folder",
  cwrt: "writer",
  seqn: "seq",
  credit_line: "credit",
  jobname: "jobid",
  minutes: "minute",
  min: "minute",
  seconds: "second",
  sec: "second",
  milliseconds: "ms",
  msec: "ms",
  subsec: "ms",
  yr4: "year4",
  yr2: "year2",
  day2: "day",
  capture_date_iso: "date",
  filename_no_ext: "name",
  camera_serial: "serial",
  imap: "month_name",
  year: "year4",
  iptcyear4: "year4",
  iptcyear2: "year2",
  iptcmonth0: "month",
  iptcday0: "day",
};

export const SUBSEC_TAG = "ExifIFD:SubSecTimeOriginal";
export const PERSONS_TAG = "XMP-iptcExt:PersonInImage";

// Tokens whose value comes from a metadata tag.
export const TOKEN_TAGS: Record<string, string[]> = {
  headline: ["XMP-photoshop:Headline"],
  title: ["XMP-dc:Title"],
  description: ["XMP-dc:Description"],
  credit: ["XMP-photoshop:Credit"],
  source: ["XMP-photoshop:Source"],
  copyright: ["XMP-dc:Rights"],
  creator: ["XMP-dc:Creator"],
  instructions: ["XMP-photoshop:Instructions"],
  writer: ["XMP-photoshop:CaptionWriter"],
  jobid: ["XMP-photoshop:TransmissionReference"],
  city: ["XMP-photoshop:City"],
  state: ["XMP-photoshop:State"],
  country: ["XMP-photoshop:Country"],
  persons: [PERSONS_TAG],
  make: ["IFD0:Make"],
  model: ["IFD0:Model"],
  lens: ["ExifIFD:LensModel"],
  iso: ["ExifIFD:ISO"],
  serial: ["ExifIFD:SerialNumber"],
  shutter: ["ExifIFD:ExposureTime"],
  aperture: ["ExifIFD:FNumber"],
  focal: ["ExifIFD:FocalLength"],
  ms: [SUBSEC_TAG],
  camera: ["IFD0:Make", "IFD0:Model"],
  timems: [SUBSEC_TAG],
};

// Every tag a metadata token may need, for one read.
export const ALL_TOKEN_TAGS: string[] = [...new Set(Object.values(TOKEN_TAGS).flat())];
// The camera facts read again from a RAW file itself.
export const CAMERA_TAGS: string[] = [
  "IFD0:Make",
  "IFD0:Model",
  "ExifIFD:LensModel",
  "ExifIFD:ISO",
  "ExifIFD:ExposureTime",
  "ExifIFD:FNumber",
  "ExifIFD:FocalLength",
  "ExifIFD:SerialNumber",
  SUBSEC_TAG,
];

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];
const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

const TOKEN_RE = /\{([A-Za-z0-9_]+)(?::([^}]*))?\}/g;

export const canonicalToken = (name: string): string => ALIASES[name] ?? name;

const DATE_TOKENS = new Set([
  "date",
  "datetime",
  "year4",
  "year2",
  "month",
  "day",
  "month_name",
  "month3",
  "dow",
  "dow3",
  "capture_date",
  "time",
  "timems",
  "hour",
  "minute",
  "second",
]);
const OTHER_TOKENS = new Set(["ms", "todayyear4", "todayyear2", "todaymonth0", "todayday0", "seq", "name", "ext", "rating", "color", "folder"]);

export function isKnownToken(name: string): boolean {
  const c = canonicalToken(name);
  return DATE_TOKENS.has(c) || OTHER_TOKENS.has(c) || c in TOKEN_TAGS;
}

// A pattern with at least one token, known or not.
export function usablePattern(pattern: string): boolean {
  return new RegExp(TOKEN_RE.source).test(pattern);
}

// The distinct metadata tokens of a pattern, after aliases.
export function metadataTokens(pattern: string): string[] {
  const out: string[] = [];
  for (const m of pattern.matchAll(TOKEN_RE)) {
    const c = canonicalToken(m[1]);
    if (c in TOKEN_TAGS && !out.includes(c)) out.push(c);
  }
  return out;
}

// True when the only metadata the pattern needs is the sub-seconds, which a
// listing with a capture time already has.
export function onlySubsecTokens(tokens: readonly string[]): boolean {
  return tokens.length > 0 && tokens.every((t) => t === "ms" || t === "timems");
}

// Text fit for a file name.
export function cleanName(text: string): string {
  let out = "";
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (code < 0x20 || code === 0x7f) continue;
    if (ch === "/" || ch === "\\" || ch === ":") out += "-";
    else if ('*?"<>|'.includes(ch)) continue;
    else out += ch;
  }
  return out
    .replace(/\s+/g, " ")
    .trim()
    .replace(/[. ]+$/, "");
}

export function peopleText(value: string, settings: PeopleSettings = DEFAULT_PEOPLE): string {
  const names: string[] = [];
  for (const part of value.split(",")) {
    const raw = part.trim();
    if (!raw) continue;
    const plain = raw
      .normalize("NFD")
      .replace(/[\u0300-\u036f]/g, "")
      .replace(/['’"`]/g, "");
    const name = cleanName(plain)
      .replace(/\s+/g, settings.nameSep)
      .replace(/^[._-]+|[._-]+$/g, "");
    if (name) names.push(name);
  }
  if (settings.max > 0 && names.length > settings.max) {
    const rest = names.length - settings.max;
    return names.slice(0, settings.max).join(settings.personSep) + settings.personSep + String(rest);
  }
  return names.join(settings.personSep);
}

type Moment = { y: number; mo: number; d: number; h: number; mi: number; s: number; dow: number };

// The capture time as the camera wrote it (no zone conversion), else the
// file's modification time in local time, else none.
export function photoMoment(photo: PatternPhoto): Moment | null {
  if (photo.capture_at !== null && Number.isFinite(photo.capture_at)) {
    const t = new Date(photo.capture_at * 1000);
    return { y: t.getUTCFullYear(), mo: t.getUTCMonth(), d: t.getUTCDate(), h: t.getUTCHours(), mi: t.getUTCMinutes(), s: t.getUTCSeconds(), dow: t.getUTCDay() };
  }
  if (photo.modified_at !== null && Number.isFinite(photo.modified_at)) {
    const t = new Date(photo.modified_at * 1000);
    return { y: t.getFullYear(), mo: t.getMonth(), d: t.getDate(), h: t.getHours(), mi: t.getMinutes(), s: t.getSeconds(), dow: t.getDay() };
  }
  return null;
}

const two = (n: number) => String(n).padStart(2, "0");
const four = (n: number) => String(n).padStart(4, "0");

export function subseconds(photo: PatternPhoto, meta?: Record<string, string>): string {
  if (photo.capture_subsec_ms !== null && Number.isFinite(photo.capture_subsec_ms)) {
    return String(Math.trunc(photo.capture_subsec_ms)).padStart(3, "0");
  }
  const digits = (meta?.[SUBSEC_TAG] ?? "").trim().replace(/\D/g, "");
  if (!digits) return "";
  return digits.padEnd(3, "0").slice(0, 3);
}

export function stemOf(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

function folderName(path: string): string {
  const parts = path.split(/[/\\]/);
  return (parts.length >= 2 ? parts[parts.length - 2] : "").trim();
}

function cameraText(meta: Record<string, string>): string {
  const make = (meta["IFD0:Make"] ?? "").trim();
  const model = (meta["IFD0:Model"] ?? "").trim();
  let out: string;
  if (!make) out = model;
  else if (!model) out = make;
  else if (model.toLowerCase().startsWith(make.toLowerCase())) out = model;
  else out = `${make} ${model}`;
  return cleanName(out);
}

function dateValue(token: string, m: Moment, ms: string): string {
  switch (token) {
    case "date":
      return `${four(m.y)}-${two(m.mo + 1)}-${two(m.d)}`;
    case "datetime":
      return `${four(m.y)}${two(m.mo + 1)}${two(m.d)}_${two(m.h)}${two(m.mi)}${two(m.s)}`;
    case "year4":
      return four(m.y);
    case "year2":
      return two(m.y % 100);
    case "month":
      return two(m.mo + 1);
    case "day":
      return two(m.d);
    case "month_name":
      return MONTHS[m.mo];
    case "month3":
      return MONTHS[m.mo].slice(0, 3);
    case "dow":
      return DAYS[m.dow];
    case "dow3":
      return DAYS[m.dow].slice(0, 3);
    case "capture_date":
      return `${two(m.mo + 1)}-${two(m.d)}-${four(m.y)}`;
    case "time":
      return `${two(m.h)}${two(m.mi)}${two(m.s)}`;
    case "timems":
      return `${two(m.h)}${two(m.mi)}${two(m.s)}${ms || "000"}`;
    case "hour":
      return two(m.h);
    case "minute":
      return two(m.mi);
    case "second":
      return two(m.s);
  }
  return "";
}

function seqValue(seq: number, arg: string | undefined, defaultDigits: number): string {
  const n = arg !== undefined && /^\d+$/.test(arg.trim()) ? Number(arg.trim()) : 0;
  const digits = n > 0 ? n : defaultDigits > 0 ? defaultDigits : 0;
  return String(seq).padStart(digits, "0");
}

function tokenValue(token: string, arg: string | undefined, ctx: RenderContext): string | null {
  const meta = ctx.meta ?? {};
  if (DATE_TOKENS.has(token)) {
    const m = photoMoment(ctx.photo);
    return m ? dateValue(token, m, token === "timems" ? subseconds(ctx.photo, meta) : "") : "";
  }
  const now = ctx.now ?? new Date();
  switch (token) {
    case "ms":
      return subseconds(ctx.photo, meta);
    case "todayyear4":
      return four(now.getFullYear());
    case "todayyear2":
      return two(now.getFullYear() % 100);
    case "todaymonth0":
      return two(now.getMonth() + 1);
    case "todayday0":
      return two(now.getDate());
    case "seq":
      return seqValue(ctx.seq, arg, ctx.seqDigits);
    case "name":
      return stemOf(ctx.photo.file_name);
    case "ext":
      return ctx.photo.extension;
    case "rating":
      return String(Math.trunc(ctx.rating?.rating ?? 0));
    case "color":
      return ctx.rating?.color_label || "none";
    case "folder":
      return folderName(ctx.photo.file_path);
    case "camera":
      return cameraText(meta);
    case "persons":
      return peopleText(meta[PERSONS_TAG] ?? "", ctx.people ?? DEFAULT_PEOPLE);
  }
  const tags = TOKEN_TAGS[token];
  if (tags) return cleanName(meta[tags[0]] ?? "");
  return null;
}

// Fills every token from left to right; appends "." and the photo's
// extension unless the result already ends in one (or appending is off, as
// for folder patterns).
export function renderPattern(pattern: string, ctx: RenderContext, appendExtension = true): string {
  const out = pattern.replace(TOKEN_RE, (whole, name: string, arg: string | undefined) => {
    const v = tokenValue(canonicalToken(name), arg, ctx);
    return v === null ? whole : v;
  });
  if (appendExtension && !/\.[A-Za-z0-9]+$/.test(out)) return `${out}.${ctx.photo.extension}`;
  return out;
}

// Reads the people-name settings, keeping the default for a value that
// breaks its rule.
export function readPeopleSettings(values: Record<string, string | null | undefined>): PeopleSettings {
  const sepOk = (v: string | null | undefined): v is string => typeof v === "string" && v.length >= 1 && [...v].length <= 3 && !/[/\\:*?"<>|]/.test(v);
  const nameSep = values.rename_persons_name_sep;
  const personSep = values.rename_persons_person_sep;
  const maxText = values.rename_persons_max?.trim() ?? "";
  const max = /^\d+$/.test(maxText) && Number(maxText) <= 20 ? Number(maxText) : DEFAULT_PEOPLE.max;
  return {
    nameSep: sepOk(nameSep) ? nameSep : DEFAULT_PEOPLE.nameSep,
    personSep: sepOk(personSep) ? personSep : DEFAULT_PEOPLE.personSep,
    max,
  };
}

export const PEOPLE_SETTING_KEYS = ["rename_persons_name_sep", "rename_persons_person_sep", "rename_persons_max"] as const;

export type TokenEntry = { label: string; description: string; example: string };

// The tokens panel of the Rename dialog, in its order.
export const TOKEN_LIST: TokenEntry[] = [
  { label: "{date}", description: "Capture date; falls back to file mtime. Also {capture_date_iso}.", example: "2026-05-28" },
  { label: "{datetime}", description: "Capture date and time.", example: "20260528_142305" },
  { label: "{year4}", description: "Four-digit year. Also {year}, {iptcyear4}, {yr4}.", example: "2026" },
  { label: "{year2}", description: "Two-digit year. Also {iptcyear2}, {yr2}.", example: "26" },
  { label: "{month}", description: "Two-digit month. Also {iptcmonth0}.", example: "05" },
  { label: "{day}", description: "Two-digit day of month. Also {iptcday0}, {day2}.", example: "28" },
  { label: "{month_name}", description: "Month name. Also {imap}.", example: "May" },
  { label: "{month3}", description: "Month name, three letters.", example: "May" },
  { label: "{dow}", description: "Day of the week.", example: "Thursday" },
  { label: "{dow3}", description: "Day of the week, three letters.", example: "Thu" },
  { label: "{capture_date}", description: "Capture date, month first.", example: "05-28-2026" },
  { label: "{time}", description: "Capture time, 24-hour.", example: "142305" },
  { label: "{timems}", description: "Capture time with milliseconds. Ends in 000 if the camera didn't record sub-seconds.", example: "142305120" },
  { label: "{hour}", description: "Two-digit hour.", example: "14" },
  { label: "{minute}", description: "Two-digit minute. Also {min}, {minutes}.", example: "23" },
  { label: "{second}", description: "Two-digit second. Also {sec}, {seconds}.", example: "05" },
  { label: "{ms}", description: "Milliseconds; empty when the camera recorded none. Also {msec}, {subsec}, {milliseconds}.", example: "120" },
  { label: "{seq} / {seq:N}", description: "Sequence number; {seq:3} gives 001. Also {seqn}.", example: "001" },
  { label: "{todayyear4}", description: "This year — the day you deliver, not the capture date.", example: "2026" },
  { label: "{todaymonth0}", description: "This month, two digits — the day you deliver, not the capture date.", example: "06" },
  { label: "{todayday0}", description: "Today's day of month — the day you deliver, not the capture date.", example: "02" },
  { label: "{name}", description: "Original file name without extension. Also {filename_no_ext}.", example: "IMG_4023" },
  { label: "{ext}", description: "File extension. Auto-appended if not present in the pattern.", example: "jpg" },
  { label: "{rating}", description: "Star rating, 0 when unrated.", example: "4" },
  { label: "{color}", description: "Colour label; none when unlabeled.", example: "red" },
  { label: "{folder}", description: "Name of the folder the photo is in. Also {fldr}.", example: "Finals" },
  { label: "{headline}", description: "IPTC headline. Also {head}.", example: "Finals Day 2" },
  { label: "{title}", description: "IPTC title.", example: "Opening serve" },
  { label: "{description}", description: "IPTC caption.", example: "Team warms up" },
  { label: "{credit}", description: "IPTC credit line. Also {credit_line}.", example: "Studio North" },
  { label: "{writer}", description: "Caption writer. Also {cwrt}.", example: "KL" },
  { label: "{source}", description: "IPTC source.", example: "Studio North" },
  { label: "{copyright}", description: "Copyright notice.", example: "2026 Studio North" },
  { label: "{creator}", description: "Photographer.", example: "K Lund" },
  { label: "{persons}", description: "People shown, spaces as _, at most three then the count of the rest.", example: "Ana_Ruiz, Bo_Li" },
  { label: "{instructions}", description: "Special instructions.", example: "Embargo" },
  { label: "{jobid}", description: "Job identifier. Also {jobname}.", example: "J2611" },
  { label: "{city}", description: "City.", example: "Tromso" },
  { label: "{state}", description: "State or province.", example: "Troms" },
  { label: "{country}", description: "Country.", example: "Norway" },
  { label: "{camera}", description: "Camera make and model; the make is dropped when the model starts with it.", example: "ACME X1" },
  { label: "{make}", description: "Camera make.", example: "Acme" },
  { label: "{model}", description: "Camera model.", example: "ACME X1" },
  { label: "{lens}", description: "Lens model.", example: "70-200mm F2.8" },
  { label: "{iso}", description: "ISO speed.", example: "3200" },
  { label: "{shutter}", description: "Shutter speed; the / becomes -.", example: "1-1000" },
  { label: "{aperture}", description: "Aperture.", example: "2.8" },
  { label: "{focal}", description: "Focal length.", example: "200.0 mm" },
  { label: "{serial}", description: "Camera serial number. Also {camera_serial}.", example: "0123456" },
];

// The text a token button inserts: the first form of its label.
export const tokenInsertText = (label: string): string => label.split(" / ")[0];

// Capture grouping: the folder plus the lower-cased stem.
export function captureKey(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const folder = path.slice(0, cut + 1);
  return folder + stemOf(path.slice(cut + 1)).toLowerCase();
}

const RASTER = new Set(["jpg", "jpeg", "jfif", "heic", "heif", "tif", "tiff", "png", "webp"]);
export const isRasterExt = (ext: string) => RASTER.has(ext.toLowerCase());

export type Capture<T extends PatternPhoto> = { key: string; files: T[]; rep: T };

// Groups files into captures in the order of their first file; the
// representative is the first raster photo, else the first file.
export function groupCaptures<T extends PatternPhoto>(files: readonly T[]): Capture<T>[] {
  const byKey = new Map<string, T[]>();
  for (const f of files) {
    const k = captureKey(f.file_path);
    const list = byKey.get(k);
    if (list) list.push(f);
    else byKey.set(k, [f]);
  }
  return [...byKey].map(([key, group]) => ({ key, files: group, rep: group.find((f) => isRasterExt(f.extension)) ?? group[0] }));
}

const extWithDot = (fileName: string) => {
  const dot = fileName.lastIndexOf(".");
  return dot > 0 ? fileName.slice(dot) : "";
};

export type NameOptions = {
  pattern: string;
  seqStart: number;
  seqDigits: number;
  ratings?: Map<string, RatingRecord>;
  meta?: Map<string, Record<string, string>>;
  people?: PeopleSettings;
  now?: Date;
};

// The target name of every file, in the order given: one number and one stem
// per capture, each file keeping its own extension in its own letter case.
export function targetNames<T extends PatternPhoto>(files: readonly T[], o: NameOptions): Map<string, string> {
  const out = new Map<string, string>();
  groupCaptures(files).forEach((c, i) => {
    const rendered = renderPattern(o.pattern, {
      photo: c.rep,
      rating: o.ratings?.get(c.rep.file_path) ?? null,
      seq: o.seqStart + i,
      seqDigits: o.seqDigits,
      meta: o.meta?.get(c.rep.file_path),
      people: o.people,
      now: o.now,
    });
    const stem = stemOf(rendered);
    for (const f of c.files) out.set(f.file_path, stem + extWithDot(f.file_name));
  });
  return out;
}
