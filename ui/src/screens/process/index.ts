// Mounts the process screen, the job workspace, the matching settings, the
// photo window's faces panel and the browse toolbar's job match button, and once per start copies
// the folders' matching selections from the setting into local storage.
import { useEffect } from "react";
import { frameSlots } from "../../frame/slots";
import { browseSlots } from "../browse/slots";
import { FaceBoxes, useWindowNarrowing } from "./FaceBoxes";
import { FacesPanel } from "./FacesPanel";
import { JobMatchButton } from "./JobMatchButton";
import { MatchingSettings } from "./MatchingSettings";
import ProcessScreen from "./ProcessScreen";
import ReviewScreen from "./ReviewScreen";
import { mergeStoredSelections } from "./scope";
import { VorlinkPanel } from "./VorlinkPanel";
import Workspace from "./Workspace";

function SelectionSeed() {
  useEffect(() => {
    void mergeStoredSelections();
  }, []);
  return null;
}

frameSlots.screens.process = ProcessScreen;
frameSlots.screens.review = ReviewScreen;
frameSlots.screens["job-workspace"] = Workspace;
frameSlots.settingsSections.matching = MatchingSettings;
frameSlots.overlays.push(SelectionSeed);
browseSlots.windowFaces = FacesPanel;
browseSlots.windowFaceBoxes = FaceBoxes;
browseSlots.useWindowNarrowing = useWindowNarrowing;
browseSlots.jobMatchButton = JobMatchButton;
browseSlots.vorlinkPanel = VorlinkPanel;
