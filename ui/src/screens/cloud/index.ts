// Mounts the Cloud screen: sign-in, the account and its switch, sign-out.
import { frameSlots } from "../../frame/slots";
import { CloudScreen } from "./CloudScreen";

frameSlots.screens.cloud = CloudScreen;
