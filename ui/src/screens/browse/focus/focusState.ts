// The focus state of a folder's files as Browse shows it: which files count
// as checked, the counts of the Soft and Sharp chips, the badge of a tile and
// the process-wide stop generation that the Focus check and the ingest focus
// chain share. Pure apart from the generation counter.
import type { ListedFile } from "../thumbScheduler";
import type { FocusScore } from "../../../host/contract";
import { photosOf } from "../pairs";

export type FocusMap = ReadonlyMap<string, FocusScore>;

// Stop advances it; a run compares the number it started with.
let stopGeneration = 0;
export const focusStopGeneration = () => stopGeneration;
export const advanceFocusStop = () => ++stopGeneration;

// Files the focus check scores: every photo, not videos and sounds.
export const focusable = (f: ListedFile) => f.kind !== "video" && f.kind !== "audio";

// What a check can do on this machine: "frames" when no face engine runs,
// so a scored frame is all a check gives and counts as checked.
export type FocusReach = "faces" | "frames";

// A RAW file none of whose previews decodes is checked without a score:
// the check cannot do more for it, and the counts say so.
export const lacksPreview = (f: ListedFile, map: FocusMap) => map.get(f.file_path)?.no_preview === true;

export function isChecked(f: ListedFile, map: FocusMap, reach: FocusReach = "faces"): boolean {
  const s = map.get(f.file_path);
  if (s?.no_preview) return true;
  if (!s || s.frame_score === null) return false;
  return reach === "frames" || f.kind === "raw" || f.kind === "view" || s.face_scanned;
}

// Why a check gives frame scores only, from `face_engine_status`'s phase; null when faces are checked.
export function facesNotChecked(phase: string | null): string | null {
  if (phase === "loaded") return null;
  if (phase === "loading") return "Frame focus checked. Faces were not checked: the face models are still loading, so run Check focus again in a moment.";
  return "Frame focus checked. Faces were not checked: the face models are not installed (Settings › Vorlink Settings › Face engine).";
}

export function isSoft(status: string | null | undefined): boolean {
  return status === "flagged" || status === "soft";
}

export type FocusCounts = { listed: number; checked: number; remaining: number; soft: number; hidden: number; sharp: number; noPreview: number };

// Where one photo stands: a RAW+JPEG pair is one photo, judged by its JPEG
// (the file its tile shows), so a pair whose JPEG was checked is checked
// whatever its RAW gave. A photo without a readable preview is nowhere else.
export type PhotoFocus = "no_preview" | "hidden" | "soft" | "sharp" | "unchecked";
export function photoFocus(files: readonly ListedFile[], map: FocusMap, reach: FocusReach = "faces"): PhotoFocus | null {
  const shown = files.filter(focusable);
  const f = shown.find((x) => x.kind === "direct") ?? shown[0];
  if (!f) return null;
  const status = map.get(f.file_path)?.blur_status ?? null;
  if (lacksPreview(f, map)) return "no_preview";
  if (status === "hidden") return "hidden";
  if (isSoft(status)) return "soft";
  return isChecked(f, map, reach) ? "sharp" : "unchecked";
}

// The chips count photos, each in one place: Soft, Sharp, hidden, no
// preview or not checked yet.
export function focusCounts(files: readonly ListedFile[], map: FocusMap, reach: FocusReach = "faces"): FocusCounts {
  const c = { listed: 0, checked: 0, remaining: 0, soft: 0, hidden: 0, sharp: 0, noPreview: 0 };
  for (const photo of photosOf(files)) {
    const where = photoFocus(photo, map, reach);
    if (where === null) continue;
    c.listed++;
    if (where === "no_preview") c.noPreview++;
    if (where === "hidden") c.hidden++;
    if (where === "soft") c.soft++;
    if (where === "sharp") c.sharp++;
    const f = photo.find((x) => x.kind === "direct") ?? photo.find(focusable)!;
    if (where === "no_preview" || isChecked(f, map, reach)) c.checked++;
  }
  c.remaining = c.listed - c.checked;
  return c;
}

export function focusBadge(status: string | null | undefined): { text: string; title: string; label: string } | null {
  if (status === "flagged")
    return {
      text: "BLUR",
      title: "Flagged as blurred — review with the Blur filter, or press K (keep) / H (hide) in the cull view",
      label: "Flagged as blurred",
    };
  if (status === "soft")
    return {
      text: "SOFT",
      title: "Subject faces out of focus — review with the Blur filter, or press K (keep) / H (hide) in the cull view",
      label: "Subject faces out of focus",
    };
  return null;
}

export const photos = (n: number) => `photo${n === 1 ? "" : "s"}`;

// Why some photos have no focus score, or "" when all that were checked have one.
export function noPreviewText(n: number): string {
  if (n === 0) return "";
  const files = n === 1 ? "1 RAW file has" : `${n} RAW files have`;
  return `${files} no preview that can be read, so ${n === 1 ? "it was" : "they were"} checked without a focus score: look at ${n === 1 ? "it" : "them"} yourself.`;
}

export function idleLabel(c: FocusCounts): { text: string; title: string; disabled: boolean } {
  const noPreview = c.noPreview > 0 ? ` ${noPreviewText(c.noPreview)}` : "";
  if (c.remaining > 0)
    return {
      text: `Check focus · ${c.remaining} left`,
      title: `Check the ${c.remaining} ${photos(c.remaining)} not checked yet. Step 1 scores each whole frame for blur. Step 2 finds the faces and checks that they're sharp, which takes longer. It never names anyone. That's Vorlink.${noPreview}`,
      disabled: false,
    };
  if (c.listed > 0 && c.noPreview > 0)
    return { text: `Focus checked · ${c.noPreview} no preview`, title: `All photos in this folder are checked.${noPreview}`, disabled: true };
  if (c.listed > 0) return { text: "Focus checked", title: "All photos in this folder are checked", disabled: true };
  return { text: "Check focus", title: "No photos to check in this folder", disabled: true };
}

export function sharpChipTitle(c: FocusCounts): string {
  const tail = c.checked === 0 ? " Nothing checked yet." : c.remaining > 0 ? ` ${c.remaining} not checked yet.` : "";
  return `Show only photos the focus check has passed — nothing out of focus, no soft faces, no hidden.${tail} One click on, one click off.`;
}

// A switch read as on unless it is "false", "0" or "off".
export const switchOn = (v: string | null | undefined) => v !== "false" && v !== "0" && v !== "off";
