// Mounts the Delivery tab of Settings (watermark presets and FTP destinations),
// the browse screen's send and export items, and the listener that keeps the
// live sent marks on the files as they are renamed, moved or trashed.
import { useEffect } from "react";
import { raise } from "../../frame/bus";
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { DeliveryDialogs, EXPORT_ZIP, SEND_TO_FTP } from "./DeliveryDialogs";
import { followFiles } from "./followFiles";
import { sendTracker } from "./tracker";
import { useSentMarks } from "./useSentMarks";
import { DeliverySettings } from "./DeliverySettings";

frameSlots.settingsSections.delivery = DeliverySettings;
browseSlots.deliveryDialogs = DeliveryDialogs;
browseSlots.useSentMarks = useSentMarks;
browseSlots.tileMenuItems.push(
  { label: "Send to FTP…", run: (paths) => raise(SEND_TO_FTP, { paths }) },
  { label: "Export to ZIP…", run: (paths) => raise(EXPORT_ZIP, { paths }) },
);

function MarksFollowFiles() {
  useEffect(() => followFiles(sendTracker), []);
  return null;
}
frameSlots.listeners.push(MarksFollowFiles);
