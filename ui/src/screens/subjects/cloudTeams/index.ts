// Mounts the Cloud teams check's task-tray entry for the whole interface.
import { frameSlots } from "../../../frame/slots";
import { CloudTeamsTray } from "./CloudTeamsTray";

frameSlots.listeners.push(CloudTeamsTray);
