// What an ingest binds to the folders it fills: the metadata template's
// fields (stamped while copying when none needs the photo, else written per
// photo afterwards), the person-token fields kept as the folder's template,
// and the first landing of each folder, when the roster and camera-serial
// set are bound to it.
import type { ApplyFieldInput } from "../../host/metadataCommands";
import { photoContext } from "../metadata/captionComposer";
import type { NamedTemplate } from "../metadata/templateRules";
import { buildWriteList, hasPerPhotoToken, hasPersonToken, writtenFields, type EditorState } from "../metadata/writeList";

export type TemplatePlan = {
  // Fields written into every photo; empty without a template.
  state: EditorState | null;
  // Whether a field needs the photo's own facts, which turns stamping while copying off.
  perPhoto: boolean;
  // The static fields, ready for stamping while copying.
  staticFields: ApplyFieldInput[];
  // Person-token fields, kept as the folder's template for tagging later.
  folderTemplate: Record<string, string>;
};

export const NO_TEMPLATE: TemplatePlan = { state: null, perPhoto: false, staticFields: [], folderTemplate: {} };

export function templatePlan(template: NamedTemplate | undefined | null): TemplatePlan {
  if (!template) return NO_TEMPLATE;
  const apply: Record<string, boolean> = {};
  const folderTemplate: Record<string, string> = {};
  let perPhoto = false;
  for (const id of writtenFields({ ...template, brantleSetId: template.brantleSetId ?? null })) {
    const v = template.values[id] ?? "";
    // A person token names someone tagged later, not at the card.
    if (hasPersonToken(v)) {
      folderTemplate[id] = v;
      continue;
    }
    if (hasPerPhotoToken(v)) perPhoto = true;
    apply[id] = true;
  }
  const state: EditorState = { values: template.values, apply, mode: {}, brantleSetId: template.brantleSetId ?? null };
  const staticFields = perPhoto ? [] : buildWriteList(state).filter((f) => f.value.trim() !== "");
  return { state: Object.keys(apply).length > 0 ? state : null, perPhoto, staticFields, folderTemplate };
}

// "YYYY:MM:DD HH:MM:SS" of a capture time in seconds, read as camera time.
export function exifTime(captureAt: number | null): string | null {
  if (captureAt === null) return null;
  const d = new Date(captureAt * 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}:${two(d.getUTCMonth() + 1)}:${two(d.getUTCDate())} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
}

// The template's fields resolved for one landed photo; a per-photo field
// that comes out blank is left out, so a missing fact clears nothing.
export function photoFields(plan: TemplatePlan, landedPath: string, source: { capture_at: number | null; modified_at: number | null }): ApplyFieldInput[] {
  if (!plan.state) return [];
  if (!plan.perPhoto) return plan.staticFields;
  const ctx = photoContext({ filePath: landedPath, captureTime: exifTime(source.capture_at), modifiedAt: source.modified_at });
  return buildWriteList(plan.state, ctx).filter((f) => f.value.trim() !== "");
}

// Folders met for the first time in this run, in the order they landed.
export class FirstLandings {
  private seen = new Set<string>();
  take(folders: Iterable<string>): string[] {
    const fresh: string[] = [];
    for (const f of folders) {
      if (this.seen.has(f)) continue;
      this.seen.add(f);
      fresh.push(f);
    }
    return fresh;
  }
}

// The folder-to-set map with `folders` bound to `setId`; an unreadable
// stored value is refused rather than written over.
export function bindFolders(raw: string | null, folders: readonly string[], setId: number): Record<string, unknown> {
  const all: unknown = raw ? JSON.parse(raw) : {};
  if (!all || typeof all !== "object" || Array.isArray(all)) throw new Error("the stored folder bindings are not a JSON object");
  return { ...(all as Record<string, unknown>), ...Object.fromEntries(folders.map((f) => [f, setId])) };
}
