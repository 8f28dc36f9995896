// The rules of the Cloud photo viewer and the match review apart from
// their overlays: the caption form, roster filtering, name lists, the
// classes and labels of face matches and the review's filters.
import { keyedObject, nameList, text } from "./cloudRules";
import type { CloudFaceMatch, CloudPerson, CloudPhoto, CloudPhotoEdit } from "../../host/contract";

export const PANEL_KEY = "tvl-local.cloud.previewPanelOpen";

// Each key is one the program lets the page edit, so a misspelt one does not compile.
export type CaptionField = { key: keyof CloudPhotoEdit; label: string; multi?: boolean };
export const CAPTION_GROUPS: { group: string; fields: CaptionField[] }[] = [
  {
    group: "Content",
    fields: [
      { key: "description_caption", label: "Caption / Description", multi: true },
      { key: "headline", label: "Headline" },
      { key: "title_object", label: "Title / Object Name" },
      { key: "keywords", label: "Keywords" },
      { key: "alt_text", label: "Alt Text", multi: true },
    ],
  },
  {
    group: "People",
    fields: [
      { key: "approved_people", label: "Persons Shown (comma-separated)" },
      { key: "personality", label: "Personality" },
    ],
  },
  {
    group: "Event & Location",
    fields: [
      { key: "event", label: "Event" },
      { key: "job_id", label: "Job ID" },
      { key: "location", label: "Location" },
      { key: "city", label: "City" },
      { key: "state", label: "State / Province" },
      { key: "country", label: "Country" },
      { key: "iso_country_code", label: "ISO Country Code" },
    ],
  },
  {
    group: "Credit",
    fields: [
      { key: "creator_photographer", label: "Creator / Photographer" },
      { key: "creator_job_title", label: "Creator's Job Title" },
      { key: "credit", label: "Credit Line" },
      { key: "source", label: "Source" },
      { key: "copyright", label: "Copyright" },
      { key: "copyright_url", label: "Copyright URL" },
    ],
  },
  {
    group: "Advanced",
    fields: [
      { key: "description_writer", label: "Description Writer" },
      { key: "category", label: "Category" },
      { key: "supp_cat_1", label: "Supplemental Category 1" },
      { key: "supp_cat_2", label: "Supplemental Category 2" },
      { key: "supp_cat_3", label: "Supplemental Category 3" },
      { key: "iptc_scene", label: "IPTC Scene" },
      { key: "iptc_subject_code", label: "IPTC Subject Code" },
      { key: "intellectual_genre", label: "Intellectual Genre" },
      { key: "contact_email", label: "Contact Email" },
      { key: "contact_phone", label: "Contact Phone" },
    ],
  },
];
export const CAPTION_KEYS = CAPTION_GROUPS.flatMap((g) => g.fields.map((f) => f.key));

export type Form = ReadonlyMap<string, string>;
export const formOf = (p: CloudPhoto): Form => new Map(CAPTION_KEYS.map((k) => [k, text(p[k])]));

// The changed keys, each with the typed text, or null when blank.
export function changedFields(form: Form, p: CloudPhoto): CloudPhotoEdit {
  return keyedObject(CAPTION_KEYS.filter((k) => (form.get(k) ?? "") !== text(p[k])).map((k) => [k, (form.get(k) ?? "").trim() === "" ? null : (form.get(k) ?? "")] as const));
}

export const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

// Adds the name at the end, or removes it in any letter case.
export function toggleName(list: string, name: string): string {
  const names = nameList(list);
  const kept = names.filter((n) => !sameName(n, name));
  return (kept.length < names.length ? kept : [...names, name]).join(", ");
}

export function rosterMatches(roster: readonly CloudPerson[], typed: string): CloudPerson[] {
  const q = typed.trim().toLowerCase();
  return roster.filter((p) => !!p.name && (q === "" || p.name.toLowerCase().includes(q) || (p.jersey_number ?? "") === q));
}

// --- Matches ---------------------------------------------------------------

export const isPending = (m: CloudFaceMatch) => m.status === "pending";
export const isApproved = (m: CloudFaceMatch) => m.status === "approved" || m.status === "auto_approved";

export const jerseyOnly = (m: CloudFaceMatch) => m.similarity_score === 0 && (m.face_index ?? 0) >= 900;

export function faceBadge(m: CloudFaceMatch): string {
  if (isPending(m)) return "REVIEW";
  if (m.auto_approved) return "AUTO";
  if (m.match_method === "manual" || m.match_method === "user") return "USER";
  return "AI";
}

export function faceDetail(m: CloudFaceMatch): string {
  if (jerseyOnly(m)) return `jersey ${m.detected_jersey || m.jersey_number || ""}`.trim();
  if ((m.similarity_score ?? 0) > 0) return `${Math.round((m.similarity_score ?? 0) * 100)}%`;
  return m.match_method ?? "";
}

export type Pill = "review" | "confirmed" | "auto" | "all";
export const PILLS: { id: Pill; label: string }[] = [
  { id: "review", label: "Review" },
  { id: "confirmed", label: "Confirmed" },
  { id: "auto", label: "Auto" },
  { id: "all", label: "All" },
];

const holds = (pill: Pill, m: CloudFaceMatch) =>
  pill === "review" ? m.status === "pending" : pill === "confirmed" ? m.status === "approved" : pill === "auto" ? m.status === "auto_approved" : isPending(m) || isApproved(m);

// The photos of the order that the pill holds, in that order.
export function pillPhotos(order: readonly string[], matches: readonly CloudFaceMatch[], pill: Pill): string[] {
  const with_ = new Set(matches.filter((m) => holds(pill, m)).map((m) => m.photo_id));
  return order.filter((id) => with_.has(id));
}

// Keeps the first match of each id.
export function firstOfEach(into: Map<string, CloudFaceMatch>, page: readonly CloudFaceMatch[]): void {
  for (const m of page) if (!into.has(m.match_id)) into.set(m.match_id, m);
}

export function approvedWith(p: CloudPhoto, name: string): CloudPhoto {
  const names = nameList(p.approved_people);
  if (!names.some((n) => sameName(n, name))) names.push(name);
  const list = names.join(", ");
  return { ...p, approved_people: list, xmp_persons: list };
}

export function withoutName(p: CloudPhoto, name: string): CloudPhoto {
  const drop = (v: unknown) =>
    nameList(v)
      .filter((n) => !sameName(n, name))
      .join(", ");
  return { ...p, approved_people: drop(p.approved_people), xmp_persons: drop(p.xmp_persons), persons_shown: drop(p.persons_shown) };
}

export function manualFace(person: CloudPerson, photoId: string, galleryId: string): CloudFaceMatch {
  return {
    match_id: `local-${person.person_id}-${photoId}`,
    photo_id: photoId,
    gallery_id: galleryId,
    bounding_box: null,
    person_id: person.person_id,
    similarity_score: null,
    face_index: null,
    auto_approved: false,
    match_method: "manual",
    status: "approved",
    face_crop_url: null,
    detected_jersey: null,
    jersey_number: person.jersey_number,
    created_at: null,
    person_name: person.name,
    person_jersey: person.jersey_number,
    person_position: person.position,
    person_headshot_url: person.headshot_url,
    variant_token: null,
  };
}
