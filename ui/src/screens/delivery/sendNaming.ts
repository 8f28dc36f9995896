// Remote folders and names of a send, from the folder field and the rename
// pattern, through the naming tokens of the rename screens.
import { metadataTokens, renderPattern, usablePattern, type PatternPhoto } from "../files/namingPattern";
import { normalizeFolder } from "./sendRules";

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
