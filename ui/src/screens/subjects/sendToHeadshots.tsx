// Image → Send to Headshots…: the photos selected in Browse go to the people
// screen, which stages them as headshot cards of the group picked there.
import { useEffect } from "react";
import { useNavigate } from "react-router-dom";
import { onBus } from "../../frame/bus";
import { requestLeave } from "../../frame/leaveGuard";
import { useToast } from "../../frame/toast";
import { BROWSE_SELECTION_KEY, readStoredList, writeStored } from "../common/storage";

export const HEADSHOTS_HAND_OVER_KEY = "tvl-local.subjects.headshotsOnMount";


// Read and removed by the people screen when it mounts.
export function takeHeadshotHandOver(): string[] {
  const list = readStoredList(HEADSHOTS_HAND_OVER_KEY);
  writeStored(HEADSHOTS_HAND_OVER_KEY, null);
  return list;
}

export function SendToHeadshots() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  useEffect(
    () =>
      onBus("tvl:send-to-subjects", () => {
        const list = readStoredList(BROWSE_SELECTION_KEY);
        if (list.length === 0) return showToast("Select the photos to use as headshots first", "info");
        const go = () => {
          writeStored(HEADSHOTS_HAND_OVER_KEY, JSON.stringify(list));
          navigate("/subjects");
        };
        if (!requestLeave(go)) go();
      }),
    [navigate, showToast],
  );
  return null;
}
