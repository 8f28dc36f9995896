// Mounts the browse screen at its route and its preferences in the settings
// screen.
import { frameSlots } from "../../frame/slots";
import BrowseScreen from "./BrowseScreen";
import { BrowseSettings } from "./BrowseSettings";
import { SearchRoute } from "./SearchRoute";

frameSlots.screens.browse = BrowseScreen;
frameSlots.screens.search = SearchRoute;
frameSlots.settingsSections.browse = BrowseSettings;
