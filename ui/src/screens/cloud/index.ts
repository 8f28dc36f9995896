// Mounts the Cloud screen (sign-in, accounts and the gallery browser), the
// browse screen's Send to Cloud dialog, and the read of the service's hosts
// the program was started with.
import { useEffect } from "react";
import { raise } from "../../frame/bus";
import { frameSlots } from "../../frame/slots";
import { callCommand } from "../../host/callCommand";
import { browseSlots } from "../browse/slots";
import { setCloudHosts } from "./cloudRules";
import { CloudScreen } from "./CloudScreen";
import { SEND_TO_CLOUD, SendToCloudHost } from "./SendToCloudHost";
import { traceFailure } from "../../frame/activity";

function CloudHosts() {
  useEffect(() => {
    callCommand("cloud_hosts").then(
      (h) => setCloudHosts(h.web_base, h.photo_base),
      traceFailure("cloud_hosts"),
    );
  }, []);
  return null;
}

frameSlots.screens.cloud = CloudScreen;
frameSlots.listeners.push(CloudHosts);
browseSlots.cloudDialogs = SendToCloudHost;
browseSlots.tileMenuItems.push({ label: "Send to Cloud…", run: (paths) => raise(SEND_TO_CLOUD, { paths }) });
