// Small text rules every screen of the people and jobs family shares.

// "1 subject", "2 subjects": a counted noun takes an "s" unless the number is exactly 1.
export function counted(n: number, noun: string): string {
  return `${n} ${n === 1 ? noun : `${noun}s`}`;
}

// "1 person", "3 people".
export function people(n: number): string {
  return `${n} ${n === 1 ? "person" : "people"}`;
}

// A trimmed optional text, or null when nothing is left.
export function trimOrNull(v: string | null | undefined): string | null {
  const t = (v ?? "").trim();
  return t === "" ? null : t;
}

export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// The text after the last forward or backward slash.
export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(i + 1) : path;
}

// Compares by the user's locale without regard to case or accents.
export function localeBase(a: string, b: string): number {
  return a.localeCompare(b, undefined, { sensitivity: "base" });
}

// The first entry whose trimmed text repeats an earlier one without regard to
// case, returned as it was typed; null when every entry is unique.
export function firstCaseInsensitiveDuplicate(values: readonly string[]): string | null {
  const seen = new Set<string>();
  for (const v of values) {
    const key = v.trim().toLowerCase();
    if (seen.has(key)) return v;
    seen.add(key);
  }
  return null;
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// The number after the largest "{base}{digits}" among `ids` (letters without
// regard to case), or 1 when none has that form.
export function nextNumberAfter(base: string, ids: readonly string[]): number {
  if (base === "") return 1;
  const re = new RegExp(`^${escapeRegExp(base)}(\\d+)$`, "i");
  let max = 0;
  for (const id of ids) {
    const m = re.exec(id);
    if (m) max = Math.max(max, Number(m[1]));
  }
  return max + 1;
}

// The base followed by the number padded with zeros to `width` digits; a
// longer number is never cut.
export function paddedId(base: string, n: number, width: number): string {
  return `${base}${String(n).padStart(width, "0")}`;
}

// The local date as YYYY-MM-DD.
export function localDate(d: Date = new Date()): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// A size in 1024 steps: whole bytes, KB without decimals, MB with one, GB
// with two.
export function byteSize(bytes: number): string {
  const k = 1024;
  if (bytes < k) return `${bytes} B`;
  if (bytes < k * k) return `${Math.round(bytes / k)} KB`;
  if (bytes < k * k * k) return `${(bytes / (k * k)).toFixed(1)} MB`;
  return `${(bytes / (k * k * k)).toFixed(2)} GB`;
}
