// Runs the long catalog tasks from the interface, one at a time like the back
// end's own guard, each with a task-tray entry, progress and a cancel action;
// also starts the automatic metadata sync, write-back and backup. Commands go
// through an injected caller typed by the command contract, so that tests can
// hand in their own.
import type { BusName, raise } from "../../frame/bus";
import { RateMeter, progressDetail } from "../../frame/taskProgress";
import type { TasksApi } from "../../frame/tasks";
import type { ToastType } from "../../frame/toast";
import type { Listen } from "../../host/bridge";
import type { CatalogIngestProgress } from "../../host/contract";
import { errorText } from "../common/text";
import { tabSize } from "./rules";
import type { CatalogInvoke } from "./api";
import type { AutoBackupRunResult, CatalogIngestSummary, FlushSummary, PruneSummary } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type CatalogProgress = { phase: string; done: number; total: number; current: string };

export type RunnerDeps = {
  invoke: CatalogInvoke;
  tasks: Pick<TasksApi, "startTask" | "updateTask" | "finishTask" | "failTask">;
  toast: (message: string, type: ToastType) => void;
  // Window events of the interface ("tvl:…").
  raise: typeof raise;
  onWindowEvent: (name: BusName, handler: (detail: unknown) => void) => () => void;
  // Back-end events.
  onEvent: Listen;
  now?: () => number;
};

export type FolderToIngest = { root: string; label: string };
export type RunnerState = { isRunning: boolean; progress: CatalogProgress | null; restoreStaged: boolean };

export const BUSY = "A catalog task is already running — watch the tasks tray.";
export const INGEST_BUSY = "A catalog ingest is already running — watch the tasks tray.";
export const AUTO_SYNC_DELAY_MS = 10_000;
export const WRITE_BACK_DELAY_MS = 3000;
export const AUTO_BACKUP_DELAY_MS = 15_000;
export const AUTO_BACKUP_RETRY_MS = 60_000;
export const AUTO_BACKUP_RETRIES = 5;
// Left by a restore that switched the restored companion server off.
export const SYNC_NOTICE_KEY = "catalog_sync_restore_notice";
export const SYNC_NOTICE =
  "The restored catalog had the phone companion server switched on. It stays off on this computer until you turn it on again in Pair a Phone.";

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;
const gib = (bytes: number) => (bytes / 2 ** 30).toFixed(1);
const sep = (n: number) => n.toLocaleString();
const busyRefusal = (e: string) => e.includes("A catalog task is already running");
const AUTO_BACKUP_FAILED: AutoBackupRunResult = { ran: null, skipped: "failed", pruned: 0, dest_dir: null };

export function ingestSummaryText(s: CatalogIngestSummary): { text: string; fileErrors: number } {
  const fileErrors = s.derivative_errors.length + s.hash_errors.length;
  let text = `${s.new_assets} new, ${s.existing_assets} already known`;
  if (s.skipped_unchanged > 0) text += ` · ${s.skipped_unchanged} unchanged (fast-skipped)`;
  if (s.pruned_missing > 0) text += ` · ${s.pruned_missing} no longer on the drive (forgotten)`;
  if (fileErrors > 0) text += ` · ${fileErrors} file errors`;
  return { text, fileErrors };
}

type Task<T> = {
  label: string;
  name: string;
  auto?: boolean;
  busyText?: string;
  body: () => Promise<T>;
  done: (result: T) => void;
  failed: (error: string) => void;
};

type Timer = ReturnType<typeof setTimeout> | null;
type TimerName = "sync" | "writeBack" | "backup" | "drain";
const TIMER_NAMES: TimerName[] = ["sync", "writeBack", "backup", "drain"];

export class CatalogTaskRunner {
  private current: { taskId: string; label: string } | null = null;
  private progress: CatalogProgress | null = null;
  private restoreStaged = false;
  private queue: FolderToIngest[] = [];
  private meters = new Map<string, RateMeter>();
  private state: RunnerState = { isRunning: false, progress: null, restoreStaged: false };
  private subscribers = new Set<() => void>();
  private stops: (() => void)[] = [];
  private timers: Record<TimerName, Timer> = { sync: null, writeBack: null, backup: null, drain: null };
  private onlineIds: Set<number> | null = null;
  private backupRetries = 0;
  private readonly now: () => number;

  constructor(private deps: RunnerDeps) {
    this.now = deps.now ?? Date.now;
  }

  // ---- state for the screens

  snapshot = (): RunnerState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private changed() {
    this.state = { isRunning: this.current !== null, progress: this.progress, restoreStaged: this.restoreStaged };
    for (const fn of this.subscribers) fn();
  }

  // ---- life

  // Listens and starts the automatic work; `stop` ends all of it.
  begin(): void {
    this.stop();
    const d = this.deps;
    this.stops.push(
      d.onEvent("catalog-ingest-progress", (p) => this.onProgress(p)),
      d.onWindowEvent("tvl:volumes-changed", () => {
        void this.checkDrives();
        this.scheduleAutoBackup();
      }),
      d.onWindowEvent("tvl:pending-edits-changed", (detail) => {
        const reason = typeof detail === "string" ? detail : (detail as { reason?: unknown } | null)?.reason;
        if (reason === "save" || reason === "apply") this.restart("writeBack", WRITE_BACK_DELAY_MS, () => void this.writeBackIfOnline());
      }),
    );
    d.invoke("backup_info", {}).then(
      (info) => {
        this.restoreStaged = Boolean(info?.restore_staged);
        this.changed();
      },
      traceFailure("catalog task"),
    );
    d.invoke("settings_get", { key: SYNC_NOTICE_KEY }).then(
      (v) => {
        if (v !== "1") return;
        d.toast(SYNC_NOTICE, "info");
        d.invoke("settings_set", { key: SYNC_NOTICE_KEY, value: null }).catch(traceFailure("settings_set"));
      },
      traceFailure("sync notice"),
    );
    void this.checkDrives();
    this.scheduleAutoBackup();
  }

  stop(): void {
    for (const s of this.stops) s();
    this.stops = [];
    for (const k of TIMER_NAMES) this.clear(k);
  }

  private clear(k: TimerName) {
    const t = this.timers[k];
    if (t !== null) clearTimeout(t);
    this.timers[k] = null;
  }

  private restart(k: TimerName, ms: number, fn: () => void) {
    this.clear(k);
    this.timers[k] = setTimeout(() => {
      this.timers[k] = null;
      fn();
    }, ms);
  }

  // ---- the common task frame

  private async run<T>(task: Task<T>): Promise<boolean> {
    const d = this.deps;
    if (this.current) {
      if (!task.auto) d.toast(task.busyText ?? BUSY, "info");
      return false;
    }
    const taskId = d.tasks.startTask(task.name, { onCancel: () => this.cancel() });
    this.current = { taskId, label: task.label };
    this.progress = null;
    this.meters.set(taskId, new RateMeter());
    this.changed();
    try {
      const result = await task.body();
      d.tasks.finishTask(taskId);
      task.done(result);
    } catch (e) {
      const error = errorText(e);
      d.tasks.failTask(taskId, error);
      task.failed(error);
    } finally {
      this.meters.delete(taskId);
      this.current = null;
      this.progress = null;
      this.changed();
      this.drainSoon();
    }
    return true;
  }

  private onProgress(p: CatalogIngestProgress) {
    const cur = this.current;
    if (!cur) return;
    this.progress = { phase: p.phase, done: p.done, total: p.total, current: p.current };
    this.changed();
    const { done, total } = this.progress;
    if (total > 0) {
      const meter = this.meters.get(cur.taskId);
      meter?.add(done, this.now());
      this.deps.tasks.updateTask(cur.taskId, { progress: Math.min(1, done / total), detail: progressDetail(done, total, meter?.rate() ?? null) });
    }
  }

  cancel = (): void => {
    const cur = this.current;
    if (!cur) return;
    this.deps.tasks.updateTask(cur.taskId, { name: `Catalog · ${cur.label} · cancelling…` });
    this.deps.invoke("catalog_ingest_cancel", {}).catch(traceFailure("catalog_ingest_cancel"));
  };

  // ---- ingests

  start = async (folder: FolderToIngest): Promise<void> => {
    const { root, label } = folder;
    await this.run({
      label,
      name: `Catalog · ${label}`,
      busyText: INGEST_BUSY,
      body: () => this.deps.invoke("catalog_ingest", { root }),
      done: (s) => {
        const { text, fileErrors } = ingestSummaryText(s);
        if (s.cancelled) this.deps.toast(`Catalog ingest cancelled · ${label} — kept ${text}`, "info");
        else this.deps.toast(`Cataloged ${s.volume_label}: ${text}`, fileErrors > 0 ? "info" : "success");
        this.deps.raise("tvl:catalog-ingest-done");
      },
      failed: (e) => this.deps.toast(`Catalog ingest failed · ${label}: ${e}`, "error"),
    });
  };

  startMany = (folders: readonly FolderToIngest[]): void => {
    if (folders.length === 0) return;
    if (this.current) {
      this.queue.push(...folders);
      this.deps.toast(`Queued ${plural(folders.length, "folder")} — ingests run one at a time.`, "info");
      return;
    }
    const [first, ...rest] = folders;
    if (rest.length > 0) this.deps.toast(`Cataloging ${folders.length} folders back-to-back — watch the tasks tray.`, "info");
    this.queue.push(...rest);
    void this.start(first);
  };

  // Queued folders start one by one as tasks end, whatever task it was and
  // however it ended; a folder stays queued while another task holds the slot.
  private drainSoon() {
    if (this.queue.length === 0 || this.timers.drain !== null) return;
    this.timers.drain = setTimeout(() => {
      this.timers.drain = null;
      if (this.current || this.queue.length === 0) return;
      void this.start(this.queue.shift()!);
    }, 0);
  }

  queued(): readonly FolderToIngest[] {
    return this.queue;
  }

  // ---- the other tasks

  startPrune = async (volumeId: number | null, apply: boolean): Promise<PruneSummary | null> => {
    let answer: PruneSummary | null = null;
    await this.run({
      label: "prune",
      name: apply ? "Catalog · forgetting missing files" : "Catalog · checking for missing files",
      body: () => this.deps.invoke("catalog_prune_missing", { volumeId, apply }),
      done: (s) => {
        answer = s;
        if (!s.dry_run && (s.removed > 0 || s.assets_removed > 0)) this.deps.raise("tvl:catalog-ingest-done");
      },
      failed: (e) => this.deps.toast(`Find missing files failed: ${e}`, "error"),
    });
    return answer;
  };

  private writeBackToasts(s: FlushSummary, explicit: boolean) {
    const t = this.deps.toast;
    if (s.assets_flushed > 0) {
      let text = `Wrote ${plural(s.fields_written, "edit")} to ${plural(s.assets_flushed, "photo")}`;
      if (s.skipped_offline > 0) text += ` · ${s.skipped_offline} still waiting for a drive`;
      if (s.failed > 0) text += ` · ${s.failed} failed (kept queued)`;
      if (s.cancelled) text += " · cancelled partway";
      t(text, s.failed > 0 ? "info" : "success");
    } else if (s.failed > 0) {
      t(`Write-back failed for ${plural(s.failed, "photo")} — kept queued, see Pending Edits`, "error");
    } else if (explicit && s.held_conflicts === 0) {
      t(s.skipped_offline > 0 ? `${plural(s.skipped_offline, "photo")} waiting — connect the drive to write these edits` : "No queued edits to write.", "info");
    }
    if (s.held_conflicts > 0) t(`Edits on ${plural(s.held_conflicts, "photo")} need your review — Pending Edits on the Catalog page`, "info");
    if (s.assets_flushed > 0 || s.held_conflicts > 0 || s.failed > 0) this.deps.raise("tvl:pending-edits-changed", { reason: "flush" });
    if (s.assets_flushed > 0) this.deps.raise("tvl:catalog-ingest-done");
  }

  startFlush = async (options: { auto?: boolean } = {}): Promise<void> => {
    const auto = options.auto ?? false;
    await this.run({
      label: "write-back",
      name: "Catalog · writing back edits",
      auto,
      body: () => this.deps.invoke("catalog_flush_pending", {}),
      done: (s) => this.writeBackToasts(s, !auto),
      failed: (e) => {
        if (!(auto && busyRefusal(e))) this.deps.toast(`Write-back failed: ${e}`, "error");
      },
    });
  };

  startMetaRefresh = async (force = false, options: { auto?: boolean } = {}): Promise<void> => {
    const auto = options.auto ?? false;
    const d = this.deps;
    await this.run({
      label: "metadata",
      name: auto ? "Catalog · auto-syncing metadata" : "Catalog · syncing metadata",
      auto,
      body: async () => {
        try {
          this.writeBackToasts(await d.invoke("catalog_flush_pending", {}), false);
        } catch (e) {
          const error = errorText(e);
          if (!(auto && busyRefusal(error))) d.toast(`Write-back failed: ${error}`, "error");
        }
        return d.invoke("catalog_refresh_metadata", { force });
      },
      done: (s) => {
        if (!auto || s.refreshed > 0 || s.errors > 0 || s.cancelled) {
          let text = s.cancelled ? `Metadata sync cancelled — ${s.refreshed} updated so far` : `Metadata sync — ${s.refreshed} updated, ${s.unchanged} re-read unchanged`;
          if (s.skipped_current > 0) text += ` · ${s.skipped_current} skipped (unchanged since last sync)`;
          if (s.skipped_offline > 0) text += ` · ${s.skipped_offline} on unplugged drives`;
          if (s.errors > 0) text += ` · ${s.errors} errors`;
          d.toast(text, s.errors > 0 ? "info" : "success");
        }
        if (s.refreshed > 0) d.raise("tvl:catalog-ingest-done");
      },
      failed: (e) => {
        if (!(auto && busyRefusal(e))) d.toast(`Metadata sync failed: ${e}`, "error");
      },
    });
  };

  startRegenerate = async (force = false): Promise<void> => {
    const d = this.deps;
    await this.run({
      label: "regenerate",
      name: "Catalog · regenerating previews",
      body: () => d.invoke("catalog_regenerate_previews", { force }),
      done: (s) => {
        let text = s.cancelled ? `Regenerate cancelled — ${s.regenerated} done` : `Regenerated ${s.regenerated} previews at ${s.preview_dim}px q${s.preview_quality}`;
        if (s.skipped_current > 0) text += ` · ${s.skipped_current} already at these settings`;
        if (s.skipped_offline > 0) text += ` · ${s.skipped_offline} on unplugged drives`;
        if (s.errors > 0) text += ` · ${s.errors} errors`;
        d.toast(text, s.errors > 0 ? "info" : "success");
        d.raise("tvl:catalog-ingest-done");
      },
      failed: (e) => d.toast(`Regenerate failed: ${e}`, "error"),
    });
  };

  startMoveStore = async (dest: string): Promise<void> => {
    const d = this.deps;
    await this.run({
      label: "move-store",
      name: "Catalog · moving preview store",
      body: () => d.invoke("catalog_move_derivatives", { dest }),
      done: (s) => {
        let text = s.cancelled
          ? "Move cancelled — the store stays where it was; partial copies were cleaned up."
          : `Preview store moved — ${s.files_moved} files (${gib(s.bytes_moved)} GB) now at ${s.new_dir}`;
        if (!s.cancelled && !s.old_removed) text += " · old folder couldn't be removed — safe to delete by hand";
        d.toast(text, "success");
        d.raise("tvl:catalog-ingest-done");
      },
      failed: (e) => d.toast(`Move failed — store unchanged: ${e}`, "error"),
    });
  };

  startBackup = async (destDir: string, includePreviews: boolean): Promise<void> => {
    const d = this.deps;
    await this.run({
      label: "backup",
      name: "Catalog · backing up",
      body: () => d.invoke("catalog_backup", { destDir, includePreviews }),
      done: (s) => {
        let text = `Backed up — ${tabSize(s.db_bytes)} database + ${sep(s.headshot_files)} headshot files`;
        if (includePreviews) {
          text += ` · previews: ${sep(s.preview_files)} added (${gib(s.preview_bytes)} GB), ${sep(s.preview_skipped)} already there`;
          if (s.preview_removed > 0) text += `, ${sep(s.preview_removed)} removed`;
        }
        if (s.cancelled) text += " · previews sync cancelled partway";
        d.toast(text, "success");
      },
      failed: (e) => d.toast(`Backup failed: ${e}`, "error"),
    });
  };

  runAutoBackup = async (force = false): Promise<AutoBackupRunResult | null> => {
    const d = this.deps;
    let answer: AutoBackupRunResult | null = null;
    await this.run({
      label: "backup",
      name: force ? "Catalog · backing up" : "Catalog · automatic backup",
      auto: !force,
      body: () => d.invoke("auto_backup_run", { force }),
      done: (r) => {
        answer = r;
        if (r.ran) {
          let text = r.ran.db_bytes > 0 ? `Backed up — ${tabSize(r.ran.db_bytes)} database + ${sep(r.ran.headshot_files)} headshot files` : "Previews synced";
          if (r.ran.preview_files > 0 || r.ran.preview_removed > 0) text += ` · previews ${r.ran.preview_files} added, ${r.ran.preview_removed} removed`;
          if (r.pruned > 0) text += ` · ${plural(r.pruned, "old backup")} removed`;
          if (r.ran.cancelled) text += " · cancelled partway";
          d.toast(text, "success");
        } else if (force) {
          const why = r.skipped === "drive not connected" ? "Backup drive isn't connected." : r.skipped === "unchanged" ? "Nothing changed since the last backup." : `Backup skipped: ${r.skipped}`;
          d.toast(why, "info");
        }
      },
      failed: (e) => {
        answer = AUTO_BACKUP_FAILED;
        d.toast(`Automatic backup failed: ${e}`, "error");
      },
    });
    return answer;
  };

  startRestore = async (backupPath: string): Promise<boolean> => {
    const d = this.deps;
    let staged = false;
    await this.run({
      label: "restore",
      name: "Catalog · staging restore",
      body: () => d.invoke("catalog_restore_stage", { backupPath }),
      done: (s) => {
        if (s.cancelled) {
          d.toast("Restore cancelled — nothing was changed.", "info");
          return;
        }
        staged = true;
        this.restoreStaged = true;
        let text = "Restore staged — relaunch Tarnsvale to finish.";
        if (s.had_manifest) {
          text += ` ${sep(s.headshot_files)} headshot files`;
          if (s.preview_files > 0) text += ` and ${sep(s.preview_files)} previews`;
          text += " are waiting.";
        } else {
          text += " (Older .db-only backup — headshots aren't included.)";
        }
        const cleared = s.derivative_rows_cleared ?? 0;
        if (cleared > 0) text += ` ${sep(cleared)} ${cleared === 1 ? "preview" : "previews"} from the other computer couldn't be used here and will be made again with Regenerate.`;
        const paths = s.paths_cleared ?? [];
        if (paths.length > 0) text += ` ${paths.map((p) => `${p}.`).join(" ")} Choose them again where you set them.`;
        const renames = s.renames_dropped ?? 0;
        if (renames > 0) text += ` ${sep(renames)} ${renames === 1 ? "file" : "files"} of interrupted sends in the backup will show as not sent; the restored catalog won't touch any server for them.`;
        d.toast(text, "success");
      },
      failed: (e) => d.toast(`Restore failed: ${e}`, "error"),
    });
    return staged;
  };

  discardStagedRestore = async (): Promise<void> => {
    try {
      await this.deps.invoke("backup_discard_staged", {});
      this.restoreStaged = false;
      this.changed();
      this.deps.toast("Staged restore discarded — nothing was changed.", "success");
    } catch (e) {
      this.deps.toast(`Could not discard it: ${errorText(e)}`, "error");
    }
  };

  // ---- automatic work

  // A catalogued drive that comes online gets its metadata synced 10 s later
  // (one sync for drives that connect close together).
  private async checkDrives() {
    try {
      const volumes = await this.deps.invoke("catalog_volumes", {});
      const online = new Set(volumes.filter((v) => v.is_online).map((v) => v.id));
      const previous = this.onlineIds;
      this.onlineIds = online;
      const arrived = previous === null ? online.size > 0 : [...online].some((id) => !previous.has(id));
      if (!arrived) return;
      if ((await this.deps.invoke("settings_get", { key: "catalog_auto_sync" })) === "0") return;
      this.restart("sync", AUTO_SYNC_DELAY_MS, () => void this.startMetaRefresh(false, { auto: true }));
    } catch {
      // a settings read or refresh start that fails: the next drive change tries again
    }
  }

  private async writeBackIfOnline() {
    try {
      const volumes = await this.deps.invoke("catalog_volumes", {});
      if (volumes.some((v) => v.is_online)) await this.startFlush({ auto: true });
    } catch {
      // a volume list that fails: edits stay queued for the next save or drive change
    }
  }

  private scheduleAutoBackup() {
    this.backupRetries = 0;
    this.restart("backup", AUTO_BACKUP_DELAY_MS, () => void this.autoBackup());
  }

  private async autoBackup() {
    const r = await this.runAutoBackup(false);
    if ((r === null || r.skipped === "busy") && this.backupRetries < AUTO_BACKUP_RETRIES) {
      this.backupRetries++;
      this.restart("backup", AUTO_BACKUP_RETRY_MS, () => void this.autoBackup());
    }
  }
}
