// Mounts the roster screens at their routes.
import { frameSlots } from "../../frame/slots";
import RosterEditor from "./RosterEditor";
import RosterLibrary from "./RosterLibrary";

frameSlots.screens.rosters = RosterLibrary;
frameSlots.screens.roster = RosterEditor;
