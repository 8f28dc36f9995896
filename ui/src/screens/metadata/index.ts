// Mounts the metadata screen and the camera-serial sets screen at their routes.
import { frameSlots } from "../../frame/slots";
import BrantleScreen from "./BrantleScreen";
import MetadataScreen from "./MetadataScreen";

frameSlots.screens.metadata = MetadataScreen;
frameSlots.screens.brantle = BrantleScreen;
