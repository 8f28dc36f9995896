// Mounts the file screens' dialogs at the application root: the card-ingest
// dialogs open on "tvl:ingest-open" (the File menu, the dashboard, the card
// watcher when a card is put in), and the rename, copy, move and trash
// dialogs serve the browse screen.
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { CardWatcher } from "./CardWatcher";
import { FileActionsHost } from "./FileActions";
import { IngestDialogHost } from "./IngestDialog";

frameSlots.overlays.push(IngestDialogHost, FileActionsHost);
frameSlots.listeners.push(CardWatcher);
browseSlots.tileMenu.push(
  { label: (n) => (n > 1 ? `Rename ${n} photos…` : "Rename…"), action: "rename" },
  { label: (n) => (n > 1 ? `Restore original filenames (${n})` : "Restore original filename"), action: "restoreNames" },
  { label: () => "Copy to…", action: "copy" },
  { label: () => "Move to…", action: "move" },
  { label: () => "Move to Trash", action: "trashPhotos" },
);
