// Which photos the metadata apply screen may clear of their tag-ledger tags
// after a resolved apply: only photos whose write succeeded or that had
// nothing to write. A photo left untouched by a stop, or whose write failed,
// keeps its tags so the user can apply it again.
export type ApplyResultEntry = { file_path: string; ok: boolean };

export function cleanSlatePaths(
  selected: readonly string[],
  nothingToWrite: ReadonlySet<string>,
  results: readonly ApplyResultEntry[],
): string[] {
  const written = new Set(results.filter((r) => r.ok).map((r) => r.file_path));
  return selected.filter((p) => written.has(p) || nothingToWrite.has(p));
}
