// The matching-run queue's view used by the frame (the quit dialog reads how
// many runs wait). The queue's provider comes with the matching feature; until
// it is mounted no run is waiting.
import { createContext, useContext } from "react";

export type VorlinkRuns = { waitingCount: number };
export const VorlinkRunsContext = createContext<VorlinkRuns>({ waitingCount: 0 });

export function useVorlinkRuns(): VorlinkRuns {
  return useContext(VorlinkRunsContext);
}
