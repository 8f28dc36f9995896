// Mounts the Delivery tab of Settings (watermark presets and FTP destinations)
// and the browse screen's send and export items.
import { raise } from "../../frame/bus";
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { DeliveryDialogs, EXPORT_ZIP, SEND_TO_FTP } from "./DeliveryDialogs";
import { useSentMarks } from "./useSentMarks";
import { DeliverySettings } from "./DeliverySettings";

frameSlots.settingsSections.delivery = DeliverySettings;
browseSlots.deliveryDialogs = DeliveryDialogs;
browseSlots.useSentMarks = useSentMarks;
browseSlots.tileMenuItems.push(
  { label: "Send to FTP…", run: (paths) => raise(SEND_TO_FTP, { paths }) },
  { label: "Export to ZIP…", run: (paths) => raise(EXPORT_ZIP, { paths }) },
);
