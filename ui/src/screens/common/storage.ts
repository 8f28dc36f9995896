// The browser-storage preferences of the people and jobs screens.

export const SELECTED_ORG_KEY = "tvl-local.selected-org-id";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    // storage unavailable: the default
    return null;
  }
}

export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // storage unavailable: the choice lasts for this visit only
  }
}

export function readStoredId(key: string): number | null {
  const raw = readStored(key);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isInteger(n) ? n : null;
}

// The photos selected in Browse, in grid order, as it last stored them.
export const BROWSE_SELECTION_KEY = "tvl-local.browse.currentSelection";

// A stored JSON list of texts; anything else reads as empty.
export function readStoredList(key: string): string[] {
  try {
    const v: unknown = JSON.parse(readStored(key) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
}
