// The subject CSV screen's address scope and suggested file name.

export type CsvScope = { org: number | null; cat: number | null; sub: number | null; label: string | null };

function intParam(q: URLSearchParams, key: string): number | null {
  const raw = q.get(key);
  if (raw === null || !/^\s*[+-]?\d+/.test(raw)) return null;
  const n = parseInt(raw, 10);
  return Number.isNaN(n) ? null : n;
}

export function readCsvScope(search: string): CsvScope {
  const q = new URLSearchParams(search);
  return { org: intParam(q, "org"), cat: intParam(q, "cat"), sub: intParam(q, "sub"), label: q.get("label") };
}

// Every run of characters other than letters, digits, "_" and "-" becomes one
// underscore; lower-cased; "_subjects.csv" appended.
export function subjectsCsvFileName(orgName: string | null | undefined): string {
  const base = (orgName ?? "subjects").replace(/[^\p{L}\p{N}_-]+/gu, "_").toLowerCase();
  return `${base}_subjects.csv`;
}
