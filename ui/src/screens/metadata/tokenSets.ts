// The metadata screen's token side: token sets and favourites as stored in
// settings, the token list in its sections, and roster shortcodes, listed
// for clicking or typed between delimiters in a field.
import { HIDDEN_TOKENS, TOKEN_CATEGORY_TITLES } from "./tokenCatalog";
import type { TokenSet } from "./editorTools";
import type { TokenCatalogEntry } from "../../host/contract";

function parseList(raw: string | null): unknown[] {
  try {
    const v: unknown = raw ? JSON.parse(raw) : [];
    return Array.isArray(v) ? (v as unknown[]) : [];
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

// Entries without an id or a name are dropped.
export function parseTokenSets(raw: string | null): TokenSet[] {
  const out: TokenSet[] = [];
  for (const e of parseList(raw)) {
    if (!e || typeof e !== "object") continue;
    const s = e as Record<string, unknown>;
    const id = text(s.id);
    const name = text(s.name);
    if (!id || !name) continue;
    out.push({ id, name, text: text(s.text), placeholder: text(s.placeholder), fieldId: text(s.fieldId) || null });
  }
  return out;
}

// "ts_", the time in base 36, "_" and five random base-36 characters.
export function newTokenSetId(now: number = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `ts_${now.toString(36)}_${tail}`;
}

export function parseFavorites(raw: string | null): string[] {
  return [...new Set(parseList(raw).filter((v): v is string => typeof v === "string" && v !== ""))];
}

export const toggleFavorite = (favorites: readonly string[], name: string): string[] => (favorites.includes(name) ? favorites.filter((f) => f !== name) : [...favorites, name]);

export type TokenSection = { heading: string; tokens: TokenCatalogEntry[] };

// The catalog without its hidden tokens, narrowed by a search over name and
// label; favourites first, in the order they were chosen, then by category.
export function tokenSections(catalog: readonly TokenCatalogEntry[], favorites: readonly string[], search: string): TokenSection[] {
  const q = search.trim().toLowerCase();
  const shown = catalog.filter((t) => !HIDDEN_TOKENS.has(t.name) && (!q || t.name.toLowerCase().includes(q) || t.label.toLowerCase().includes(q)));
  const fav = new Set(favorites);
  const out: TokenSection[] = [];
  const favTokens = favorites.map((f) => shown.find((t) => t.name === f)).filter((t): t is TokenCatalogEntry => !!t);
  if (favTokens.length) out.push({ heading: "Favorites", tokens: favTokens });
  for (const [cat, heading] of TOKEN_CATEGORY_TITLES) {
    const tokens = shown.filter((t) => t.category === cat && !fav.has(t.name));
    if (tokens.length) out.push({ heading, tokens });
  }
  return out;
}

// The delimiter of typed codes: the setting when it is one character, else a backslash.
export const shortcodeDelimiter = (setting: string | null): string => (setting !== null && [...setting].length === 1 ? setting : "\\");

// One roster code with its columns B to F as the roster lays them out.
export type ShortcodeRow = { code: string; name: string; cells: string[] };

export function filterShortcodes(rows: readonly ShortcodeRow[], query: string): ShortcodeRow[] {
  const q = query.trim().toLowerCase();
  return q ? rows.filter((r) => r.code.toLowerCase().includes(q) || r.name.toLowerCase().includes(q)) : [...rows];
}

// The text a code inserts: the chosen column (0 = B), else the first column.
export const shortcodeText = (row: ShortcodeRow, column: number): string => row.cells[column] || row.cells[0] || "";

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// A code typed between two delimiters is replaced by its text; unknown codes
// stay as typed. Answers the new value and caret, or null when nothing changed.
export function expandTypedShortcode(value: string, delimiter: string, lookup: (code: string) => string | null): { value: string; caret: number } | null {
  const d = escape(delimiter);
  const re = new RegExp(`${d}([^${d}\\s]+)${d}`, "g");
  for (const m of value.matchAll(re)) {
    const hit = lookup(m[1].toLowerCase());
    if (hit === null) continue;
    const caret = m.index + hit.length;
    return { value: value.slice(0, m.index) + hit + value.slice(m.index + m[0].length), caret };
  }
  return null;
}
