// The metadata screen's field catalogue: every field it edits, in the order
// the fields are written, with the tag sent to the back end, the tag read
// when a photo has no value under it, its group and its kind.
export type FieldGroup = "core" | "origin" | "source" | "creator" | "contact" | "rights" | "releases" | "camera" | "media";
export type FieldKind = "text" | "textarea" | "list" | "date" | "enum";
export type FieldDef = {
  id: string;
  tag: string;
  fallback: string | null;
  group: FieldGroup;
  kind: FieldKind;
  // Supplemental categories share one tag, each filling its slot 1 to 3.
  slot?: 1 | 2 | 3;
  // Camera fields are never written blank.
  exif?: boolean;
};

const f = (id: string, tag: string, fallback: string | null, group: FieldGroup, kind: FieldKind, more: { slot?: 1 | 2 | 3; exif?: boolean } = {}): FieldDef => ({
  id,
  tag,
  fallback,
  group,
  kind,
  ...more,
});

export const FIELDS: readonly FieldDef[] = [
  f("title_object_name", "XMP-dc:Title", "IPTC:ObjectName", "core", "text"),
  f("headline", "XMP-photoshop:Headline", "IPTC:Headline", "core", "text"),
  f("description", "XMP-dc:Description", "IPTC:Caption-Abstract", "core", "textarea"),
  f("extended_description", "XMP-iptcCore:ExtDescrAccessibility", null, "core", "textarea"),
  f("alt_text", "XMP-iptcCore:AltTextAccessibility", null, "core", "textarea"),
  f("keywords", "XMP-dc:Subject", "IPTC:Keywords", "core", "list"),
  f("subject_codes", "XMP-iptcCore:SubjectCode", null, "core", "list"),
  f("persons", "XMP-iptcExt:PersonInImage", null, "core", "list"),
  f("personality", "XMP-getty:Personality", null, "core", "list"),
  f("iptc_category", "XMP-photoshop:Category", "IPTC:Category", "core", "text"),
  f("supp_cat_1", "XMP-photoshop:SupplementalCategories", "IPTC:SupplementalCategories", "core", "text", { slot: 1 }),
  f("supp_cat_2", "XMP-photoshop:SupplementalCategories", "IPTC:SupplementalCategories", "core", "text", { slot: 2 }),
  f("supp_cat_3", "XMP-photoshop:SupplementalCategories", "IPTC:SupplementalCategories", "core", "text", { slot: 3 }),
  f("scene", "XMP-iptcCore:Scene", null, "core", "text"),
  f("intellectual_genre", "XMP-iptcCore:IntellectualGenre", null, "core", "text"),
  f("event", "XMP-iptcExt:Event", null, "core", "text"),
  f("city", "XMP-photoshop:City", "IPTC:City", "origin", "text"),
  f("state", "XMP-photoshop:State", "IPTC:Province-State", "origin", "text"),
  f("country", "XMP-photoshop:Country", "IPTC:Country-PrimaryLocationName", "origin", "text"),
  f("country_code", "XMP-iptcCore:CountryCode", "IPTC:Country-PrimaryLocationCode", "origin", "text"),
  f("sublocation", "XMP-iptcCore:Location", "IPTC:Sub-location", "origin", "text"),
  f("date_created", "XMP-photoshop:DateCreated", null, "origin", "date"),
  f("source", "XMP-photoshop:Source", "IPTC:Source", "source", "text"),
  f("credit", "XMP-photoshop:Credit", "IPTC:Credit", "source", "text"),
  f("job_id", "XMP-photoshop:TransmissionReference", "IPTC:OriginalTransmissionReference", "source", "text"),
  f("instructions", "XMP-photoshop:Instructions", "IPTC:SpecialInstructions", "source", "textarea"),
  f("caption_writer", "XMP-photoshop:CaptionWriter", "IPTC:Writer-Editor", "source", "text"),
  f("edit_status", "XMP-photomech:EditStatus", null, "source", "text"),
  f("urgency", "XMP-photoshop:Urgency", "IPTC:Urgency", "source", "text"),
  f("getty_call_for_image", "XMP-getty:CallForImage", null, "source", "enum"),
  f("getty_exclusive_coverage", "XMP-getty:ExclusiveCoverage", null, "source", "enum"),
  f("getty_routing_destinations", "XMP-getty:RoutingDestinations", null, "source", "list"),
  f("xmp_create_date", "XMP-xmp:CreateDate", null, "source", "text"),
  f("creator", "XMP-dc:Creator", "IPTC:By-line", "creator", "list"),
  f("creator_job_title", "XMP-photoshop:AuthorsPosition", "IPTC:By-lineTitle", "creator", "text"),
  f("ci_adr_extadr", "XMP-iptcCore:CreatorAddress", null, "contact", "textarea"),
  f("ci_adr_city", "XMP-iptcCore:CreatorCity", null, "contact", "text"),
  f("ci_adr_region", "XMP-iptcCore:CreatorRegion", null, "contact", "text"),
  f("ci_adr_pcode", "XMP-iptcCore:CreatorPostalCode", null, "contact", "text"),
  f("ci_adr_ctry", "XMP-iptcCore:CreatorCountry", null, "contact", "text"),
  f("ci_tel_work", "XMP-iptcCore:CreatorWorkTelephone", null, "contact", "list"),
  f("ci_email_work", "XMP-iptcCore:CreatorWorkEmail", null, "contact", "list"),
  f("ci_url_work", "XMP-iptcCore:CreatorWorkURL", null, "contact", "list"),
  f("copyright", "XMP-dc:Rights", "IPTC:CopyrightNotice", "rights", "text"),
  f("rights_marked", "XMP-xmpRights:Marked", null, "rights", "enum"),
  f("rights_usage", "XMP-xmpRights:UsageTerms", null, "rights", "textarea"),
  f("rights_web", "XMP-xmpRights:WebStatement", null, "rights", "text"),
  f("licensor_name", "XMP-plus:LicensorName", null, "rights", "text"),
  f("licensor_url", "XMP-plus:LicensorURL", null, "rights", "text"),
  f("supplier_image_id", "XMP-plus:ImageSupplierImageID", null, "rights", "text"),
  f("model_release_status", "XMP-plus:ModelReleaseStatus", null, "releases", "enum"),
  f("model_release_id", "XMP-plus:ModelReleaseID", null, "releases", "list"),
  f("model_age", "XMP-iptcExt:ModelAge", null, "releases", "list"),
  f("additional_model_info", "XMP-iptcExt:AddlModelInfo", null, "releases", "text"),
  f("model_age_disclosure", "XMP-plus:MinorModelAgeDisclosure", null, "releases", "enum"),
  f("property_release_status", "XMP-plus:PropertyReleaseStatus", null, "releases", "enum"),
  f("property_release_id", "XMP-plus:PropertyReleaseID", null, "releases", "list"),
  f("make", "IFD0:Make", null, "camera", "text", { exif: true }),
  f("model", "IFD0:Model", null, "camera", "text", { exif: true }),
  f("lens", "ExifIFD:LensModel", null, "camera", "text", { exif: true }),
  f("serial_number", "ExifIFD:SerialNumber", null, "camera", "text", { exif: true }),
  f("datetime_original", "ExifIFD:DateTimeOriginal", "Composite:DateTimeOriginal", "camera", "text", { exif: true }),
  f("iso", "ExifIFD:ISO", null, "camera", "text", { exif: true }),
  f("gps_lat", "GPS:GPSLatitude", null, "camera", "text", { exif: true }),
  f("gps_lon", "GPS:GPSLongitude", null, "camera", "text", { exif: true }),
  f("software", "IFD0:Software", null, "camera", "text", { exif: true }),
  f("user_comment", "ExifIFD:UserComment", null, "camera", "textarea", { exif: true }),
  f("pm_tag", "XMP-photomech:Tagged", null, "media", "enum"),
];

export const FIELD_BY_ID: ReadonlyMap<string, FieldDef> = new Map(FIELDS.map((d) => [d.id, d]));

export const GROUPS: readonly [FieldGroup, string][] = [
  ["core", "IPTC Core"],
  ["origin", "Origin"],
  ["source", "Source"],
  ["creator", "Creator"],
  ["contact", "Creator contact"],
  ["rights", "Rights & licensing"],
  ["releases", "Releases"],
  ["camera", "Camera (EXIF)"],
  ["media", "Media"],
];

const plus = (codes: string[]) => codes.map((c) => `http://ns.useplus.org/ldf/vocab/${c}`);

// The empty value, offered first, means "no value"; a second text is the label shown.
export const ENUM_VALUES: Readonly<Record<string, readonly (string | [string, string])[]>> = {
  getty_call_for_image: ["Yes", "No"],
  getty_exclusive_coverage: ["Yes", "No"],
  rights_marked: ["True", "False"],
  model_release_status: plus(["MR-NON", "MR-NAP", "MR-UMR", "MR-LMR"]),
  model_age_disclosure: plus(["AG-UNK", "AG-A25", "AG-A24", "AG-A17"]),
  property_release_status: plus(["PR-NON", "PR-NAP", "PR-UPR", "PR-LPR"]),
  pm_tag: [
    ["Yes", "Tagged"],
    ["No", "Untagged"],
  ],
};

// Mixed values across the selection: shown, never written.
export const MULTIPLE = "<multiple>";

export function fieldLabel(id: string): string {
  const words = id.replace(/^ci_(adr_|tel_|email_|url_)?/, "").split("_");
  const text = words.join(" ");
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// Every tag the apply reads to know a photo's current values.
export function catalogueReadTags(): string[] {
  const tags = new Set<string>();
  for (const d of FIELDS) {
    tags.add(d.tag);
    if (d.fallback) tags.add(d.fallback);
  }
  return [...tags];
}

// A photo's current value of each field: the written tag, else the read fallback.
export function currentValues(tags: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const d of FIELDS) {
    let v = tags[d.tag] ?? (d.fallback ? tags[d.fallback] : undefined) ?? "";
    if (d.slot) v = v.split(",").map((s) => s.trim())[d.slot - 1] ?? "";
    out[d.id] = v;
  }
  return out;
}
