// Mounts the metadata screen and the camera-serial sets screen at their
// routes, and the Tag people dialog and the Browse apply shortcut over
// every screen.
import { frameSlots } from "../../frame/slots";
import { ApplyShortcut } from "./ApplyShortcut";
import BrantleScreen from "./BrantleScreen";
import MetadataScreen from "./MetadataScreen";
import { TagPeopleHost } from "./TagPeopleDialog";

frameSlots.screens.metadata = MetadataScreen;
frameSlots.screens.brantle = BrantleScreen;
frameSlots.overlays.push(TagPeopleHost, ApplyShortcut);
