// Folder paths as the tabs and the rail compare them, and the rewrite of
// stored paths when a folder gets a new name or place.

// Backslashes become "/", runs of "/" collapse (a leading "//" stays), a
// trailing "/" goes, "" is "/", a bare drive gets its root and the drive
// letter is lower-cased.
export function normalizePath(path: string): string {
  let p = path.replace(/\\/g, "/");
  const unc = p.startsWith("//");
  p = p.replace(/\/{2,}/g, "/");
  if (unc) p = `/${p}`;
  if (p.length > 1 && p.endsWith("/") && !(unc && p === "//")) p = p.slice(0, -1);
  if (p === "") return "/";
  if (/^[A-Za-z]:$/.test(p)) p = `${p}/`;
  if (/^[A-Za-z]:/.test(p)) p = p[0].toLowerCase() + p.slice(1);
  return p;
}

export function separatorOf(path: string): "/" | "\\" {
  return path.includes("\\") ? "\\" : "/";
}

export function samePath(a: string, b: string): boolean {
  return normalizePath(a) === normalizePath(b);
}

// `path` equals `folder` or lies inside it.
export function atOrUnder(path: string, folder: string): boolean {
  const p = normalizePath(path);
  const f = normalizePath(folder);
  return p === f || p.startsWith(f.endsWith("/") ? f : `${f}/`);
}

// The new place of `path` after `from` became `to`, or null when it is not
// at or under `from`.
export function followedPath(path: string, from: string, to: string): string | null {
  if (from === "/" || from.endsWith("/")) return null;
  const p = normalizePath(path);
  const f = normalizePath(from);
  if (p === f) return to;
  if (!p.startsWith(`${f}/`)) return null;
  let rest = p.slice(f.length);
  if (to.includes("\\") && !to.includes("/")) rest = rest.replace(/\//g, "\\");
  return `${to.replace(/[\\/]+$/, "")}${rest}`;
}

// Rewrites a list of stored paths; duplicates that result are dropped.
// Answers null when nothing changed.
export function followPaths(paths: readonly string[], from: string, to: string): string[] | null {
  let changed = false;
  const out: string[] = [];
  const seen = new Set<string>();
  for (const p of paths) {
    const moved = followedPath(p, from, to);
    if (moved !== null && moved !== p) changed = true;
    const next = moved ?? p;
    const key = normalizePath(next);
    if (seen.has(key)) {
      changed = true;
      continue;
    }
    seen.add(key);
    out.push(next);
  }
  return changed ? out : null;
}

export function lastComponent(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, "");
  const i = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return i >= 0 && i < trimmed.length - 1 ? trimmed.slice(i + 1) : trimmed || path;
}

export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:([\\/]|$)/.test(path);
}
