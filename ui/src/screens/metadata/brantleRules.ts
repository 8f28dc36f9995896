// Rules of the camera-serial set editor: step captions, the checks before a
// save, and which templates, folders and default point at a set.
import { COLUMNS, type Column, type MatchKey } from "./brantleEval";

export type DraftRow = { key_index: number; match_value: string } & Record<Column, string>;
export type Bindings = { templates: Record<string, number>; folders: Record<string, number>; fallback: number | null };

const CARD_FOLDER = "XMP-Tarnsvale:CardFolder";

export function stepCaption(k: MatchKey | undefined): string {
  if (!k) return "";
  if (k.label) return k.label;
  let base: string;
  if (k.source === "exif") {
    if (k.tag !== CARD_FOLDER) return k.tag || "EXIF tag";
    base = "Card folder";
  } else {
    base = k.source === "folder" ? "Folder name" : k.source === "original_filename" ? "Original filename" : "Filename";
  }
  return k.transform === "prefix" ? `${base} prefix` : k.transform === "contains" ? `${base} contains` : base;
}

// The first reason the set cannot be saved, or null.
export function validateSet(name: string, keys: readonly MatchKey[], rows: readonly DraftRow[]): string | null {
  if (!name.trim()) return "Give the Brantle set a name";
  if (keys.length === 0) return "Add at least one way to identify the photo";
  for (const [i, k] of keys.entries()) {
    if (k.fills.length === 0) return `Step ${i + 1} (${stepCaption(k)}) doesn't fill any column — tick at least one`;
  }
  for (const [i, k] of keys.entries()) {
    const seen = new Set<string>();
    for (const r of rows) {
      if (r.key_index !== i) continue;
      const v = r.match_value.trim();
      if (!v) continue;
      if (seen.has(v.toLowerCase())) return `"${v}" appears twice under ${stepCaption(k)} — match values must be unique within a step`;
      seen.add(v.toLowerCase());
    }
  }
  return null;
}

const setId = (v: unknown): number | null => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
  return Number.isInteger(n) && n > 0 ? n : null;
};

function parseObject(raw: string | null): Record<string, unknown> {
  try {
    const v: unknown = raw ? JSON.parse(raw) : null;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

// Only positive numbers count as set ids; unreadable settings bind nothing.
export function bindingsOf(templatesRaw: string | null, foldersRaw: string | null, defaultRaw: string | null): Bindings {
  const templates: Record<string, number> = {};
  for (const [name, t] of Object.entries(parseObject(templatesRaw))) {
    const id = t && typeof t === "object" ? setId((t as { brantleSetId?: unknown }).brantleSetId) : null;
    if (id !== null) templates[name] = id;
  }
  const folders: Record<string, number> = {};
  for (const [path, v] of Object.entries(parseObject(foldersRaw))) {
    const id = setId(v);
    if (id !== null) folders[path] = id;
  }
  return { templates, folders, fallback: setId(defaultRaw) };
}

// Column labels as stored: only the five column names with a non-blank text
// count, trimmed.
export function parseColumnLabels(json: string): Partial<Record<Column, string>> {
  const out: Partial<Record<Column, string>> = {};
  for (const [k, v] of Object.entries(parseObject(json))) {
    if (COLUMNS.includes(k as Column) && typeof v === "string" && v.trim()) out[k as Column] = v.trim();
  }
  return out;
}
