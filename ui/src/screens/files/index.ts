// Mounts the file screens' dialogs at the application root: the card-ingest
// dialogs open on "tvl:ingest-open" (the File menu, the dashboard, the card
// watcher when a card is put in), the rename, copy, move, Save As and trash
// dialogs and the in-place rename of a tile serve the browse screen, and the
// folder dialogs its navigator.
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { CaptureTimeHost } from "./CaptureTimeDialog";
import { CardWatcher } from "./CardWatcher";
import { FileActionsHost } from "./FileActions";
import { FolderActionsHost, FolderMenuItems } from "./FolderActions";
import { IngestDialogHost } from "./IngestDialog";
import { TileName } from "./InlineRename";

frameSlots.overlays.push(IngestDialogHost, FileActionsHost, FolderActionsHost, CaptureTimeHost);
frameSlots.listeners.push(CardWatcher);
browseSlots.tileName = TileName;
browseSlots.folderActions = FolderMenuItems;
browseSlots.tileMenu.push(
  { label: (n) => (n > 1 ? `Rename ${n} photos…` : "Rename…"), action: "rename" },
  { label: (n) => (n > 1 ? `Restore original filenames (${n})` : "Restore original filename"), action: "restoreNames" },
  { label: () => "Copy to…", action: "copy" },
  { label: () => "Move to…", action: "move" },
  { label: () => "Save As…", action: "saveAs" },
  { label: () => "Move to Trash", action: "trashPhotos" },
);
