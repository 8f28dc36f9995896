// Applies the team's library once, shortly after the interface starts; a
// failure is only noted in the diagnostics trace.
import { useEffect } from "react";
import { uiTrace } from "../../frame/activity";
import { errorText } from "../common/text";
import { applyTeamBundle } from "./bundle";

export const STARTUP_DELAY_MS = 6000;
let started = false;

export function TeamBundleStartup() {
  useEffect(() => {
    if (started) return;
    const timer = setTimeout(() => {
      started = true;
      applyTeamBundle().catch((e: unknown) => uiTrace("team", `bundle sync failed: ${errorText(e)}`));
    }, STARTUP_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  return null;
}
