// The setting `metadata_templates` as the team library reads and writes it:
// template name to the saved template, in order. Names may come from the
// team's bundle, so they are held in a Map and "__proto__" is never stored.
import { callCommand } from "../../host/callCommand";
import { isObject, safeKey } from "./teamItems";

export const TEMPLATES_KEY = "metadata_templates";

export function parseTemplatesMap(raw: string | null | undefined): Map<string, unknown> {
  const out = new Map<string, unknown>();
  let parsed: unknown;
  try {
    parsed = raw ? JSON.parse(raw) : null;
  } catch {
    // text that does not parse reads as the fallback
    return out;
  }
  if (!isObject(parsed)) return out;
  for (const [name, t] of Object.entries(parsed)) if (safeKey(name)) out.set(name, t);
  return out;
}

export function serializeTemplatesMap(templates: Map<string, unknown>): string {
  const out = Object.create(null) as Record<string, unknown>;
  for (const [name, t] of templates) if (safeKey(name)) out[name] = t;
  return JSON.stringify(out);
}

export async function readTemplatesMap(): Promise<Map<string, unknown>> {
  return parseTemplatesMap(await callCommand("settings_get", { key: TEMPLATES_KEY }));
}

export async function writeTemplatesMap(templates: Map<string, unknown>): Promise<void> {
  await callCommand("settings_set", { key: TEMPLATES_KEY, value: serializeTemplatesMap(templates) });
}
