// The delivery dialogs of the browse screen: Send to FTP and Export to ZIP
// for the selection, opened from the menu and the tiles' context menu. The
// send and the export run on in the task tray after their dialog closed.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { recordActivity, traceFailure } from "../../frame/activity";
import { onBus } from "../../frame/bus";
import { useTasks, type TasksApi } from "../../frame/tasks";
import { useToast, type ToastApi } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { browseSlots } from "../browse/slots";
import { baseName } from "../common/text";
import { usePathDialog, type PathRequest } from "../common/usePathDialog";
import { ExportZipDialog } from "./ExportZipDialog";
import { SendToFtpDialog, type SendRequest } from "./SendToFtpDialog";
import { sendTracker } from "./tracker";
import { EXPORT_ZIP, SEND_SET, SEND_TO_FTP, setExporting, setLastSend, setSendDialogOpen } from "./useSentMarks";
import { distinctFolders, hasSeqToken, hasTokens, needsMeta, photoOf, resolveFolders, resolveNames, seqNames } from "./sendNaming";
import { readPatternMeta } from "../files/patternMeta";
import { LAST_PATHS, addSample, counted, deliverySet, effective, normalizeFolder, progressDetail, rateOf, rememberFolder, sendActivityText, sendArgs, sendCounts, type DeliverySet, type Sample, type ZipOptions, zipFileName } from "./sendRules";
import type { ScannedFile, SendSummary, SeqNames } from "../../host/contract";

export { EXPORT_ZIP, SEND_TO_FTP };

type Groups = readonly { files: readonly ScannedFile[] }[];
const firstLine = (m: string) => m.split("\n")[0] ?? "";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The failed sends still in the tray, each with the files it left undelivered
// to its destination: a later send that delivers them all takes it out.
const undelivered = new Map<string, { destinationId: number; files: Set<string> }>();

function settleFailedSends(destinationId: number, delivered: readonly string[], dismiss: ((id: string) => void) | undefined) {
  for (const [task, left] of undelivered) {
    if (left.destinationId !== destinationId) continue;
    for (const f of delivered) left.files.delete(f);
    if (left.files.size > 0) continue;
    undelivered.delete(task);
    dismiss?.(task);
  }
}

export async function runFtpSend(r: SendRequest, tasks: Pick<TasksApi, "startTask" | "updateTask" | "finishTask" | "failTask"> & Partial<Pick<TasksApi, "dismissTask">>, toast: ToastApi["showToast"], onFile?: (path: string, ok: boolean) => void, onStart?: (token: string, files: string[]) => void): Promise<SendSummary> {
  const d = r.destination;
  const n = r.files.length;
  void callCommand("settings_set", { key: "ftp_last_destination_id", value: String(d.id) }).catch(traceFailure("settings_set"));
  // The tray's Cancel stops new files at once; files in flight finish.
  let taskName = `FTP send · ${d.name} · ${counted(n, "file")}`;
  const token: string = tasks.startTask(taskName, {
    onCancel: () => {
      void callCommand("ftp_send_cancel", { progressToken: token }).catch(traceFailure("ftp_send_cancel"));
      tasks.updateTask(token, { detail: "cancelling…" });
    },
  });
  onStart?.(token, r.files);
  let samples: Sample[] = [];
  const stops: (() => void)[] = [];
  try {
    stops.push(
      listen("ftp-send-file", (f) => {
        if (f.token === token) onFile?.(f.source_path, f.ok);
      }),
      listen("ftp-send-progress", (s) => {
        if (s.token !== token) return;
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
    // storage refused: the folder is not remembered
  }
  let label = normalizeFolder(d.remote_path) || "/";
  const photos = r.files.map((f) => photoOf(f, r.photos?.get(f)));
  const e = effective(r.overrides, d);
  let meta: Map<string, Record<string, string>> | undefined;
  if (needsMeta(r.folder, e.pattern)) {
    try {
      meta = (await readPatternMeta(photos)).meta;
    } catch {
      // metadata that cannot be read: its tokens then resolve empty
    }
  }
  let remoteDirs: string[] | undefined;
  if (hasTokens(r.folder)) {
    try {
      remoteDirs = resolveFolders(r.folder, photos, meta) ?? undefined;
    } catch (err) {
      toast(`Remote path tokens failed: ${message(err)}`, "error");
    }
  }
  if (!remoteDirs && r.folder.trim() !== d.remote_path.trim()) {
    const dir = normalizeFolder(r.folder);
    remoteDirs = r.files.map(() => dir);
  }
  if (remoteDirs) {
    const k = distinctFolders(remoteDirs).length;
    label = k === 1 ? remoteDirs[0] || "/" : `${k} folders`;
    taskName = `${taskName} · ${counted(k, "folder")}`;
    tasks.updateTask(token, { name: taskName });
  }
  let remoteNames: string[] | undefined;
  let numbered: SeqNames | undefined;
  if (e.pattern !== "") {
    let start = d.filename_seq_start ?? 1;
    if (hasSeqToken(e.pattern)) {
      const dirs = distinctFolders(remoteDirs ?? r.files.map(() => d.remote_path));
      try {
        start = await callCommand("ftp_reserve_seq", { destinationId: d.id, remoteDirs: dirs, count: n, ...(r.overrides.restart ? { restartAt: r.overrides.restartAt ?? 1 } : {}) });
      } catch (err) {
        toast(`Couldn't reserve sequence numbers, so this send may reuse names: ${message(err)}`, "error");
      }
    }
    try {
      remoteNames = resolveNames(e.pattern, photos, start, remoteDirs ?? null, meta);
      // Numbered as they land, so that a failed file leaves no gap.
      if (hasSeqToken(e.pattern)) numbered = seqNames(e.pattern, photos, start, meta);
    } catch (err) {
      toast(`Filename tokens failed: ${message(err)}`, "error");
    }
  }
  const details = "Details: Settings → Delivery log";
  try {
    const args = sendArgs(d, r.overrides, r.files, token, remoteDirs, remoteNames);
    const s = await callCommand("ftp_send", numbered ? { ...args, seqNames: numbered } : args);
    const ok = s.success_count;
    // The activity line counts what the delivery log's row for this send
    // says, so the two never disagree; a log that cannot be read leaves the
    // send's own answer to count from.
    const rows = s.send_id > 0 ? await callCommand("ftp_sends_list", { limit: 50 }).catch(() => []) : [];
    const record = sendCounts(s, n, rows);
    const line = sendActivityText(d.name, label, record, s.error ? firstLine(s.error) : null);
    recordActivity(line.level, line.text);
    const delivered = s.status === "success" ? r.files : s.outcomes.filter((o) => o.ok).map((o) => o.source_path);
    settleFailedSends(d.id, delivered, tasks.dismissTask);
    if (s.status === "partial" || s.status === "failed") {
      const sent = new Set(delivered);
      undelivered.set(token, { destinationId: d.id, files: new Set(r.files.filter((f) => !sent.has(f))) });
    }
    if (s.status === "success") {
      tasks.updateTask(token, { name: `Sent ${ok}/${n} to ${d.name}` });
      tasks.finishTask(token);
    } else if (s.status === "cancelled") {
      tasks.updateTask(token, { name: `Cancelled · sent ${ok}/${n} to ${d.name}` });
      tasks.finishTask(token);
    } else if (s.status === "partial") {
      const reason = s.error ?? `${s.failure_count} failed`;
      tasks.updateTask(token, { name: `Sent ${ok}/${n} to ${d.name}` });
      tasks.failTask(token, `${reason}\n${details}`, { sticky: true });
    } else {
      tasks.updateTask(token, { name: `Send to ${d.name} failed` });
      tasks.failTask(token, `${s.error ?? `All ${s.failure_count} files failed`}\n${details}`, { sticky: true });
    }
    if (s.local_copy_error) toast(`Sent, but ${s.local_copy_error}`, "error");
    if (s.stale_temporaries_removed > 0) {
      const stale = s.stale_temporaries_removed;
      recordActivity("success", `FTP: removed ${stale} unfinished ${stale === 1 ? "file" : "files"} that earlier sends left on ${d.name}`);
    }
    return s;
  } catch (e) {
    const m = message(e);
    tasks.updateTask(token, { name: `Send to ${d.name} failed` });
    recordActivity("error", sendActivityText(d.name, label, { status: "failed", file_count: n, success_count: 0, failure_count: n }, firstLine(m)).text);
    tasks.failTask(token, `${m}\n${details}`, { sticky: true });
    undelivered.set(token, { destinationId: d.id, files: new Set(r.files) });
    // Every file gets its failed mark, even when nothing was uploaded.
    for (const f of r.files) onFile?.(f, false);
    return { send_id: 0, status: "failed", success_count: 0, failure_count: n, total_bytes: 0, outcomes: r.files.map((f) => ({ source_path: f, bytes: 0, ok: false, error: firstLine(m) || null })), error: m, local_copy_error: null, stale_temporaries_removed: 0 };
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
  setExporting(true);
  const task = tasks.startTask(`Export ZIP · ${counted(files.length, "file")}`);
  try {
    const s = await callCommand("zip_export_run", { filePaths: files, outputPath: out, ...options });
    // Every line names the export and its archive, and counts what the
    // archive holds against what was asked, as the files say.
    const name = baseName(s.output_path || out);
    const failures = s.outcomes
      .filter((o) => !o.ok)
      .map((o) => `${baseName(o.source_path)}: ${o.error ?? "failed"}`)
      .join("\n");
    if (s.status === "success") {
      toast(`ZIP saved · ${counted(s.success_count, "file")} in ${name}`, "success");
      recordActivity("success", `ZIP export: ${counted(s.success_count, "file")} in ${name}`);
      tasks.finishTask(task);
    } else if (s.status === "partial") {
      const text = `ZIP export: ${s.success_count} of ${files.length} files in ${name}, ${s.failure_count} failed`;
      toast(text, "error");
      recordActivity("error", text);
      tasks.failTask(task, `${text}\n${failures}`, { sticky: true });
    } else {
      const text = `ZIP export to ${name}: all ${s.failure_count} files failed`;
      toast(text, "error");
      recordActivity("error", text);
      tasks.failTask(task, `${text}\n${failures}`, { sticky: true });
    }
  } catch (e) {
    toast(`ZIP export failed: ${message(e)}`, "error");
    tasks.failTask(task, message(e));
  } finally {
    setExporting(false);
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
    // An open edit view stores first: the send renders the edits on the screen.
    void browseSlots.storeOpenEdits().then(() => setOpen({ kind, set }));
  }, []);
  useEffect(() => {
    const stops = [
      onBus(SEND_TO_FTP, (d) => openFor("ftp", d)),
      onBus(EXPORT_ZIP, (d) => openFor("zip", d)),
      onBus(SEND_SET, (d) => {
        const set = d as DeliverySet | null;
        if (set && Array.isArray(set.both) && set.both.length > 0) setOpen({ kind: "ftp", set });
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [openFor]);

  const ftpOpen = open?.kind === "ftp";
  useEffect(() => {
    setSendDialogOpen(ftpOpen);
    return () => setSendDialogOpen(false);
  }, [ftpOpen]);

  const close = () => setOpen(null);
  const photos = useMemo(() => {
    const m = new Map<string, ScannedFile>();
    for (const g of groups) for (const f of g.files) m.set(f.file_path, f);
    return m;
  }, [groups]);
  return (
    <>
      {open?.kind === "ftp" && (
        <SendToFtpDialog
          set={open.set}
          defaultKind="both"
          onClose={close}
          photos={photos}
          onSend={(r) => {
            close();
            let token = "";
            void runFtpSend(
              r,
              tasks,
              showToast,
              (path, ok) => sendTracker.report(token, path, ok),
              (t, files) => {
                token = t;
                sendTracker.start(t, files);
                setLastSend({ status: "sending", ok: 0, failed: 0, total: files.length, token: t });
              },
            ).then((s) => {
              sendTracker.finish(token, s.outcomes);
              // A cancelled send counts as partial when some files went.
              const status = s.status === "success" || s.status === "partial" ? s.status : s.status === "cancelled" && s.success_count > 0 ? "partial" : "failed";
              setLastSend({ status, ok: s.success_count, failed: s.failure_count, total: r.files.length, token });
            });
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
