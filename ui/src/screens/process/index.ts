// Mounts the process screen, the job workspace and the photo window's faces
// panel.
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { FaceBoxes, useWindowNarrowing } from "./FaceBoxes";
import { FacesPanel } from "./FacesPanel";
import ProcessScreen from "./ProcessScreen";
import Workspace from "./Workspace";

frameSlots.screens.process = ProcessScreen;
frameSlots.screens["job-workspace"] = Workspace;
browseSlots.windowFaces = FacesPanel;
browseSlots.windowFaceBoxes = FaceBoxes;
browseSlots.useWindowNarrowing = useWindowNarrowing;
