// Mounts the Cloud screen (sign-in, accounts and the gallery browser) and
// the browse screen's Send to Cloud dialog.
import { raise } from "../../frame/bus";
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { CloudScreen } from "./CloudScreen";
import { SEND_TO_CLOUD, SendToCloudHost } from "./SendToCloudHost";

frameSlots.screens.cloud = CloudScreen;
browseSlots.cloudDialogs = SendToCloudHost;
browseSlots.tileMenuItems.push({ label: "Send to Cloud…", run: (paths) => raise(SEND_TO_CLOUD, { paths }) });
