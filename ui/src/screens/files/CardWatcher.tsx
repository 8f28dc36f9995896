// Watches for cards: polls the volumes and mount points every 2.5 s, tells
// the screens when drives come and go, and opens an ingest dialog for a
// card that appeared. Renders nothing.
import { useEffect } from "react";
import { uiTrace } from "../../frame/activity";
import { raise } from "../../frame/bus";
import { callCommand } from "../../host/callCommand";
import { watchStep, type WatchState } from "./cardWatcher";
import { releaseSources } from "./ingestRegistry";

export const POLL_MS = 2500;

export function CardWatcher() {
  useEffect(() => {
    let state: WatchState = { volumes: null, mounts: [] };
    // Its polls raise events rather than show answers, so they stay outside
    // the data hook; a poll that ends after the watcher stopped raises none.
    let live = true;
    let busy = false;
    const poll = async () => {
      if (busy) return;
      busy = true;
      try {
        const volumes = await callCommand("browse_list_volumes");
        const mounts = await callCommand("browse_mount_points");
        if (!live) return;
        const { next, events } = watchStep(
          state,
          volumes.map((v) => v.path),
          mounts,
        );
        state = next;
        if (events.removed.length > 0) releaseSources(events.removed);
        if (events.volumesChanged) raise("tvl:volumes-changed", volumes);
        if (events.mountsChanged) raise("tvl:mounts-changed", { added: events.added, left: events.left });
        if (events.open) raise("tvl:ingest-open", { source: events.open });
      } catch (e) {
        uiTrace("card-watcher", `poll failed: ${String(e)}`);
      } finally {
        busy = false;
      }
    };
    void poll();
    const t = setInterval(() => void poll(), POLL_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, []);
  return null;
}
