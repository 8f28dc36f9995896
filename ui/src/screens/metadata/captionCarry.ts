// A hand edit of a composed single-text field carried into the field's
// template, so the next composition keeps the user's wording around the
// names. Only the template's own words can take an edit: text that a token
// produced (a name, a team) cannot be edited back into its token.

const TOKEN = /\{[a-z0-9_:|]+\}/g;
// Beyond this the search for the edit's place costs more than it saves.
const MAX_TEMPLATE = 2000;

type Span = { start: number; end: number };

function tokenSpans(template: string): Span[] {
  return [...template.matchAll(TOKEN)].map((m) => ({ start: m.index, end: m.index + m[0].length }));
}

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);

function commonPrefix(a: string, b: string): number {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return i;
}

function commonSuffix(a: string, b: string, limit: number): number {
  let i = 0;
  while (i < limit && a[a.length - 1 - i] === b[b.length - 1 - i]) i++;
  return i;
}

// Whether replacing [a, b) of the template with `inserted` puts new text
// straight against a token that had a space (or nothing) beside it before;
// "{person_name}Great catch" would compose glued to every name.
function gluesOntoToken(template: string, a: number, b: number, removed: string, inserted: string): boolean {
  if (!inserted) return false;
  const before = template[a - 1] === "}" && !isSpace(inserted[0]) && (removed === "" || isSpace(removed[0]));
  const after = template[b] === "{" && !isSpace(inserted[inserted.length - 1]) && (removed === "" || isSpace(removed[removed.length - 1]));
  return before || after;
}

// The template with the edit carried into its words, or null when the edit
// cannot be placed there. `composed` is the text the template gave before
// the edit, `edited` the field's text now; `render` composes a candidate
// template with the same tags and photo that gave `composed`.
export function carryEdit(template: string, composed: string, edited: string, render: (template: string) => string): string | null {
  if (composed === edited) return template;
  if (template.length > MAX_TEMPLATE || !template.includes("{")) return null;
  const p = commonPrefix(composed, edited);
  const s = commonSuffix(composed, edited, Math.min(composed.length, edited.length) - p);
  const removed = composed.slice(p, composed.length - s);
  const inserted = edited.slice(p, edited.length - s);
  const tokens = tokenSpans(template);
  const insideToken = (i: number) => tokens.some((t) => i > t.start && i < t.end);
  const touchesToken = (a: number, b: number) => tokens.some((t) => a < t.end && b > t.start);

  // Ranges of the template's own text that could have produced `removed`.
  const ranges: Span[] = [];
  if (removed === "") {
    for (let i = 0; i <= template.length; i++) if (!insideToken(i)) ranges.push({ start: i, end: i });
  } else {
    for (let i = template.indexOf(removed); i >= 0; i = template.indexOf(removed, i + 1)) {
      const span = { start: i, end: i + removed.length };
      if (!touchesToken(span.start, span.end)) ranges.push(span);
    }
  }

  let best: { template: string; distance: number } | null = null;
  for (const r of ranges) {
    if (gluesOntoToken(template, r.start, r.end, removed, inserted)) continue;
    const candidate = template.slice(0, r.start) + inserted + template.slice(r.end);
    if (render(candidate) !== edited) continue;
    // Several places can give the same text (beside a token that is empty
    // today): the one nearest to where the user typed wins.
    const distance = Math.abs(render(template.slice(0, r.start)).length - p);
    if (!best || distance < best.distance) best = { template: candidate, distance };
  }
  return best?.template ?? null;
}
