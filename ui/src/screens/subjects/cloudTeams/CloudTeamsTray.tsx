// The task-tray entry that mirrors a running Cloud teams check anywhere in
// the interface: opened once headshots are downloaded or indexed, closed by
// the check's summary or shortly after its last progress record.
import { useEffect, useRef } from "react";
import { listen } from "../../../host/bridge";
import { useTasks } from "../../../frame/tasks";
import { lineText, progressFraction, summaryMessage } from "./rules";

export const TRAY_CLOSE_MS = 1500;

export function CloudTeamsTray() {
  const { startTask, updateTask, finishTask, failTask } = useTasks();
  const entry = useRef<string | null>(null);
  const closer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const stopCloser = () => {
      if (closer.current !== null) clearTimeout(closer.current);
      closer.current = null;
    };
    const offProgress = listen("cloud-teams-progress", (p) => {
      if (p === null) {
        if (entry.current === null) return;
        const id = entry.current;
        stopCloser();
        closer.current = setTimeout(() => {
          closer.current = null;
          if (entry.current !== id) return;
          entry.current = null;
          finishTask(id);
        }, TRAY_CLOSE_MS);
        return;
      }
      if (entry.current === null) {
        if (p.stage === "checking" || p.count <= 0) return;
        entry.current = startTask("Cloud teams for Vorlink");
      }
      stopCloser();
      updateTask(entry.current, { progress: progressFraction(p), detail: lineText(p) });
    });
    const offSynced = listen("cloud-teams-synced", (summary) => {
      const id = entry.current;
      if (id === null) return;
      stopCloser();
      entry.current = null;
      const message = summaryMessage(summary, "sync");
      if (message?.kind === "error") {
        failTask(id, message.text);
        return;
      }
      updateTask(id, { progress: 1, detail: message?.text ?? undefined });
      finishTask(id);
    });
    return () => {
      stopCloser();
      offProgress();
      offSynced();
    };
  }, [startTask, updateTask, finishTask, failTask]);
  return null;
}
