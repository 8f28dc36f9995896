// What an ingest binds to the folders it fills: the metadata template's
// fields (stamped while copying when none needs the photo, else written per
// photo afterwards), the person-token fields kept as the folder's template,
// and the first landing of each folder, when the Vorlink scope, the roster
// and the camera-serial set are bound to it.
import type { FolderSelection } from "../process/rules";
import { photoContext } from "../metadata/captionComposer";
import type { NamedTemplate } from "../metadata/templateRules";
import { buildWriteList, hasPerPhotoToken, hasPersonToken, writtenFields, type EditorState } from "../metadata/writeList";
import type { ApplyFieldInput } from "../../host/contract";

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

const nonBlank = (o: unknown): Record<string, string> =>
  o && typeof o === "object" && !Array.isArray(o) ? Object.fromEntries(Object.entries(o).filter((e): e is [string, string] => typeof e[1] === "string" && e[1].trim() !== "")) : {};

// What the chosen template is laid over: the default fields, then the
// destination folder's own entry (its non-blank values); an unreadable
// folder map adds nothing.
export function stampBase(defaults: Record<string, string>, folderTemplatesRaw: string | null, dest: string): Record<string, string> {
  let entry: unknown = null;
  try {
    const all: unknown = folderTemplatesRaw ? JSON.parse(folderTemplatesRaw) : null;
    if (all && typeof all === "object" && !Array.isArray(all)) entry = (all as Record<string, unknown>)[dest];
  } catch {
    // unreadable folder templates: the defaults alone
  }
  return { ...nonBlank(defaults), ...nonBlank(entry) };
}

// `base` (field id to template text) gives the fields the template leaves
// unset or blank; the template's own applied values win.
export function templatePlan(template: NamedTemplate | undefined | null, base: Record<string, string> = {}): TemplatePlan {
  if (!template) return NO_TEMPLATE;
  const values: Record<string, string> = { ...nonBlank(base) };
  const chosen = writtenFields({ ...template, brantleSetId: template.brantleSetId ?? null });
  for (const id of chosen) if ((template.values[id] ?? "").trim() !== "") values[id] = template.values[id];
  const candidates = Object.fromEntries(Object.keys(values).map((id) => [id, true]));
  const apply: Record<string, boolean> = {};
  const folderTemplate: Record<string, string> = {};
  let perPhoto = false;
  for (const id of writtenFields({ values, apply: candidates, mode: {}, brantleSetId: null })) {
    const v = values[id];
    // A person token names someone tagged later, not at the card.
    if (hasPersonToken(v)) {
      folderTemplate[id] = v;
      continue;
    }
    if (hasPerPhotoToken(v)) perPhoto = true;
    apply[id] = true;
  }
  const state: EditorState = { values, apply, mode: template.mode ?? {}, brantleSetId: template.brantleSetId ?? null };
  const staticFields = perPhoto ? [] : buildWriteList(state).filter((f) => f.value.trim() !== "");
  return { state: Object.keys(apply).length > 0 ? state : null, perPhoto, staticFields, folderTemplate };
}

// The folder's stored entry with the run's person-token fields laid over it,
// so an ingest into a folder keeps what was set there before.
export function seedFolderTemplates(raw: string | null, folders: readonly string[], fields: Record<string, string>): Record<string, unknown> {
  const all = bindFolders(raw, [], 0);
  for (const f of folders) {
    const own = all[f];
    all[f] = { ...(own && typeof own === "object" && !Array.isArray(own) ? own : {}), ...fields };
  }
  return all;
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

// The Vorlink scope an ingest gives the folders it fills.
export type VorlinkScope = { orgId: number; categoryId: number | null; subcategoryIds: number[]; label: string };

export const scopeKey = (s: Pick<VorlinkScope, "orgId" | "categoryId" | "subcategoryIds">) => `${s.orgId}:${s.categoryId ?? ""}:${s.subcategoryIds.join(",")}`;

type Named = { id: number; name: string };
type Sub = { id: number; category_id: number; name: string; display_name: string | null };

// The scopes to choose from, by organization, category and team: a category
// with teams stands for all of them, one without teams for itself.
export function scopeChoices(orgs: readonly Named[], categories: ReadonlyMap<number, readonly Named[]>, subs: ReadonlyMap<number, readonly Sub[]>): VorlinkScope[] {
  const byName = (a: Named, b: Named) => a.name.localeCompare(b.name);
  const out: VorlinkScope[] = [];
  for (const org of [...orgs].sort(byName)) {
    const orgSubs = subs.get(org.id) ?? [];
    for (const cat of [...(categories.get(org.id) ?? [])].sort(byName)) {
      const teams = orgSubs.filter((s) => s.category_id === cat.id).sort((a, b) => a.name.localeCompare(b.name));
      const label = `${org.name} › ${cat.name}`;
      out.push(teams.length > 0 ? { orgId: org.id, categoryId: null, subcategoryIds: teams.map((t) => t.id), label } : { orgId: org.id, categoryId: cat.id, subcategoryIds: [], label });
      for (const t of teams) out.push({ orgId: org.id, categoryId: null, subcategoryIds: [t.id], label: `${label} › ${t.display_name || t.name}` });
    }
  }
  return out;
}

// The folder's matching selection for the scope; the team slots, code sets
// and confidence a folder already had are kept.
export function scopeSelection(scope: VorlinkScope, existing: FolderSelection | null): FolderSelection {
  return {
    orgId: scope.orgId,
    categoryId: scope.categoryId ?? "",
    subcategoryIds: [...scope.subcategoryIds],
    cascade: false,
    teamSlots: existing?.teamSlots ?? [null, null, null, null],
    codeSetIds: existing?.codeSetIds ?? null,
    confidence: existing?.confidence ?? null,
  };
}

// A stored profile's scope, when it is one.
export function readScope(v: unknown): VorlinkScope | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.orgId !== "number") return null;
  const subcategoryIds = Array.isArray(o.subcategoryIds) ? o.subcategoryIds.filter((x): x is number => typeof x === "number") : [];
  const categoryId = typeof o.categoryId === "number" ? o.categoryId : null;
  if (categoryId === null && subcategoryIds.length === 0) return null;
  return { orgId: o.orgId, categoryId, subcategoryIds, label: typeof o.label === "string" ? o.label : "" };
}
