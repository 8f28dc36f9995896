// The crop and edit modes of the photo window, the browse actions on a
// selection's edits, and turning photos. The turn itself runs on the back
// end's metadata writer; "photos-rotated" brings tiles and viewers up to date
// and names the files whose turn failed.
import { frameSlots } from "../../frame/slots";
import { callCommand } from "../../host/callCommand";
import { browseSlots } from "../browse/slots";
import { EditView } from "./EditView";
import { EditNotices, notify } from "./EditNotices";
import { pasteEdits, resetCrops, resetEdits } from "./batch";
import { useEditMarks } from "./useEditMarks";
import { storeOpenEdits } from "./openEdits";
import { turnAnswerMessage, type SkippedTurn } from "./turnMessages";

export { skippedMessage, failedMessage } from "./turnMessages";

export async function rotatePhotos(paths: string[], dir: "left" | "right" | "half"): Promise<void> {
  let answer: { queued: string[]; skipped: SkippedTurn[] };
  try {
    answer = await callCommand("photos_rotate", { filePaths: paths, turn: dir });
  } catch (e) {
    throw `Couldn't turn: ${typeof e === "string" ? e : e instanceof Error ? e.message : String(e)}`;
  }
  const message = turnAnswerMessage(answer);
  if (message?.type === "error") throw message.text;
  if (message) notify(message.text, "info");
}

browseSlots.rotate = rotatePhotos;
browseSlots.windowEditor = EditView;
browseSlots.tileMenuItems.push(
  { label: "Paste edits", run: (p) => void pasteEdits(p) },
  { label: "Reset edits", run: (p) => void resetEdits(p) },
  { label: "Reset crop", run: (p) => void resetCrops(p) },
);
browseSlots.useEditMarks = useEditMarks;
browseSlots.storeOpenEdits = storeOpenEdits;
frameSlots.listeners.push(EditNotices);
