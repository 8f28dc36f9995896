// What the user is told about a turn: the files the back end would not turn
// (answered at once) and those whose turn failed on the writer (reported by
// "photos-rotated").
export type SkippedTurn = { file_path: string; kind: string };
export type FailedTurn = { file_path: string; error: string };

const REASONS: Record<string, string> = {
  HEIC: "HEIC keeps its turn somewhere Veverur can't change yet",
  TIFF: "a TIFF goes out by FTP exactly as it is, so the turn wouldn't reach the agency",
  video: "videos can't be turned",
  audio: "recordings have no picture to turn",
};

export const fileName = (path: string) => path.split(/[/\\]/).pop() ?? path;

// "Didn't turn a.png: PNG files can't be turned."
export function skippedMessage(skipped: readonly SkippedTurn[]): string {
  const who = skipped.length === 1 ? `Didn't turn ${fileName(skipped[0].file_path)}` : `Didn't turn ${skipped.length} files`;
  const kinds = [...new Set(skipped.map((s) => s.kind))];
  return `${who}: ${kinds.map((k) => REASONS[k] ?? `${k} files can't be turned`).join("; ")}.`;
}

// Null when nothing failed.
export function failedMessage(failed: readonly FailedTurn[]): string | null {
  if (failed.length === 0) return null;
  const first = failed[0];
  if (failed.length === 1) return `Couldn't turn ${fileName(first.file_path)}: ${first.error}`;
  return `Couldn't turn ${failed.length} files (first: ${fileName(first.file_path)}: ${first.error})`;
}

export function failedOf(payload: unknown): FailedTurn[] {
  const list = (payload as { failed?: unknown } | null)?.failed;
  if (!Array.isArray(list)) return [];
  return list
    .filter((f): f is FailedTurn => !!f && typeof (f as FailedTurn).file_path === "string")
    .map((f) => ({ file_path: f.file_path, error: typeof f.error === "string" ? f.error : "" }));
}

// The answer of photos_rotate as a message: none when everything queued, an
// error when nothing did, else information.
export function turnAnswerMessage(answer: { queued: readonly string[]; skipped: readonly SkippedTurn[] }): { text: string; type: "info" | "error" } | null {
  if (answer.skipped.length === 0) return null;
  return { text: skippedMessage(answer.skipped), type: answer.queued.length > 0 ? "info" : "error" };
}
