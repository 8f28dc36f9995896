// What the library screens show of team sharing: the share state of one item
// type, read when a screen opens and after each publish, and the badge.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { EMPTY_SHARE_STATE, readTeamItems, shareState, type ShareState, type TeamItemType } from "./teamItems";
import { traceFailure } from "../../frame/activity";

export function useShareState(type: TeamItemType): { share: ShareState; reloadShare: () => void } {
  const [share, setShare] = useState<ShareState>(EMPTY_SHARE_STATE);
  const reloadShare = useCallback(() => {
    readTeamItems().then(
      (items) => setShare(shareState(items, type)),
      (e) => (traceFailure("team items")(e), setShare(EMPTY_SHARE_STATE)),
    );
  }, [type]);
  useEffect(reloadShare, [reloadShare]);
  return { share, reloadShare };
}

export const LOCKED_TIP = "Locked by your team";

export function TeamBadge({ shared, locked, sharedTip = "Shared with your team" }: { shared: boolean; locked: boolean; sharedTip?: string }) {
  if (!shared && !locked) return null;
  return (
    <span className="tl-badge" data-testid="team-badge" title={locked ? "Shared by your team and locked — read-only here" : sharedTip}>
      {locked ? "Team · locked" : "Team"}
    </span>
  );
}

// Shares running anywhere in the interface: a share button waits for all.
let runningShares = 0;
const shareWatchers = new Set<() => void>();
const announce = () => shareWatchers.forEach((w) => w());
const watchShares = (w: () => void) => {
  shareWatchers.add(w);
  return () => shareWatchers.delete(w);
};

export function useShareRunning(): boolean {
  return useSyncExternalStore(watchShares, () => runningShares > 0);
}

export async function whileSharing<T>(work: () => Promise<T>): Promise<T> {
  runningShares += 1;
  announce();
  try {
    return await work();
  } finally {
    runningShares -= 1;
    announce();
  }
}
