// Mounts the roster screens at their routes and the Set roster dialog over
// every screen.
import { frameSlots } from "../../frame/slots";
import BindRostersHost from "./BindRostersHost";
import { setFieldRosterCacheWriter } from "../../frame/fieldRosterCache";
import { callBackEnd, FieldRosterRequests } from "./fieldRequests";
import { writeFieldRosterCache } from "./fieldRosterCache";
import RosterEditor from "./RosterEditor";
import RosterLibrary from "./RosterLibrary";

frameSlots.screens.rosters = RosterLibrary;
frameSlots.screens.roster = RosterEditor;
frameSlots.overlays.push(BindRostersHost);
frameSlots.listeners.push(FieldRosterRequests);
// The frame's debounced refresh rebuilds the companion app's roster snapshot.
setFieldRosterCacheWriter(() => writeFieldRosterCache(callBackEnd));
