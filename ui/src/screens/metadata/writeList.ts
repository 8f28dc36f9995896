// What the metadata screen writes into a photo: the ticked fields resolved
// against the photo's own facts, merged with its current values where the
// field appends, as the list of tags sent to the back end.
import { LIST_FIELDS, resolvePhotoTokens, type Context } from "./captionComposer";
import { FIELDS, MULTIPLE } from "./fieldCatalog";
import { PHOTO_SIDE_TOKENS } from "./tokenCatalog";
import type { ApplyFieldInput } from "../../host/contract";

export type Mode = "append" | "replace";
export type EditorState = {
  values: Record<string, string>;
  apply: Record<string, boolean>;
  mode: Record<string, Mode>;
  brantleSetId: number | null;
};

export function emptyState(): EditorState {
  return { values: {}, apply: {}, mode: {}, brantleSetId: null };
}

const TOKEN = /\{([a-z0-9_:|]+)\}/g;

export function tokensIn(value: string): string[] {
  return [...value.matchAll(TOKEN)].map((m) => m[1]);
}

// An alternation is per-photo when every name in it is.
const perPhotoToken = (name: string) => name.split("|").every((n) => PHOTO_SIDE_TOKENS.has(n));

export const hasPerPhotoToken = (value: string) => tokensIn(value).some(perPhotoToken);
export const hasPersonToken = (value: string) => tokensIn(value).some((t) => !perPhotoToken(t));

// A mode matters only for a list-merge field or a field holding a person token.
export function isTokenField(id: string, value: string): boolean {
  return LIST_FIELDS.has(id) || hasPersonToken(value);
}

export function effectiveMode(state: EditorState, id: string): Mode {
  if (!isTokenField(id, state.values[id] ?? "")) return "replace";
  return state.mode[id] ?? "append";
}

// The fields the apply writes: ticked, and not standing for mixed values.
export function writtenFields(state: EditorState): string[] {
  return FIELDS.filter((d) => state.apply[d.id] && (state.values[d.id] ?? "") !== MULTIPLE).map((d) => d.id);
}

function mergeLists(current: string, added: string): string {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const item of [...current.split(","), ...added.split(",")]) {
    const t = item.trim();
    if (!t || seen.has(t.toLowerCase())) continue;
    seen.add(t.toLowerCase());
    out.push(t);
  }
  return out.join(", ");
}

// Without a photo context every token resolves to nothing.
function resolveValue(id: string, value: string, photo: Context | null): string {
  if (tokensIn(value).length === 0) return value;
  return resolvePhotoTokens(id, value, photo ?? {});
}

export function buildWriteList(state: EditorState, photo: Context | null = null, current: Record<string, string> | null = null): ApplyFieldInput[] {
  const order: string[] = [];
  const plain = new Map<string, { value: string; list: boolean }>();
  const slots = new Map<string, string[]>();
  for (const id of writtenFields(state)) {
    const def = FIELDS.find((d) => d.id === id)!;
    let value = resolveValue(id, state.values[id] ?? "", photo);
    if ((def.exif || id === "pm_tag") && value.trim() === "") continue;
    if (current && effectiveMode(state, id) === "append") {
      const now = current[id] ?? "";
      if (LIST_FIELDS.has(id)) value = mergeLists(now, value);
      else if (value.trim() === "") value = now;
    }
    if (!order.includes(def.tag)) order.push(def.tag);
    if (def.slot) {
      const s = slots.get(def.tag) ?? ["", "", ""];
      s[def.slot - 1] = value;
      slots.set(def.tag, s);
    } else {
      plain.set(def.tag, { value, list: def.kind === "list" });
    }
  }
  return order.map((tag) => {
    const s = slots.get(tag);
    if (s) return { tag, value: s.map((v) => v.trim()).filter(Boolean).join(", "), list: true };
    const p = plain.get(tag)!;
    return { tag, value: p.value, list: p.list };
  });
}

// A photo's list after the per-photo pass: a field whose per-photo token came
// out blank is dropped, so a missing fact never clears what the photo holds.
export function photoWriteList(state: EditorState, photo: Context, current: Record<string, string>): ApplyFieldInput[] {
  const list = buildWriteList(state, photo, current);
  const guarded = new Set<string>();
  for (const id of writtenFields(state)) {
    if (hasPerPhotoToken(state.values[id] ?? "")) guarded.add(FIELDS.find((d) => d.id === id)!.tag);
  }
  return list.filter((f) => !(guarded.has(f.tag) && f.value.trim() === ""));
}

// Whether the apply has to read every photo first, and the person-token
// fields it records as the folders' template.
export function applyPlan(state: EditorState): { perPhoto: boolean; folderTemplate: Record<string, string> } {
  let perPhoto = false;
  const folderTemplate: Record<string, string> = {};
  for (const id of writtenFields(state)) {
    const v = state.values[id] ?? "";
    if (hasPerPhotoToken(v) || effectiveMode(state, id) === "append") perPhoto = true;
    if (hasPersonToken(v)) folderTemplate[id] = v;
  }
  return { perPhoto, folderTemplate };
}
