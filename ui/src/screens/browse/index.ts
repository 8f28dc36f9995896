// Mounts the browse screen at its route and its preferences in the settings
// screen.
import { frameSlots } from "../../frame/slots";
import BrowseScreen from "./BrowseScreen";
import { BrowseSettings } from "./BrowseSettings";

frameSlots.screens.browse = BrowseScreen;
frameSlots.settingsSections.browse = BrowseSettings;
