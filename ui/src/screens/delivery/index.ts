// Mounts the Delivery tab of Settings: watermark presets and FTP destinations.
import { frameSlots } from "../../frame/slots";
import { DeliverySettings } from "./DeliverySettings";

frameSlots.settingsSections.delivery = DeliverySettings;
