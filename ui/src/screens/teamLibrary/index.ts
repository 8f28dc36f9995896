// Mounts the team library: the start-up apply of the team's bundle and the
// "Team sharing" row on the Delivery tab of Settings.
import { frameSlots } from "../../frame/slots";
import { TeamBundleStartup } from "./TeamBundleStartup";
import { TeamSharingCard } from "./TeamSharingCard";

frameSlots.listeners.push(TeamBundleStartup);
(frameSlots.settingsCards.delivery ??= []).push(TeamSharingCard);
