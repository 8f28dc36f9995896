// Editing helpers of the metadata screen: token insertion at the cursor, and
// the mapping between the field catalogue and XMP files.
import { FIELDS, MULTIPLE, currentValues } from "./fieldCatalog";
import type { EditorState } from "./writeList";
import type { ApplyFieldInput, FileTags } from "../../host/contract";

const TOKEN = /\{[a-z0-9_:|]+\}/g;

// Inserts `text` over the selection [start, end); an edge inside a token
// takes in the whole token, and a field of mixed values is replaced whole.
export function insertToken(value: string, start: number, end: number, text: string): { value: string; caret: number } {
  if (value === MULTIPLE) return { value: text, caret: text.length };
  let [a, b] = [Math.min(start, end), Math.max(start, end)];
  for (const m of value.matchAll(TOKEN)) {
    const s = m.index;
    const e = s + m[0].length;
    if (a > s && a < e) a = s;
    if (b > s && b < e) b = e;
  }
  return { value: value.slice(0, a) + text + value.slice(b), caret: a + text.length };
}

const blank = (v: string | undefined) => v === undefined || v.trim() === "" || v.trim() === "Unknown ()";

const LATE_SOURCES: [string, string[]][] = [
  ["caption_writer", ["XMP-photoshop:CaptionWriter"]],
  ["persons", ["XMP-MicrosoftPhoto:LastKeywordXMP", "Personality"]],
  ["description", ["IPTC:Caption-Abstract"]],
  ["creator_job_title", ["XMP-photoshop:AuthorsPosition"]],
];

// Field values of an XMP file's tags, by the written tag, else the fallback.
export function fieldsFromXmp(tags: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const d of FIELDS) {
    let v = d.tag in tags ? tags[d.tag] : d.fallback && d.fallback in tags ? tags[d.fallback] : undefined;
    if (v === undefined) continue;
    if (d.slot) v = v.split(",").map((s) => s.trim())[d.slot - 1] ?? "";
    if (v.trim() === "Unknown ()") v = "";
    out[d.id] = v;
  }
  for (const [id, sources] of LATE_SOURCES) {
    if (!blank(out[id])) continue;
    const found = sources.map((s) => tags[s]).find((v) => !blank(v));
    if (found !== undefined) out[id] = found;
  }
  return out;
}

// The ticked fields as typed, tokens unresolved; the supplemental categories
// keep all three slots, empty ones included.
export function exportFields(state: EditorState): ApplyFieldInput[] {
  const out: ApplyFieldInput[] = [];
  const slots = new Map<string, string[]>();
  for (const d of FIELDS) {
    const v = state.values[d.id] ?? "";
    if (!state.apply[d.id] || v === MULTIPLE) continue;
    if (d.slot) {
      let s = slots.get(d.tag);
      if (!s) {
        s = ["", "", ""];
        slots.set(d.tag, s);
        out.push({ tag: d.tag, value: "", list: true });
      }
      s[d.slot - 1] = v;
      continue;
    }
    out.push({ tag: d.tag, value: v, list: d.kind === "list" });
  }
  return out.map((f) => (slots.has(f.tag) ? { ...f, value: slots.get(f.tag)!.join(", ") } : f));
}

export type TokenSet = { id: string; name: string; text: string; placeholder: string; fieldId?: string | null };

// Fills the person fields from the default template and the token sets: a
// placeholder gives way to its set's text, an empty field takes its
// template, and a field without {person_name} gets it appended.
export function personDefaults(
  values: Record<string, string>,
  template: Record<string, string>,
  tokenSets: readonly TokenSet[],
): { values: Record<string, string>; changed: string[] } | { error: string } {
  const sets = tokenSets.filter((s) => s.placeholder && s.text);
  if (Object.keys(template).length === 0 && sets.length === 0) return { error: "Default XMP template is empty — set it up from Settings → Vorlink Metadata" };
  const out = { ...values };
  const changed = new Set<string>();
  for (const s of sets) {
    for (const id of Object.keys(out)) {
      if (s.fieldId && s.fieldId !== id) continue;
      const next = out[id].split(s.placeholder).join(s.text);
      if (next !== out[id]) {
        out[id] = next;
        changed.add(id);
      }
    }
  }
  for (const [id, t] of Object.entries(template)) {
    const v = out[id] ?? "";
    if (v.trim() === "") {
      out[id] = t;
      changed.add(id);
    } else if (!v.includes("{person_name}") && t.includes("{person_name}")) {
      out[id] = `${v.replace(/,\s*$/, "")}, {person_name}`;
      changed.add(id);
    }
  }
  return { values: out, changed: [...changed] };
}

export const HANDOFF_MS = 60_000;
export type HandOff = { kind: "folder"; folder: string; template: Record<string, string> } | { kind: "default"; template: Record<string, string> };

// A hand-off from another screen, honoured only within a minute of writing.
export function readHandOff(kind: HandOff["kind"], raw: string | null, now: number): HandOff | null {
  if (!raw) return null;
  let v: { ts?: unknown; folder?: unknown; template?: unknown };
  try {
    v = JSON.parse(raw) as typeof v;
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
  if (typeof v.ts !== "number" || now - v.ts > HANDOFF_MS || now < v.ts - HANDOFF_MS) return null;
  const template = v.template && typeof v.template === "object" && !Array.isArray(v.template) ? Object.fromEntries(Object.entries(v.template).filter((e): e is [string, string] => typeof e[1] === "string")) : {};
  if (kind === "default") return { kind, template };
  return typeof v.folder === "string" && v.folder ? { kind, folder: v.folder, template } : null;
}

// The ticked fields with a value, as typed: what a folder or default template keeps.
export function templateSelection(state: EditorState): Record<string, string> {
  return Object.fromEntries(FIELDS.filter((d) => state.apply[d.id] && (state.values[d.id] ?? "").trim() !== "").map((d) => [d.id, state.values[d.id]]));
}

// What the selected photos hold in each field (rows of `metadata_read_for_photos`
// over the catalogue's tags): the shared value, or MULTIPLE where they differ.
export function photoFieldValues(rows: readonly FileTags[]): Record<string, string> {
  const out: Record<string, string> = {};
  rows.forEach((row, i) => {
    const values = currentValues(row.tags);
    for (const d of FIELDS) {
      const v = values[d.id] ?? "";
      if (i === 0) out[d.id] = v;
      else if (out[d.id] !== v) out[d.id] = MULTIPLE;
    }
  });
  return out;
}

// The editor shows the photos' own values in every field that is not ticked;
// a ticked field keeps what the user set to write.
export function withPhotoValues(state: EditorState, photo: Record<string, string>): EditorState {
  const values = { ...state.values };
  for (const [id, v] of Object.entries(photo)) if (!state.apply[id]) values[id] = v;
  return { ...state, values };
}
