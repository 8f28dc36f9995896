// The rules of the catalog's metadata editor and its exports: the editable
// fields with the labels and tags they are queued under, the form filled
// from an asset's detail, the edits a save sends (changed entries only), how
// a queued value is shown, and the default names of exported copies.
import type { CatalogAssetDetail, EditInput } from "../../host/contract";

export type FormField = {
  id: string;
  label: string;
  tag: string;
  help: string;
  list: boolean;
  rows?: number;
};

export const EDIT_FIELDS: readonly FormField[] = [
  { id: "description", label: "Description / Caption", tag: "XMP-dc:Description", help: "The main caption describing the photo", list: false, rows: 4 },
  { id: "headline", label: "Headline", tag: "XMP-photoshop:Headline", help: "A short synopsis of the caption", list: false },
  { id: "title_object_name", label: "Title / Object Name", tag: "XMP-dc:Title", help: "A short name or reference for the photo", list: false },
  { id: "event", label: "Event", tag: "XMP-iptcExt:Event", help: "The event the photo was taken at", list: false },
  { id: "city", label: "City", tag: "XMP-photoshop:City", help: "The city where the photo was taken", list: false },
  { id: "state", label: "State / Province", tag: "XMP-photoshop:State", help: "The state or province where the photo was taken", list: false },
  { id: "sublocation", label: "Sublocation", tag: "XMP-iptcCore:Location", help: "The venue or place within the city", list: false },
  { id: "creator", label: "Creator", tag: "XMP-dc:Creator", help: "The photographer", list: true },
  { id: "iptc_category", label: "Category", tag: "XMP-photoshop:Category", help: "The subject category code", list: false },
  { id: "supp_cat_1", label: "Supp Cat 1", tag: "XMP-photoshop:SupplementalCategories", help: "First supplemental category", list: false },
  { id: "supp_cat_2", label: "Supp Cat 2", tag: "XMP-photoshop:SupplementalCategories", help: "Second supplemental category", list: false },
  { id: "supp_cat_3", label: "Supp Cat 3", tag: "XMP-photoshop:SupplementalCategories", help: "Third supplemental category", list: false },
  { id: "keywords", label: "Keywords", tag: "XMP-dc:Subject", help: "Search keywords, separated by commas", list: true, rows: 4 },
  { id: "persons", label: "Persons shown", tag: "XMP-iptcExt:PersonInImage", help: "The people in the photo, separated by commas", list: true },
];

export const COLOR_LABELS = ["green", "red", "orange", "yellow", "purple", "cyan", "blue", "trash"] as const;

export type EditForm = { texts: Record<string, string>; rating: number; colorLabel: string | null };

export function jsonList(text: string | null | undefined): string[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
}

export function formFromDetail(d: CatalogAssetDetail): EditForm {
  const m = d.meta;
  const supp = jsonList(m.supp_categories);
  return {
    texts: {
      description: m.caption ?? "",
      headline: m.headline ?? "",
      title_object_name: m.title ?? "",
      event: m.event ?? "",
      city: m.city ?? "",
      state: m.state ?? "",
      sublocation: m.location ?? "",
      creator: m.creator ?? "",
      iptc_category: m.category ?? "",
      supp_cat_1: supp[0] ?? "",
      supp_cat_2: supp[1] ?? "",
      supp_cat_3: supp[2] ?? "",
      keywords: jsonList(d.asset.keywords).join(", "),
      persons: jsonList(d.asset.people).join(", "),
    },
    rating: d.asset.rating ?? 0,
    colorLabel: d.asset.color_label ?? null,
  };
}

const items = (text: string) =>
  text
    .split(/[,\n\r]/)
    .map((s) => s.trim())
    .filter((s) => s !== "");

// The edits of the entries that differ from the opened form, in form order.
export function buildEdits(opened: EditForm, now: EditForm): EditInput[] {
  const out: EditInput[] = [];
  let suppChanged = false;
  for (const f of EDIT_FIELDS) {
    if (now.texts[f.id] === opened.texts[f.id]) continue;
    if (f.id.startsWith("supp_cat_")) {
      suppChanged = true;
      continue;
    }
    const text = now.texts[f.id] ?? "";
    out.push({ field_id: f.id, label: f.label, tag: f.tag, value: f.list ? items(text) : text.trim(), is_list: f.list });
  }
  if (suppChanged) {
    const value = ["supp_cat_1", "supp_cat_2", "supp_cat_3"].map((id) => (now.texts[id] ?? "").trim()).filter((s) => s !== "");
    out.push({ field_id: "supp_categories", label: "Supp Categories", tag: "XMP-photoshop:SupplementalCategories", value, is_list: true });
  }
  if (now.rating !== opened.rating) out.push({ field_id: "rating", label: "Rating", tag: "", value: now.rating, is_list: false });
  if ((now.colorLabel || null) !== (opened.colorLabel || null)) {
    out.push({ field_id: "color_label", label: "Color Label", tag: "", value: now.colorLabel || null, is_list: false });
  }
  return out;
}

// A queued value as the review list shows it.
export function displayedValue(stored: string): string {
  let v: unknown;
  try {
    v = JSON.parse(stored);
  } catch {
    // not JSON: shown as the text it is
    return stored;
  }
  if (Array.isArray(v)) return v.join(", ");
  if (v === null || v === "") return "—";
  return String(v);
}

// "<name without its last extension>_preview.jpg", "photo" without a name.
export function previewFileName(filename: string | undefined): string {
  const base = filename ?? "photo";
  const dot = base.lastIndexOf(".");
  return `${dot >= 0 ? base.slice(0, dot) : base}_preview.jpg`;
}
