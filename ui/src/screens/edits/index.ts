// Turning photos from Browse and its viewers: the rotate action calls
// photos_rotate; the turn itself runs on the back end's metadata writer and
// "photos-rotated" brings the tiles and viewers up to date.
import { callCommand } from "../../host/callCommand";
import { browseSlots } from "../browse/slots";

export type SkippedTurn = { file_path: string; kind: string };

const REASONS: Record<string, string> = {
  HEIC: "HEIC keeps its turn somewhere Veverur can't change yet",
  TIFF: "a TIFF goes out by FTP exactly as it is, so the turn wouldn't reach the agency",
  video: "videos can't be turned",
  audio: "recordings have no picture to turn",
};

const fileName = (path: string) => path.split(/[/\\]/).pop() ?? path;

// "Didn't turn a.png: PNG files can't be turned."
export function skippedMessage(skipped: SkippedTurn[]): string {
  const who = skipped.length === 1 ? `Didn't turn ${fileName(skipped[0].file_path)}` : `Didn't turn ${skipped.length} files`;
  const kinds = [...new Set(skipped.map((s) => s.kind))];
  return `${who}: ${kinds.map((k) => REASONS[k] ?? `${k} files can't be turned`).join("; ")}.`;
}

export async function rotatePhotos(paths: string[], dir: "left" | "right" | "half"): Promise<void> {
  let answer: { queued: string[]; skipped: SkippedTurn[] };
  try {
    answer = await callCommand("photos_rotate", { filePaths: paths, turn: dir });
  } catch (e) {
    throw `Couldn't turn: ${typeof e === "string" ? e : e instanceof Error ? e.message : String(e)}`;
  }
  if (answer.queued.length === 0 && answer.skipped.length > 0) throw skippedMessage(answer.skipped);
}

browseSlots.rotate = rotatePhotos;
