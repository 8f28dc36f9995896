// Mounts the file screens' dialogs at the application root: the card-ingest
// dialogs open on "tvl:ingest-open" (the File menu, the dashboard).
import { frameSlots } from "../../frame/slots";
import { IngestDialogHost } from "./IngestDialog";

frameSlots.overlays.push(IngestDialogHost);
