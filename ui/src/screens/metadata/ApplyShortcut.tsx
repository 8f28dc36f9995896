// The Browse shortcut: "tvl:apply-metadata" (raised by the frame for
// Ctrl+Shift+I on Browse and by the menu item) writes the stored metadata state into the selected photos without opening
// the metadata screen.
import { useEffect, useRef } from "react";
import { useLocation } from "react-router-dom";
import { callCommand } from "../../host/callCommand";
import { listen } from "../../host/bridge";
import { useToast } from "../../frame/toast";
import { num, plural, runApply } from "./applyFlow";
import { selectedPhotos, storedState } from "./MetadataScreen";
import { traceFailure } from "../../frame/activity";

export const SHORTCUT_GAP_MS = 1000;

// A trigger is taken when none runs and the last was at least a second ago.
export function takesTrigger(last: number, now: number, running: boolean): boolean {
  return !running && now - last >= SHORTCUT_GAP_MS;
}

export function ApplyShortcut() {
  const location = useLocation();
  const { showToast, dismissToast } = useToast();
  const last = useRef(-Infinity);
  const running = useRef(false);

  useEffect(() => {
    if (!location.pathname.startsWith("/browse")) return;
    const run = async () => {
      if (document.querySelector("[role=dialog]")) return;
      const now = Date.now();
      if (!takesTrigger(last.current, now, running.current)) return;
      last.current = now;
      const paths = selectedPhotos();
      if (paths.length === 0) {
        showToast("Select the photos first, then press Ctrl+Shift+I.", "info");
        return;
      }
      running.current = true;
      const id = `apply-shortcut-${now}`;
      const progress = (message: string) =>
        showToast(message, "info", { id, progress: true, log: false, durationMs: 600_000, action: { label: "Stop", onClick: () => void callCommand("metadata_apply_cancel").catch(traceFailure("metadata_apply_cancel")) } });
      progress(`Applying metadata to ${plural(paths.length, "photo")}…`);
      const stop = listen("metadata-apply-progress", (e) => {
        progress(e.phase === "indexing" ? `Applying metadata to ${plural(paths.length, "photo")}. Indexing…` : `Applying metadata: ${num(e.done)} / ${num(e.total)}`);
      });
      try {
        await runApply(paths, storedState(), (m, t) => showToast(m, t), { shortcut: true });
      } finally {
        stop();
        dismissToast(id);
        running.current = false;
      }
    };
    const onEvent = () => void run();
    window.addEventListener("tvl:apply-metadata", onEvent);
    return () => {
      window.removeEventListener("tvl:apply-metadata", onEvent);
    };
  }, [location.pathname, showToast, dismissToast]);
  return null;
}
