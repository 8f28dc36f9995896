// Evaluation of a camera-serial set against one photo: each step derives a
// text from the photo, finds its row, and fills the columns it may fill that
// no earlier step filled.
import type { BrantleColumnLabels, BrantleMatchKey } from "../../host/contract";

export type Column = keyof BrantleColumnLabels;
export const COLUMNS: readonly Column[] = ["col_b", "col_c", "col_d", "col_e", "col_f"];
export type Source = BrantleMatchKey["source"];
export type Transform = BrantleMatchKey["transform"];
// A step of a set's match, as described (its fills among the five columns).
export type MatchKey = BrantleMatchKey;
export type SetRow = { key_index: number; match_value: string } & Partial<Record<Column, string | null>>;

export type StepOutcome = { text: string; matched: boolean; row: Partial<Record<Column, string>>; filled: Column[] };
export type Evaluation = { columns: Record<Column, string>; steps: StepOutcome[]; matched: boolean };

const SOURCES = new Set<string>(["exif", "folder", "filename", "original_filename"]);

// The stored keys as the reader keeps them: unknown sources, "exif" without
// a tag and unknown column names are left out.
export function parseMatchKeys(json: string): MatchKey[] {
  let raw: unknown;
  try {
    raw = JSON.parse(json);
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const out: MatchKey[] = [];
  for (const e of raw as unknown[]) {
    if (!e || typeof e !== "object") continue;
    const k = e as Record<string, unknown>;
    if (typeof k.source !== "string" || !SOURCES.has(k.source)) continue;
    const tag = typeof k.tag === "string" ? k.tag.trim() : "";
    if (k.source === "exif" && !tag) continue;
    const transform: Transform = k.transform === "prefix" || k.transform === "contains" ? k.transform : "exact";
    const fills = Array.isArray(k.fills) ? (k.fills as unknown[]).filter((c): c is Column => COLUMNS.includes(c as Column)) : [];
    const source = k.source as Source;
    const rest = { transform, fills, ...(typeof k.label === "string" ? { label: k.label } : {}) };
    out.push(source === "exif" ? { source, tag, ...rest } : { source, ...rest });
  }
  return out;
}

const withoutExtension = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

function stepText(key: MatchKey, path: string, tags: Record<string, string>): string {
  const parts = path.split(/[\\/]/);
  const raw =
    key.source === "exif"
      ? (tags[key.tag ?? ""] ?? "")
      : key.source === "folder"
        ? parts.length > 1
          ? parts[parts.length - 2]
          : ""
        : key.source === "filename"
          ? withoutExtension(parts[parts.length - 1] ?? "")
          : withoutExtension(tags["XMP-xmpMM:PreservedFileName"] ?? "");
  let text = raw.trim();
  if (key.transform === "prefix") text = /^[^\s_]*/.exec(text)?.[0] ?? "";
  return text;
}

export function evaluateSet(keys: readonly MatchKey[], rows: readonly SetRow[], path: string, tags: Record<string, string>): Evaluation {
  const index = new Map<number, Map<string, SetRow>>();
  for (const r of rows) {
    const v = r.match_value.trim().toLowerCase();
    if (!v) continue;
    const byValue = index.get(r.key_index) ?? new Map<string, SetRow>();
    if (!byValue.has(v)) byValue.set(v, r);
    index.set(r.key_index, byValue);
  }
  const columns: Record<Column, string> = { col_b: "", col_c: "", col_d: "", col_e: "", col_f: "" };
  const steps: StepOutcome[] = [];
  keys.forEach((key, i) => {
    const text = stepText(key, path, tags);
    const byValue = index.get(i);
    let row: SetRow | undefined;
    if (text && byValue) {
      const lower = text.toLowerCase();
      if (key.transform === "contains") {
        let best = "";
        for (const [v, r] of byValue) {
          if (v.length > best.length && lower.includes(v)) {
            best = v;
            row = r;
          }
        }
      } else {
        row = byValue.get(lower);
      }
    }
    const values: Partial<Record<Column, string>> = {};
    const filled: Column[] = [];
    if (row) {
      for (const c of COLUMNS) {
        const v = (row[c] ?? "").trim();
        if (v) values[c] = v;
      }
      for (const c of key.fills) {
        if (values[c] && !columns[c]) {
          columns[c] = values[c];
          filled.push(c);
        }
      }
    }
    steps.push({ text, matched: row !== undefined, row: values, filled });
  });
  return { columns, steps, matched: steps.some((s) => s.matched) };
}

// The {brantle_b} … {brantle_f} tokens of an evaluation.
export function brantleTokens(e: Evaluation): Record<string, string> {
  const out: Record<string, string> = {};
  for (const c of COLUMNS) out[`brantle_${c.slice(4)}`] = e.columns[c];
  return out;
}
