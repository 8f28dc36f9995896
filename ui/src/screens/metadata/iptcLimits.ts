// IPTC-IIM holds each field to a length in bytes, XMP to none: a raster
// file's IPTC field gets a longer text cut (at a whole name or word), and
// every screen says so in one wording.
import type { ShortenedTag } from "../../host/contract";
import { FIELD_BY_ID, FIELDS } from "./fieldCatalog";

// The datasets' lengths, as the back end's writers cut them; a list dataset
// holds each item to the length.
const LIMITS: Readonly<Record<string, { bytes: number; list: boolean }>> = {
  "IPTC:ObjectName": { bytes: 64, list: false },
  "IPTC:Urgency": { bytes: 1, list: false },
  "IPTC:Category": { bytes: 3, list: false },
  "IPTC:SupplementalCategories": { bytes: 32, list: true },
  "IPTC:Keywords": { bytes: 64, list: true },
  "IPTC:SpecialInstructions": { bytes: 256, list: false },
  "IPTC:By-line": { bytes: 32, list: true },
  "IPTC:By-lineTitle": { bytes: 32, list: false },
  "IPTC:City": { bytes: 32, list: false },
  "IPTC:Sub-location": { bytes: 32, list: false },
  "IPTC:Province-State": { bytes: 32, list: false },
  "IPTC:Country-PrimaryLocationCode": { bytes: 3, list: false },
  "IPTC:Country-PrimaryLocationName": { bytes: 64, list: false },
  "IPTC:OriginalTransmissionReference": { bytes: 32, list: false },
  "IPTC:Headline": { bytes: 256, list: false },
  "IPTC:Credit": { bytes: 32, list: false },
  "IPTC:Source": { bytes: 32, list: false },
  "IPTC:CopyrightNotice": { bytes: 128, list: false },
  "IPTC:Caption-Abstract": { bytes: 2000, list: false },
  "IPTC:Writer-Editor": { bytes: 32, list: false },
};

const encoder = new TextEncoder();
const tagName = (tag: string) => tag.slice(tag.indexOf(":") + 1);
const photos = (n: number) => `${n} ${n === 1 ? "photo" : "photos"}`;

// "IPTC ObjectName is shortened to fit IPTC's limit; XMP Title holds it
// whole", with "on N photos" after the limit for a run over several photos;
// without an XMP tag where the write kept no whole copy in the file.
export function shortenedText(iptcTag: string, opts: { xmpTag?: string | null; photos?: number } = {}): string {
  const on = opts.photos === undefined ? "" : ` on ${photos(opts.photos)}`;
  const whole = opts.xmpTag ? `; XMP ${tagName(opts.xmpTag)} holds it whole` : "";
  return `IPTC ${tagName(iptcTag)} is shortened to fit IPTC's limit${on}${whole}`;
}

// Whether a text written to this IPTC tag would be cut: a list's items are
// held to the length each (the panel's lists join them with ", ").
export function overIptcLimit(iptcTag: string, value: string): boolean {
  const limit = LIMITS[iptcTag];
  if (!limit) return false;
  const items = limit.list ? value.split(", ") : [value];
  return items.some((item) => encoder.encode(item).length > limit.bytes);
}

// What a field of the metadata catalogue says while its text is longer than
// its IPTC twin holds, or null while it fits (or the field has no twin).
export function fieldShortenedNote(id: string, value: string): string | null {
  const def = FIELD_BY_ID.get(id);
  if (!def?.fallback || !overIptcLimit(def.fallback, value)) return null;
  return shortenedText(def.fallback, { xmpTag: def.tag });
}

// What a run over photos says of the tags it cut. `xmpWhole`: the run wrote
// each field's XMP tag beside its IPTC twin (the metadata screen does; the
// job's Embed writes the IPTC tag alone in a raster file).
export function shortenedSummary(cut: readonly ShortenedTag[] | undefined, xmpWhole: boolean): string[] {
  return (cut ?? []).map((c) => shortenedText(c.tag, { photos: c.photos, xmpTag: xmpWhole ? (FIELDS.find((f) => f.fallback === c.tag)?.tag ?? null) : null }));
}
