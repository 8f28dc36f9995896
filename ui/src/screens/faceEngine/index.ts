// Mounts the face-engine section in the Vorlink settings.
import { frameSlots } from "../../frame/slots";
import FaceEngineSection from "./FaceEngineSection";

frameSlots.settingsSections.matching = FaceEngineSection;
