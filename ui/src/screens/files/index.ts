// Mounts the file screens' dialogs at the application root: the card-ingest
// dialogs open on "tvl:ingest-open" (the File menu, the dashboard, the card
// watcher when a card is put in).
import { frameSlots } from "../../frame/slots";
import { CardWatcher } from "./CardWatcher";
import { IngestDialogHost } from "./IngestDialog";

frameSlots.overlays.push(IngestDialogHost);
frameSlots.listeners.push(CardWatcher);
