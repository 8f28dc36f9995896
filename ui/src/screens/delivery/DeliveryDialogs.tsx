// The delivery dialogs of the browse screen: Send to FTP and Export to ZIP
// for the selection, opened from the menu and the tiles' context menu. The
// send and the export run on in the task tray after their dialog closed.
import { useCallback, useEffect, useRef, useState } from "react";

import { recordActivity } from "../../frame/activity";
import { onBus } from "../../frame/bus";
import { useTasks, type TasksApi } from "../../frame/tasks";
import { useToast, type ToastApi } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import type { SendSummary } from "../../host/deliveryCommands";
import { usePathDialog, type PathRequest } from "../common/usePathDialog";
import { ExportZipDialog } from "./ExportZipDialog";
import { SendToFtpDialog, type SendRequest } from "./SendToFtpDialog";
import { markFile, sendFinished, startSendSeq } from "./useSentMarks";
import { LAST_PATHS, addSample, counted, deliverySet, normalizeFolder, progressDetail, rateOf, rememberFolder, sendArgs, type DeliverySet, type Sample, type SendProgress, type ZipOptions, zipFileName } from "./sendRules";

export const SEND_TO_FTP = "tvl:send-to-ftp";
export const EXPORT_ZIP = "tvl:export-zip";

type Groups = readonly { files: readonly { file_path: string }[] }[];
const firstLine = (m: string) => m.split("\n")[0] ?? "";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function runFtpSend(r: SendRequest, tasks: Pick<TasksApi, "startTask" | "updateTask" | "finishTask" | "failTask">, toast: ToastApi["showToast"], onFile?: (path: string, ok: boolean) => void): Promise<SendSummary> {
  const d = r.destination;
  const n = r.files.length;
  void callCommand("settings_set", { key: "ftp_last_destination_id", value: String(d.id) }).catch(() => {});
  const token = tasks.startTask(`FTP send · ${d.name} · ${counted(n, "file")}`);
  let samples: Sample[] = [];
  const stops: (() => void)[] = [];
  try {
    stops.push(
      listen("ftp-send-file", (p) => {
        const f = p as { token?: string; source_path?: string; ok?: boolean };
        if (f?.token === token && typeof f.source_path === "string") onFile?.(f.source_path, !!f.ok);
      }),
      listen("ftp-send-progress", (p) => {
        const s = p as SendProgress;
        if (s?.token !== token) return;
        samples = addSample(samples, { t: Date.now(), bytes: s.bytes_sent });
        const { detail, fraction } = progressDetail(s, rateOf(samples));
        tasks.updateTask(token, { detail, progress: fraction });
      }),
    );
  } catch {
    // without events the send still runs; only its progress is not shown
  }
  try {
    localStorage.setItem(LAST_PATHS, rememberFolder(localStorage.getItem(LAST_PATHS), d, r.folder));
  } catch {
    // not remembered
  }
  let label = normalizeFolder(d.remote_path) || "/";
  let remoteDirs: string[] | undefined;
  if (r.folder.trim() !== d.remote_path.trim()) {
    const dir = normalizeFolder(r.folder);
    remoteDirs = r.files.map(() => dir);
    label = dir || "/";
    tasks.updateTask(token, { name: `FTP send · ${d.name} · ${counted(n, "file")} · 1 folder` });
  }
  const details = "Details: Settings → Delivery log";
  try {
    const s = await callCommand("ftp_send", sendArgs(d, r.overrides, r.files, token, remoteDirs) as { destinationId: number; filePaths: string[] });
    const ok = s.success_count;
    if (s.status === "success") {
      tasks.updateTask(token, { name: `Sent ${ok}/${n} to ${d.name}` });
      tasks.finishTask(token);
      recordActivity("success", `FTP: sent ${ok}/${n} to ${d.name} · ${label}`);
    } else if (s.status === "partial") {
      const reason = s.error ?? `${s.failure_count} failed`;
      tasks.updateTask(token, { name: `Sent ${ok}/${n} to ${d.name}` });
      recordActivity("error", `FTP: sent ${ok}/${n} to ${d.name} · ${label} · ${reason}`);
      tasks.failTask(token, `${reason}\n${details}`, { sticky: true });
    } else {
      tasks.updateTask(token, { name: `Send to ${d.name} failed` });
      recordActivity("error", `FTP: send to ${d.name} · ${label} failed · ${s.error ?? `all ${s.failure_count} files failed`}`);
      tasks.failTask(token, `${s.error ?? `All ${s.failure_count} files failed`}\n${details}`, { sticky: true });
    }
    if (s.local_copy_error) toast(`Sent, but ${s.local_copy_error}`, "error");
    return s;
  } catch (e) {
    const m = message(e);
    tasks.updateTask(token, { name: `Send to ${d.name} failed` });
    recordActivity("error", `FTP: send to ${d.name} · ${label} failed · ${firstLine(m)}`);
    tasks.failTask(token, `${m}\n${details}`, { sticky: true });
    // Every file gets its failed mark, even when nothing was uploaded.
    for (const f of r.files) onFile?.(f, false);
    return { send_id: 0, status: "failed", success_count: 0, failure_count: n, total_bytes: 0, outcomes: r.files.map((f) => ({ source_path: f, bytes: 0, ok: false, error: firstLine(m) || null })), error: m, local_copy_error: null };
  } finally {
    stops.forEach((s) => s());
  }
}

export async function runZipExport(
  files: string[],
  options: ZipOptions,
  folder: string | null,
  pick: (r: PathRequest) => Promise<string | null>,
  tasks: Pick<TasksApi, "startTask" | "finishTask" | "failTask">,
  toast: ToastApi["showToast"],
  defaultName: string,
): Promise<void> {
  if (files.length === 0) return;
  let out: string | null;
  try {
    out = await pick({ kind: "save", title: "Save ZIP archive", defaultPath: folder ? `${folder.replace(/[\\/]+$/, "")}/${defaultName}` : defaultName, filters: [{ name: "ZIP", extensions: ["zip"] }] });
  } catch (e) {
    toast(`Save dialog failed: ${message(e)}`, "error");
    return;
  }
  if (!out) return;
  const task = tasks.startTask(`Export ZIP · ${counted(files.length, "file")}`);
  try {
    const s = await callCommand("zip_export_run", { filePaths: files, outputPath: out, ...options });
    if (s.status === "success") {
      toast(`ZIP saved · ${counted(s.success_count, "file")}`, "success");
      tasks.finishTask(task);
    } else if (s.status === "partial") {
      toast(`Partial · ${s.success_count} ok, ${s.failure_count} failed`, "error");
      tasks.failTask(task, `${s.success_count} ok, ${s.failure_count} failed`);
    } else {
      toast(`All ${s.failure_count} files failed`, "error");
      tasks.failTask(task, `All ${s.failure_count} files failed`);
    }
  } catch (e) {
    toast(`ZIP export failed: ${message(e)}`, "error");
    tasks.failTask(task, message(e));
  }
}

export function DeliveryDialogs({ selected, groups, folder }: { selected: () => string[]; groups: Groups; folder: string | null }) {
  const tasks = useTasks();
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [open, setOpen] = useState<{ kind: "ftp" | "zip"; set: DeliverySet } | null>(null);
  const latest = useRef({ selected, groups });
  useEffect(() => {
    latest.current = { selected, groups };
  });

  const openFor = useCallback((kind: "ftp" | "zip", detail: unknown) => {
    const given = (detail as { paths?: unknown } | null)?.paths;
    const paths = Array.isArray(given) ? given.filter((p): p is string => typeof p === "string") : latest.current.selected();
    const set = deliverySet(paths, latest.current.groups);
    if (set.both.length === 0) return;
    setOpen({ kind, set });
  }, []);
  useEffect(() => {
    const stops = [onBus(SEND_TO_FTP, (d) => openFor("ftp", d)), onBus(EXPORT_ZIP, (d) => openFor("zip", d))];
    return () => stops.forEach((s) => s());
  }, [openFor]);

  const close = () => setOpen(null);
  return (
    <>
      {open?.kind === "ftp" && (
        <SendToFtpDialog
          set={open.set}
          defaultKind="both"
          onClose={close}
          onSend={(r) => {
            close();
            const seq = startSendSeq();
            void runFtpSend(r, tasks, showToast, (path, ok) => markFile(path, ok, seq)).then(sendFinished);
          }}
        />
      )}
      {open?.kind === "zip" && (
        <ExportZipDialog
          set={open.set}
          defaultKind="both"
          onClose={close}
          onConfirm={(files, options) => {
            close();
            void runZipExport(files, options, folder, pick, tasks, showToast, zipFileName(folder, new Date()));
          }}
        />
      )}
      {dialog}
    </>
  );
}
