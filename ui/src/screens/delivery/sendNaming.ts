// Remote folders and names of a send, from the folder field and the rename
// pattern, through the naming tokens of the rename screens.
import { metadataTokens, renderPattern, usablePattern, type PatternPhoto } from "../files/namingPattern";
import { normalizeFolder } from "./sendRules";
import type { SeqNames } from "../../host/contract";

export const SEQ_TOKEN_RE = /\{seqn?(:[^}]*)?\}/i;
export const hasTokens = (pattern: string) => usablePattern(pattern);
export const hasSeqToken = (pattern: string) => SEQ_TOKEN_RE.test(pattern);

type Meta = Map<string, Record<string, string>>;

// A photo for the token engine; the listing's record when the browse screen
// has one, else what the path itself tells.
export function photoOf(path: string, known?: Partial<PatternPhoto> | null): PatternPhoto {
  const name = path.split(/[\\/]/).pop() ?? path;
  const dot = name.lastIndexOf(".");
  return {
    file_path: path,
    file_name: name,
    extension: dot > 0 ? name.slice(dot + 1) : "",
    capture_at: known?.capture_at ?? null,
    capture_subsec_ms: known?.capture_subsec_ms ?? null,
    modified_at: known?.modified_at ?? null,
  };
}

export function needsMeta(...patterns: string[]): boolean {
  return patterns.some((p) => metadataTokens(p).length > 0);
}

export function resolveFolder(pattern: string, photo: PatternPhoto, meta?: Meta): string {
  return normalizeFolder(renderPattern(pattern, { photo, seq: 1, seqDigits: 0, meta: meta?.get(photo.file_path) }, false));
}

// One folder per file, or nothing when the pattern holds no tokens.
export function resolveFolders(pattern: string, photos: readonly PatternPhoto[], meta?: Meta): string[] | null {
  if (!hasTokens(pattern)) return null;
  return photos.map((p) => resolveFolder(pattern, p, meta));
}

// One name per file numbered from `start`, without its extension (the file
// keeps its own); a name met before in the same folder, with the same
// extension, gets "-2", "-3" and so on.
export function resolveNames(pattern: string, photos: readonly PatternPhoto[], start: number, folders: readonly string[] | null, meta?: Meta): string[] {
  const used = new Set<string>();
  return photos.map((p, i) => {
    const stem = renderPattern(pattern, { photo: p, seq: start + i, seqDigits: 0, meta: meta?.get(p.file_path) }, false);
    const key = (s: string) => `${folders?.[i] ?? ""}\u0000${s.toLowerCase()}.${p.extension.toLowerCase()}`;
    let name = stem;
    for (let n = 2; used.has(key(name)); n++) name = `${stem}-${n}`;
    used.add(key(name));
    return name;
  });
}

// The distinct folders of a send, in first-seen order.
export function distinctFolders(folders: readonly string[]): string[] {
  return [...new Set(folders)];
}

// Where the files of a send land, as the dialog shows it before the send:
// the one folder, or how many with the first three of them.
export function landsInText(folders: readonly string[]): string {
  const k = distinctFolders(folders.map((f) => f || "/"));
  if (k.length <= 1) return k[0] ?? "/";
  const shown = k.slice(0, 3).join(", ");
  return `${k.length} folders: ${shown}${k.length > 3 ? ` and ${k.length - 3} more` : ""}`;
}

// The numbered names of a send, for the program to number as the files
// land: each name split at its sequence tokens into the text around them,
// with the width of each token, so that the delivered files take the
// numbers from `start` on without gaps.
export function seqNames(pattern: string, photos: readonly PatternPhoto[], start: number, meta?: Meta): SeqNames {
  const re = new RegExp(SEQ_TOKEN_RE.source, "gi");
  const tokens = pattern.match(re) ?? [];
  const texts = splitAt(pattern, re);
  const digits = tokens.map((t) => renderPattern(t, { photo: photos[0] ?? photoOf(""), seq: 0, seqDigits: 0 }, false).length);
  const parts = photos.map((p) => texts.map((t) => renderPattern(t, { photo: p, seq: start, seqDigits: 0, meta: meta?.get(p.file_path) }, false)));
  return { start, digits, parts };
}

function splitAt(pattern: string, re: RegExp): string[] {
  const out: string[] = [];
  let last = 0;
  for (const m of pattern.matchAll(re)) {
    out.push(pattern.slice(last, m.index));
    last = (m.index ?? 0) + m[0].length;
  }
  out.push(pattern.slice(last));
  return out;
}
