// One Cloud upload as the task tray follows it, shared by the Cloud screen
// and the Send to Cloud dialog, and the Cloud screen's upload-run record,
// which outlives the screen until its upload ends.
import type { TasksApi } from "../../frame/tasks";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { timeLeft, trayDetail, trayEnd, trayFailedName, trayName } from "./uploadRules";
import type { TransferProgress, UploadResult } from "../../host/contract";

type Tray = Pick<TasksApi, "startTask" | "updateTask" | "finishTask" | "failTask">;

export type UploadRequest = {
  galleryId: string;
  gallery: string;
  paths: string[];
  skipProcessing: boolean;
  applyEdits?: boolean;
  runId: string;
  onProgress?: (p: TransferProgress) => void;
};

// Runs the upload with its tray entry; answers the result with the entry's
// id, or throws the command's error after failing the entry.
export async function runUpload(r: UploadRequest, tray: Tray): Promise<{ result: UploadResult; taskId: string }> {
  const count = r.paths.length;
  const taskId = tray.startTask(trayName(r.gallery, count));
  tray.updateTask(taskId, { detail: "Starting…", progress: 0 });
  const started = Date.now();
  let stop = () => {};
  try {
    stop = listen("cloud-upload-progress", (p) => {
      if (p.kind !== "upload" || p.run_id !== r.runId) return;
      r.onProgress?.(p);
      tray.updateTask(taskId, trayDetail(p, timeLeft(started, Date.now(), p.done, p.total)));
    });
  } catch {
    // without events the upload still runs; only its progress is not shown
  }
  try {
    const args = { galleryId: r.galleryId, paths: r.paths, skipProcessing: r.skipProcessing, runId: r.runId, ...(r.applyEdits !== undefined ? { applyEdits: r.applyEdits } : {}) };
    const result = await callCommand("cloud_upload_files", args);
    const end = trayEnd(result, count, r.gallery);
    tray.updateTask(taskId, { name: end.name });
    if (end.ok) tray.finishTask(taskId);
    else tray.failTask(taskId, end.error ?? "", { sticky: end.sticky });
    return { result, taskId };
  } catch (e) {
    tray.updateTask(taskId, { name: trayFailedName(r.gallery) });
    tray.failTask(taskId, String(e), { sticky: true });
    throw e;
  } finally {
    stop();
  }
}

// --- The Cloud screen's upload run ------------------------------------------

export type UploadRunRecord = { runId: string; gallery: string; total: number; done: number; failed: number; stopping: boolean };

let run: UploadRunRecord | null = null;
const watchers = new Set<() => void>();

export const uploadRun = {
  get: () => run,
  set(next: UploadRunRecord | null) {
    run = next;
    for (const w of watchers) w();
  },
  patch(runId: string, patch: Partial<UploadRunRecord>) {
    if (run && run.runId === runId) uploadRun.set({ ...run, ...patch });
  },
  subscribe(fn: () => void) {
    watchers.add(fn);
    return () => {
      watchers.delete(fn);
    };
  },
};
