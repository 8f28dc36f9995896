// Mounts the metadata screen and the camera-serial sets screen at their
// routes, the default caption templates and the camera-serial sets in the
// settings screen, the Tag people dialog and the Browse apply shortcut over every
// screen, and the caption panel's tagging in the photo window.
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { CaptionPanel } from "./CaptionPanel";
import { ApplyShortcut } from "./ApplyShortcut";
import BrantleScreen, { BrantleSettingsSection } from "./BrantleScreen";
import MetadataScreen from "./MetadataScreen";
import { AppTemplateSettings } from "./AppTemplateSettings";
import { TagPeopleHost } from "./TagPeopleDialog";
import { FindReplaceDialog } from "./FindReplaceDialog";
import { raise } from "../../frame/bus";

frameSlots.screens.metadata = MetadataScreen;
frameSlots.screens.brantle = BrantleScreen;
frameSlots.settingsSections.brantle = BrantleSettingsSection;
frameSlots.settingsSections.templates = AppTemplateSettings;
frameSlots.overlays.push(TagPeopleHost, ApplyShortcut);
browseSlots.windowPanels.tag = CaptionPanel;
browseSlots.selectionActions.tagPeople = (paths) => raise("tvl:tag-people", paths);
browseSlots.findReplaceDialog = FindReplaceDialog;
