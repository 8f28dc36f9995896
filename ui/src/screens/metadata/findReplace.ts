// Find and replace in metadata: the fields it offers and the new value of
// each photo's field.
import { FIELDS } from "./fieldCatalog";

export const FIND_REPLACE_FIELDS: readonly { id: string; label: string }[] = [
  { id: "description", label: "Caption" },
  { id: "headline", label: "Headline" },
  { id: "title_object_name", label: "Title" },
  { id: "event", label: "Event" },
  { id: "city", label: "City" },
  { id: "sublocation", label: "Sublocation" },
  { id: "state", label: "State / Province" },
  { id: "country", label: "Country" },
  { id: "credit", label: "Credit" },
  { id: "source", label: "Source" },
  { id: "instructions", label: "Instructions" },
];

export function fieldTags(id: string): { tag: string; fallback: string | null } {
  const f = FIELDS.find((x) => x.id === id);
  if (!f) throw new Error(`unknown field ${id}`);
  return { tag: f.tag, fallback: f.fallback };
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The value with every occurrence replaced, or null when it holds none.
export function replaced(value: string, find: string, by: string, matchCase: boolean): string | null {
  if (find === "") return null;
  const re = new RegExp(escape(find), matchCase ? "g" : "gi");
  if (!re.test(value)) return null;
  re.lastIndex = 0;
  // A function, so that "$" in the replacement is taken as written.
  return value.replace(re, () => by);
}
