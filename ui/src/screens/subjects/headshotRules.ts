// What happens to dropped headshots before and after indexing: which files
// are staged or turned away and why, the Person ID each card will get, the
// checks before a batch is sent and the report of its answer; also the
// report texts of adding reference faces and of the re-indexing actions.
import { baseName, counted, paddedId, people } from "../common/text";
import { guessFromFileName, readPersonField } from "./headshotNames";
import type { EnrollFolderResult, IndexHeadshotItem, IndexHeadshotsResult, SupportedFormats } from "../../host/contract";

export type StagedHeadshot = { path: string; name: string; jersey: string; position: string; givenId: string | null };
export type RejectedFile = { path: string; reason: string };
export type ToastText = { text: string; type: "success" | "error" | "info" };

// The text after the last "." of the file name, lower-cased; empty without one.
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

// Why a file cannot be staged, or null when its pixels can be decoded.
export function rejectReason(path: string, formats: SupportedFormats): string | null {
  const ext = extensionOf(path);
  if (ext !== "" && formats.decodable.includes(ext)) return null;
  if (ext === "") return "no file extension — can't tell what this is";
  if (formats.metadata_only.includes(ext)) return `.${ext} metadata is readable, but this build has no decoder for its pixels — export a JPEG`;
  if (formats.raw.includes(ext)) return `.${ext} is a RAW file — export a JPEG headshot first`;
  return `.${ext} isn't an image format this app recognizes`;
}

// Sorts dropped paths into new cards and new rejections; a path already
// staged or already turned away (or repeated in the drop) counts once.
export function sortDropped(
  paths: readonly string[],
  staged: readonly StagedHeadshot[],
  rejected: readonly RejectedFile[],
  formats: SupportedFormats,
): { cards: StagedHeadshot[]; rejected: RejectedFile[] } {
  const seen = new Set([...staged.map((s) => s.path), ...rejected.map((r) => r.path)]);
  const cards: StagedHeadshot[] = [];
  const turned: RejectedFile[] = [];
  for (const path of paths) {
    if (seen.has(path)) continue;
    seen.add(path);
    const reason = rejectReason(path, formats);
    if (reason !== null) {
      turned.push({ path, reason });
      continue;
    }
    const guess = guessFromFileName(path);
    cards.push({ path, name: guess.name, jersey: guess.jersey ?? "", position: "", givenId: null });
  }
  return { cards, rejected: turned };
}

// A card after its XMP person field was read: the field's name, and its
// jersey or else the one the card had.
export function withPersonField(card: StagedHeadshot, field: string | null): StagedHeadshot {
  if (field === null || field.trim() === "") return card;
  const read = readPersonField(field);
  return { ...card, name: read.name, jersey: read.jersey ?? card.jersey };
}

// A card after the jersey reading: taken only when it has none yet.
export function withJerseyReading(card: StagedHeadshot, reading: string | null): StagedHeadshot {
  const r = (reading ?? "").trim();
  return card.jersey.trim() === "" && r !== "" ? { ...card, jersey: r } : card;
}

// The decodable extensions for the drop zone: upper-cased in answered order,
// the JPEG spellings once as "JPG".
export function formatsText(decodable: readonly string[]): string {
  const out: string[] = [];
  for (const ext of decodable) {
    const shown = ["jpg", "jpeg", "jpe", "jfif"].includes(ext.toLowerCase()) ? "JPG" : ext.toUpperCase();
    if (!out.includes(shown)) out.push(shown);
  }
  return out.join(", ");
}

export const ID_DIGITS = 4;

// The Person ID of each card in order: a given one trimmed, else the base and
// the next number counted on by the card's place; empty without a base.
export function personIds(cards: readonly StagedHeadshot[], base: string, next: number): string[] {
  return cards.map((c, i) => {
    const given = (c.givenId ?? "").trim();
    if (given !== "") return given;
    return base === "" ? "" : paddedId(base, next + i, ID_DIGITS);
  });
}

// Why a batch cannot be sent yet, or null.
export function batchProblem(cards: readonly StagedHeadshot[], ids: readonly string[]): string | null {
  if (cards.some((c) => c.name.trim() === "")) return "Give everyone a name before indexing";
  const seen = new Set<string>();
  for (const id of ids) {
    if (id === "") continue;
    if (seen.has(id)) return `Two people in this batch would get Person ID ${id}. Remove one and add it again.`;
    seen.add(id);
  }
  if (ids.some((id) => id === "")) return "Give each person a Person ID before indexing";
  return null;
}

const trimOrNull = (v: string) => (v.trim() === "" ? null : v.trim());

export function indexItems(cards: readonly StagedHeadshot[], ids: readonly string[]) {
  return cards.map((c, i) => ({
    file_path: c.path,
    display_name: c.name.trim(),
    external_id: ids[i],
    jersey_number: trimOrNull(c.jersey),
    position: trimOrNull(c.position),
  }));
}

const STATUS_WORDS: Record<string, string> = {
  created: "created",
  no_face: "no face found",
  duplicate_external_id: "that Person ID is already taken",
  missing_external_id: "no Person ID",
  error: "errored",
};

export function statusWords(status: string): string {
  return STATUS_WORDS[status] ?? status;
}

// The card's trimmed name, else its file's name without the extension.
export function cardLabel(card: StagedHeadshot): string {
  const name = card.name.trim();
  if (name !== "") return name;
  const file = baseName(card.path);
  const dot = file.lastIndexOf(".");
  return dot > 0 ? file.slice(0, dot) : file;
}

export type IndexOutcome = { keep: StagedHeadshot[]; toast: ToastText; log: string[] };

// What the screen keeps and says after a batch was answered: only the cards
// whose item was not created stay, grouped by reason in the message.
export function indexOutcome(cards: readonly StagedHeadshot[], ids: readonly string[], answer: IndexHeadshotsResult): IndexOutcome {
  const byPath = new Map<string, IndexHeadshotItem>(answer.items.map((i) => [i.file_path, i]));
  const created = answer.items.filter((i) => i.status === "created").length;
  const keep: StagedHeadshot[] = [];
  const log: string[] = [];
  const groups: { reason: string; names: string[] }[] = [];
  cards.forEach((card, i) => {
    const item = byPath.get(card.path);
    if (item?.status === "created") return;
    // A card the answer does not mention stays staged: nothing is dropped unseen.
    keep.push(card);
    if (!item) return;
    const name = cardLabel(card);
    const message = item.error_message ?? "";
    log.push(`${name} (${item.external_id || ids[i]}): ${message !== "" ? message : statusWords(item.status)}`);
    const reason = (message.trim() !== "" ? message.trim() : statusWords(item.status)).replace(/\.+$/, "");
    const group = groups.find((g) => g.reason === reason);
    if (group) group.names.push(name);
    else groups.push({ reason, names: [name] });
  });
  if (log.length === 0 && keep.length === 0) {
    const text = answer.no_thumbnail > 0 ? `Indexed ${people(created)} — ${answer.no_thumbnail} with no preview image` : `Indexed ${people(created)}`;
    return { keep, toast: { text, type: answer.no_thumbnail > 0 ? "info" : "success" }, log };
  }
  const shown = groups.slice(0, 3).map((g) => {
    const names = g.names.slice(0, 3).join(", ") + (g.names.length > 3 ? ` and ${g.names.length - 3} more` : "");
    return `${names}: ${g.reason}`;
  });
  let text = `Indexed ${created}; ${log.length} need attention`;
  if (shown.length > 0) text += `. ${shown.join(". ")}`;
  if (groups.length > 3) text += `. ${counted(groups.length - 3, "other reason")}`;
  return { keep, toast: { text, type: "error" }, log };
}

// The sum of the per-file answers of adding faces to one person.
export type EnrollTotals = {
  good: number;
  poorAdded: number;
  poorSkipped: number;
  duplicates: number;
  noFace: number;
  gated: number;
  unsupported: number;
  errored: number;
  // Why files errored, each reason once, in the order met.
  errors: string[];
  poorPaths: string[];
};

export const emptyTotals = (): EnrollTotals => ({
  good: 0, poorAdded: 0, poorSkipped: 0, duplicates: 0, noFace: 0, gated: 0, unsupported: 0, errored: 0, errors: [], poorPaths: [],
});

// Keeps the reason a file errored with, once.
export function withEnrollError(t: EnrollTotals, message: string): EnrollTotals {
  return message === "" || t.errors.includes(message) ? t : { ...t, errors: [...t.errors, message] };
}

// Adds one answer; `poorPass` marks the second pass that adds the poor files.
export function addEnrollAnswer(t: EnrollTotals, r: EnrollFolderResult, poorPass: boolean): EnrollTotals {
  return {
    ...t,
    good: t.good + (poorPass ? 0 : r.embeddings_added),
    poorAdded: t.poorAdded + (poorPass ? r.embeddings_added : 0),
    duplicates: t.duplicates + r.duplicates,
    noFace: t.noFace + r.no_face,
    gated: t.gated + r.gated,
    unsupported: t.unsupported + r.skipped_unsupported,
    errored: t.errored + r.errored,
    poorPaths: poorPass ? t.poorPaths : [...t.poorPaths, ...r.poor_paths],
  };
}

export function enrollReport(t: EnrollTotals): ToastText {
  const parts: string[] = [];
  const add = (n: number, text: string) => n > 0 && parts.push(text);
  add(t.good, `Added ${counted(t.good, "good reference")}`);
  add(t.poorAdded, `added ${counted(t.poorAdded, "poor reference")}`);
  add(t.poorSkipped, `${counted(t.poorSkipped, "poor reference")} not added`);
  add(t.duplicates, `${t.duplicates} already covered by a reference`);
  add(t.noFace, `${t.noFace} no face found`);
  add(t.gated, `${t.gated} over the reference limit`);
  add(t.unsupported, `${t.unsupported} can't be decoded`);
  add(t.errored, `${t.errored} errored${t.errors.length > 0 ? `: ${t.errors.join("; ")}` : ""}`);
  const joined = parts.join(" · ");
  const text = joined === "" ? "Nothing was added." : joined[0].toUpperCase() + joined.slice(1);
  const type =
    t.errored > 0 || t.unsupported > 0 ? "error" : t.good + t.poorAdded > 0 ? "success" : t.noFace > 0 || t.gated > 0 ? "error" : "info";
  return { text, type };
}

export function poorDialogTexts(count: number, displayName: string, good: number) {
  const name = displayName.trim() === "" ? "this person" : displayName.trim();
  const one = count === 1;
  return {
    title: one ? "Poor reference" : `${count} poor references`,
    look: `${one ? "This face doesn't" : "These faces don't"} look much like ${name}’s other references. ${one ? "It may be" : "They may be"} someone else, or a view Vorlink can’t read well, like a turned head, shade, or blur.`,
    risk: `A poor reference can put ${name}’s name on photos of other people. If Vorlink auto-approves matches for you, some of those names could be written without a review. Add ${one ? "it" : "them"} only if you’re sure ${one ? "it's" : "they're"} ${name}.`,
    after: `${good > 0 ? `${good} good ${good === 1 ? "reference was" : "references were"} added. ` : ""}You can remove any reference later in Faces & references.`,
  };
}

export function savedIndexText(r: { created: number; total: number; no_face: number; errored: number }): ToastText {
  if (r.total === 0) return { text: "Nothing to enroll — every subject already has an embedding or none have a stored headshot path.", type: "info" };
  return { text: `Enrolled ${r.created} of ${r.total} subjects · ${r.no_face} no-face · ${r.errored} errored.`, type: r.created > 0 ? "success" : "info" };
}

export function allOrgsText(sum: { created: number; total: number; no_face: number; errored: number }, done: number, n: number, failed: number): ToastText {
  const f = failed > 0 ? ` (${failed} failed)` : "";
  return {
    text: `All orgs — enrolled ${sum.created} of ${sum.total} subjects across ${done}/${n} ${n === 1 ? "org" : "orgs"}${f}. ${sum.no_face} no-face · ${sum.errored} errored.`,
    type: sum.created > 0 ? "success" : "info",
  };
}

export function reindexJerseyText(r: { updated: number; no_digits: number; skipped_no_source: number; errored: number }): ToastText {
  return {
    text: `Reindex done — ${r.updated} updated, ${r.no_digits} no digits, ${r.skipped_no_source} skipped, ${r.errored} errored.`,
    type: r.updated > 0 ? "success" : "info",
  };
}

export type Health = "good" | "fair" | "bad";

export function selfMatchHealth(score: number): Health {
  return score >= 0.95 ? "good" : score >= 0.75 ? "fair" : "bad";
}

export const VERDICTS: Record<Health, string> = {
  good: "Pipeline is healthy. Encode/decode/transport all good. Low match scores on action photos are a model/dataset issue (sunglasses, motion, angle), not a bug.",
  fair: "Scores are lower than expected for self-match. Something is degrading embeddings somewhere — possibly file re-read, image format conversion, or precision loss.",
  bad: "Self-match score is at noise-floor levels. Embeddings round-trip is broken — encode/decode, network transport, or storage corruption. This is a code-path bug.",
};

export function percent(score: number | null): string {
  return score === null || !Number.isFinite(score) ? "—" : `${(score * 100).toFixed(1)}%`;
}

export type FaceBox = { x: number; y: number; w: number; h: number };

// The face of a detection shown in a square of `side` pixels: the box
// (fractions of the photo) widened by 15 % on every side and cut to the
// photo, fitted into the square. Answers the drawn size of the whole photo
// and its offset so that only the crop shows; null for an empty crop.
export function faceCropStyle(box: FaceBox, photoW: number, photoH: number, side = 200) {
  const left = Math.max(0, box.x - 0.15 * box.w);
  const top = Math.max(0, box.y - 0.15 * box.h);
  const right = Math.min(1, box.x + box.w + 0.15 * box.w);
  const bottom = Math.min(1, box.y + box.h + 0.15 * box.h);
  const cropW = (right - left) * photoW;
  const cropH = (bottom - top) * photoH;
  if (!(cropW > 0 && cropH > 0)) return null;
  const scale = Math.min(side / cropW, side / cropH);
  return {
    width: cropW * scale,
    height: cropH * scale,
    imageWidth: photoW * scale,
    imageHeight: photoH * scale,
    offsetX: -left * photoW * scale,
    offsetY: -top * photoH * scale,
  };
}
