// Mounts the browse screen at its route.
import { frameSlots } from "../../frame/slots";
import BrowseScreen from "./BrowseScreen";

frameSlots.screens.browse = BrowseScreen;
