// Named templates of the metadata screen: reading the stored object, renames
// and deletes with their refusals, the ingest profiles that follow a rename,
// and the texts of sharing one with the team.
import type { Mode } from "./writeList";

// The team marker of a shared template: its item key, version and lock.
export type TeamInfo = { item_key: string; version: number; locked?: boolean };
export type NamedTemplate = {
  values: Record<string, string>;
  apply: Record<string, boolean>;
  mode: Record<string, Mode>;
  brantleSetId: number | null;
  team?: TeamInfo;
};
export type Templates = Record<string, NamedTemplate>;

export const DEFAULT_TEMPLATE = "Default";

const emptyTemplate = (): NamedTemplate => ({ values: {}, apply: {}, mode: {}, brantleSetId: null });
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function strings(v: unknown): Record<string, string> {
  return isObject(v) ? Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string")) : {};
}

function team(v: unknown): TeamInfo | undefined {
  if (!isObject(v)) return undefined;
  // Markers written before the key took its stored name read as well.
  const key = typeof v.item_key === "string" ? v.item_key : typeof v.itemKey === "string" ? v.itemKey : "";
  if (!key) return undefined;
  const version = typeof v.version === "number" && Number.isFinite(v.version) ? v.version : 0;
  return { item_key: key, version, ...(v.locked === true ? { locked: true } : {}) };
}

// The stored templates; what cannot be read reads as empty, and "Default"
// is always there, first when it was missing.
// Whether the stored setting itself holds the template (parseTemplates adds
// "Default" when it does not).
export function isStoredTemplate(raw: string | null, name: string): boolean {
  try {
    const parsed: unknown = raw ? JSON.parse(raw) : null;
    return isObject(parsed) && isObject(parsed[name]);
  } catch {
    // text that does not parse reads as the fallback
    return false;
  }
}

export function parseTemplates(raw: string | null): Templates {
  let parsed: unknown;
  try {
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    // text that does not parse reads as the fallback
    parsed = null;
  }
  const out = Object.create(null) as Templates;
  if (!isObject(parsed) || !(DEFAULT_TEMPLATE in parsed)) out[DEFAULT_TEMPLATE] = emptyTemplate();
  if (!isObject(parsed)) return out;
  for (const [name, t] of Object.entries(parsed)) {
    if (name === "__proto__") continue;
    if (!isObject(t)) {
      out[name] = emptyTemplate();
      continue;
    }
    const apply = isObject(t.apply) ? Object.fromEntries(Object.entries(t.apply).filter((e): e is [string, boolean] => typeof e[1] === "boolean")) : {};
    const mode = Object.fromEntries(Object.entries(strings(t.mode)).filter((e): e is [string, Mode] => e[1] === "append" || e[1] === "replace"));
    const id = t.brantleSetId;
    const tm = team(t.team);
    out[name] = { values: strings(t.values), apply, mode, brantleSetId: typeof id === "number" && Number.isInteger(id) && id > 0 ? id : null, ...(tm ? { team: tm } : {}) };
  }
  return out;
}

export const isLocked = (t: NamedTemplate | undefined) => t?.team?.locked === true;

export type RenameOutcome = { error: string } | { unchanged: true } | { templates: Templates; name: string };

// A rename keeps the templates' order; the new name is trimmed.
export function renameTemplate(all: Templates, from: string, to: string): RenameOutcome {
  if (from === DEFAULT_TEMPLATE) return { error: "The Default template can't be renamed" };
  if (isLocked(all[from])) return { error: "Locked by your team" };
  const name = to.trim();
  if (!name) return { error: "Enter a name" };
  if (name === from) return { unchanged: true };
  if (name in all) return { error: `"${name}" already exists` };
  const templates: Templates = {};
  for (const [n, t] of Object.entries(all)) templates[n === from ? name : n] = t;
  return { templates, name };
}

// The ingest profiles with every `templateName` of `from` set to `to`, as
// text to store, or null when no profile named it (or the setting is unreadable).
export function renameInProfiles(raw: string | null, from: string, to: string): string | null {
  let parsed: unknown;
  try {
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
  if (!isObject(parsed)) return null;
  let changed = false;
  const out: Record<string, unknown> = {};
  for (const [name, p] of Object.entries(parsed)) {
    if (isObject(p) && p.templateName === from) {
      out[name] = { ...p, templateName: to };
      changed = true;
    } else {
      out[name] = p;
    }
  }
  return changed ? JSON.stringify(out) : null;
}

export type DeleteOutcome = { error: string } | { templates: Templates; toast: string };

export function deleteTemplates(all: Templates, names: readonly string[]): DeleteOutcome {
  const chosen = [...new Set(names)].filter((n) => n in all);
  if (chosen.length === 0) return { error: "Choose a template to delete" };
  const locked = chosen.filter((n) => isLocked(all[n]));
  if (locked.length === 1) return { error: `"${locked[0]}" is locked by your team` };
  if (locked.length > 1) return { error: `${locked.length} of those are locked by your team` };
  if (chosen.includes(DEFAULT_TEMPLATE)) return { error: "Can't delete the Default template" };
  const templates = Object.fromEntries(Object.entries(all).filter(([n]) => !chosen.includes(n)));
  return { templates, toast: chosen.length === 1 ? `Deleted "${chosen[0]}"` : `Deleted ${chosen.length} templates` };
}

export const shareToast = (name: string, version: number) => (version === 1 ? `"${name}" shared with the team.` : `"${name}": team copy updated (v${version}).`);
