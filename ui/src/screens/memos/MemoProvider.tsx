// The window's one memo-transcription provider: folder sweeps run one at a
// time through it, each as a tray task that the user can stop, with its
// progress from "memo-transcribe-progress". Queued callers wait for the sweep
// before them; others get a toast while one runs. A card ingest hands each
// destination folder over on the bus ("tvl:transcribe-folder") once its
// focus check is through; those sweeps queue behind any sweep in progress.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { progressDetail, RateMeter } from "../../frame/taskProgress";
import { useTasks } from "../../frame/tasks";
import { useToast } from "../../frame/toast";
import { onBus } from "../../frame/bus";
import { baseName, errorText } from "../common/text";
import { failedToast, ingestSweep, isUnavailable, TRANSCRIBE_FOLDER_EVENT } from "./memoText";
import { traceFailure } from "../../frame/activity";

export type MemoApi = {
  runFolder: (folder: string, label: string, paths?: string[] | null, options?: { queue?: boolean }) => Promise<void>;
  running: boolean;
  completed: number;
};

const MemoContext = createContext<MemoApi | null>(null);

export function MemoProvider({ children }: { children: ReactNode }) {
  const { startTask, updateTask, finishTask, failTask } = useTasks();
  const { showToast } = useToast();
  const [running, setRunning] = useState(false);
  const [completed, setCompleted] = useState(0);
  const current = useRef<{ task: string; done: Promise<void>; meter: RateMeter } | null>(null);

  useEffect(
    () =>
      listen("memo-transcribe-progress", (p) => {
        const c = current.current;
        if (!c || !(p.total > 0)) return;
        c.meter.add(p.done, Date.now());
        updateTask(c.task, { progress: p.done / p.total, detail: `${progressDetail(p.done, p.total, c.meter.rate())} memos` });
      }),
    [updateTask],
  );

  const runFolder = useCallback<MemoApi["runFolder"]>(
    async (folder, label, paths, options) => {
      if (options?.queue) {
        // Never rejects: the run before reports its own failure.
        while (current.current) await current.current.done;
      }
      if (current.current) {
        showToast("Memo transcription is already running — watch the tasks tray.", "info");
        return;
      }
      let settle: () => void = () => undefined;
      const done = new Promise<void>((resolve) => (settle = resolve));
      const task = startTask(`Transcribing memos · ${label}`, {
        onCancel: () => void callCommand("memo_transcribe_cancel").catch(traceFailure("memo_transcribe_cancel", undefined)),
      });
      current.current = { task, done, meter: new RateMeter() };
      setRunning(true);
      try {
        const result = await callCommand("memo_transcribe_folder", { folder, recursive: false, ...(paths ? { paths } : {}) });
        finishTask(task);
        const text = failedToast(label, result.failed);
        if (text) showToast(text, "error");
      } catch (e) {
        const error = errorText(e);
        failTask(task, error);
        if (!isUnavailable(error)) showToast(`Memo transcription failed · ${label}: ${error}`, "error");
      } finally {
        current.current = null;
        setRunning(false);
        settle();
        setCompleted((n) => n + 1);
      }
    },
    [startTask, finishTask, failTask, showToast],
  );

  // The ingest dialog has already read the setting; a sweep it asks for runs.
  useEffect(
    () =>
      onBus(TRANSCRIBE_FOLDER_EVENT, (detail) => {
        const sweep = ingestSweep(detail);
        if (sweep) void runFolder(sweep.folder, baseName(sweep.folder) || sweep.folder, sweep.paths, { queue: true });
      }),
    [runFolder],
  );

  const api = useMemo<MemoApi>(() => ({ runFolder, running, completed }), [runFolder, running, completed]);
  return <MemoContext.Provider value={api}>{children}</MemoContext.Provider>;
}

export function useMemos(): MemoApi {
  const api = useContext(MemoContext);
  if (!api) throw new Error("useMemos outside MemoProvider");
  return api;
}
