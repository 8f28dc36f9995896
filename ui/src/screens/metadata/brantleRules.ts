// Rules of the camera-serial set editor: step captions, the checks before a
// save, the rows a save sends, which templates, folders and default point at
// a set, and its column labels on the token buttons.
import { COLUMNS, type Column, type MatchKey } from "./brantleEval";
import type { BrantleSetRowInput } from "../../host/contract";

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

// The rows a save sends: those with a match value, in screen order (step by
// step, each step's rows as listed), numbered in that order. A column past
// the column count, or empty, is sent as null.
export function rowsToSave(rows: readonly DraftRow[], columnCount: number): BrantleSetRowInput[] {
  return rows
    .filter((r) => r.match_value.trim())
    .sort((a, b) => a.key_index - b.key_index)
    .map((r, i) => {
      const cols = Object.fromEntries(COLUMNS.map((c, ci) => [c, ci + 2 <= columnCount && r[c].trim() ? r[c] : null])) as Record<Column, string | null>;
      return { key_index: r.key_index, match_value: r.match_value.trim(), ...cols, sort_index: i };
    });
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
    // text that does not parse reads as the fallback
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

// The token list with a set's column labels on {brantle_b} … {brantle_f};
// columns without a label keep the catalog's wording.
export function labelBrantleTokens<T extends { name: string; label: string }>(tokens: readonly T[], labels: Partial<Record<Column, string>>): T[] {
  return tokens.map((t) => {
    const column = COLUMNS.find((c) => t.name === `brantle_${c.slice(4)}`);
    const label = column && labels[column];
    return label ? { ...t, label: `${label} (column ${column.slice(4).toUpperCase()})` } : t;
  });
}
