// Settings → Backup & Restore: back up to a drive, restore from a backup at
// the next start, the pre-restore copies earlier restores left, and the
// automatic backup bound to one external drive. Long work goes through the
// catalog task runner, so the tasks tray shows it on every screen.
import { useCallback, useEffect, useRef, useState } from "react";
import { onBus } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { useCatalogIngest } from "./CatalogIngestProvider";
import { grouped, storeReach, tabSize } from "./rules";
import type { AutoBackupConfigInput, AutoBackupStatus, BackupFolder, BackupInfo, BackupSpaceEstimate, PreviewStoreInfo } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export { tabSize };

export function bannerText(phase: string | undefined, done: number, total: number): { title: string; detail: string } {
  const title = phase === "backup" ? "Backing up…" : phase === "restore" ? "Staging restore…" : "Catalog task running…";
  const detail = total > 0 ? `${grouped(done)} / ${grouped(total)} files` : phase === "backup" ? "Writing the database snapshot…" : "Preparing…";
  return { title, detail };
}

const DEFAULT_INPUT: Omit<AutoBackupConfigInput, "dest_dir"> = { enabled: false, include_previews: false, interval_hours: 24, keep: 5 };

export function BackupSettings() {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const { isRunning, progress, restoreStaged, startBackup, startRestore, discardStagedRestore, runAutoBackup, cancel } = useCatalogIngest();
  const [info, setInfo] = useState<BackupInfo | null>(null);
  const [store, setStore] = useState<PreviewStoreInfo | null | undefined>(undefined);
  const [status, setStatus] = useState<AutoBackupStatus | null>(null);
  const [estimate, setEstimate] = useState<BackupSpaceEstimate | null>(null);
  const [folders, setFolders] = useState<BackupFolder[]>([]);
  const [withPreviews, setWithPreviews] = useState(false);
  const [busy, setBusy] = useState<"restore" | "remove" | null>(null);
  const [configuring, setConfiguring] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const wasRunning = useRef(isRunning);

  const loadStatus = useCallback(async (withEstimate: boolean) => {
    try {
      const s = await callCommand("auto_backup_status");
      if (withEstimate && s.drive_online && s.dest_dir) setEstimate(await callCommand("backup_space_estimate", { destDir: s.dest_dir }));
      setStatus(s);
      const listed = s.drive_online && s.dest_dir ? await callCommand("backup_list", { destDir: s.dest_dir }).catch(traceFailure("backup_list", null)) : null;
      setFolders(listed ? listed.backups : []);
    } catch (e) {
      traceFailure("auto_backup_status")(e);
      setStatus(null);
    }
  }, []);
  const load = useCallback(() => {
    callCommand("backup_info").then(setInfo, (e) => showToast(`Could not read the data folder: ${errorText(e)}`, "error"));
    callCommand("catalog_store_info").then(setStore, (e) => (traceFailure("catalog_store_info")(e), setStore(null)));
    void loadStatus(true);
  }, [loadStatus, showToast]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- load() sets state only after its calls answer
    load();
  }, [load]);
  useEffect(() => {
    if (wasRunning.current && !isRunning) load();
    wasRunning.current = isRunning;
  }, [isRunning, load]);
  useEffect(() => onBus("tvl:volumes-changed", () => void loadStatus(false)), [loadStatus]);

  const held = isRunning || busy !== null;
  const staged = restoreStaged || Boolean(info?.restore_staged);

  // A chooser that cannot open says so; nothing is chosen then.
  const choose = (request: Parameters<typeof pick>[0]) =>
    pick(request).catch((e: unknown) => (showToast(`Could not open the chooser: ${errorText(e)}`, "error"), null));
  const backUp = async () => {
    const folder = await choose({ kind: "open", title: "Back up Tarnsvale to… (an external drive is the point)", directory: true });
    if (folder) void startBackup(folder, withPreviews);
  };
  const restore = async (file: boolean) => {
    const path = file
      ? await choose({ kind: "open", title: "Restore from an older .db snapshot…", filters: [{ name: "Catalog snapshot", extensions: ["db"] }] })
      : await choose({ kind: "open", title: "Restore from backup… (pick the Tarnsvale-Backup-… folder)", directory: true });
    if (!path) return;
    setBusy("restore");
    try {
      await startRestore(path);
    } finally {
      setBusy(null);
    }
  };
  const removeCopies = async () => {
    setConfirmRemove(false);
    setBusy("remove");
    try {
      const freed = await callCommand("backup_discard_pre_restore");
      showToast(`Removed the pre-restore copies (${tabSize(freed)}).`, "success");
      load();
    } catch (e) {
      showToast(`Could not remove them: ${errorText(e)}`, "error");
    } finally {
      setBusy(null);
    }
  };
  const configure = async (changes: Partial<AutoBackupConfigInput>, bound?: boolean) => {
    const base = status ? { enabled: status.enabled, include_previews: status.include_previews, interval_hours: status.interval_hours, keep: status.keep } : DEFAULT_INPUT;
    setConfiguring(true);
    try {
      const next = await callCommand("auto_backup_configure", { input: { ...base, dest_dir: null, ...changes } });
      setStatus(next);
      if (bound) showToast(`Automatic backup bound to ${next.volume_label ?? "the drive"}.`, "success");
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setConfiguring(false);
    }
  };
  const chooseDrive = async () => {
    const folder = await choose({ kind: "open", title: "Automatic backup folder… (on the external drive)", directory: true });
    if (folder) await configure({ dest_dir: folder, enabled: true }, true);
  };
  const deleteUnfinished = async (folder: BackupFolder) => {
    setConfiguring(true);
    try {
      await callCommand("backup_delete_unfinished", { backupDir: folder.dir });
      showToast(`Deleted the unfinished backup ${folder.name}.`, "success");
      await loadStatus(false);
    } catch (e) {
      showToast(`Could not delete it: ${errorText(e)}`, "error");
    } finally {
      setConfiguring(false);
    }
  };
  const backUpNow = async () => {
    await runAutoBackup(true);
    load();
  };

  const reach = store ? storeReach(store) : null;
  const storeSize = store === undefined ? "…" : store && reach === "reachable" ? tabSize(store.bytes) : reach === "not-made-yet" ? "no previews yet" : "drive not connected";
  const banner = bannerText(progress?.phase, progress?.done ?? 0, progress?.total ?? 0);
  const bound = Boolean(status?.volume_uuid);
  const autoHeld = held || configuring;

  return (
    <div className="flex max-w-3xl flex-col gap-6 text-sm" data-testid="backup-settings">
      <h2 className="text-lg font-semibold">Backup &amp; Restore</h2>
      {isRunning && (
        <div className="flex items-center justify-between gap-3 rounded border border-[color:var(--tl-border)] p-3" data-testid="backup-banner">
          <div>
            <p className="font-semibold">{banner.title}</p>
            <p className="tl-muted">{banner.detail} · buttons come back when it finishes</p>
          </div>
          <button type="button" className="tl-btn tl-btn-secondary" title="Stop the copy. A backup keeps what's already complete; a restore staging is discarded." onClick={cancel}>
            Cancel
          </button>
        </div>
      )}

      <section className="flex flex-col gap-2" data-testid="backup-section">
        <h3 className="font-semibold">Back up</h3>
        <p>
          Writes one dated folder, <code>Tarnsvale-Backup-…</code>, to a drive you pick. It holds the database (rosters, jobs, Vorlink results, catalog index, settings) and the headshots, so a
          restore brings your people back with their faces. It does not hold your photos — the originals stay on their drives.
        </p>
        <p data-testid="backup-sizes">
          {info ? (
            <>
              Database <b>{tabSize(info.db_bytes)}</b> · headshots <b>{tabSize(info.headshot_bytes)}</b> ({grouped(info.headshot_files)} files)
            </>
          ) : (
            "Measuring…"
          )}
        </p>
        <label className="flex items-start gap-2">
          <input type="checkbox" checked={withPreviews} disabled={store !== undefined && !(store && store.exists)} onChange={(e) => setWithPreviews(e.target.checked)} />
          <span>
            Also keep a copy of the catalog previews ({storeSize}) — one shared Tarnsvale-Previews folder next to the backups, updated in place: only new files copy, only removed ones go.
            Without it, previews rebuild from your drives via Regenerate
          </span>
        </label>
        <div className="flex items-center gap-3">
          <button type="button" className="tl-btn tl-btn-primary" title="Pick a folder on an external drive; a dated backup folder is created inside it" disabled={held} onClick={() => void backUp()}>
            Back Up…
          </button>
          {info && (
            <span className="tl-muted">
              from <span className="font-mono">{info.data_dir}</span>
            </span>
          )}
        </div>
      </section>

      <section className="flex flex-col gap-2" data-testid="restore-section">
        <h3 className="font-semibold">Restore</h3>
        {staged ? (
          <>
            <p>Restore staged — relaunch to finish. The current database and headshots are kept alongside as .pre-restore copies, so this is reversible.</p>
            <div className="flex gap-2">
              <button type="button" className="tl-btn tl-btn-primary" onClick={() => void callCommand("app_restart").catch((e) => showToast(errorText(e), "error"))}>
                Relaunch Now
              </button>
              <button type="button" className="tl-btn tl-btn-secondary" title="Forget the staged backup; the current data stays as it is" disabled={isRunning} onClick={() => void discardStagedRestore().then(load)}>
                Cancel staged restore
              </button>
            </div>
          </>
        ) : (
          <>
            <p>
              Pick a <code>Tarnsvale-Backup-…</code> folder. It replaces this computer's database and headshots on the next launch; the current copies are kept as .pre-restore files. Works across
              computers — stored paths are rewritten for this machine.
            </p>
            <div className="flex items-center gap-3">
              <button type="button" className="tl-btn tl-btn-secondary" disabled={held} onClick={() => void restore(false)}>
                {busy === "restore" ? "Staging…" : "Restore from Backup…"}
              </button>
              <button type="button" className="tl-link text-xs underline" title="Backups made before headshots were included are a single .db file" disabled={held} onClick={() => void restore(true)}>
                Restore an older .db snapshot…
              </button>
            </div>
          </>
        )}
        <p className="tl-muted text-xs">
          FTP passwords and the cloud sign-in are not carried across to another computer. Photos on drives that are not connected to the new computer show as offline until they are.
        </p>
      </section>

      {info && info.pre_restore_entries.length > 0 && (
        <section className="flex flex-col gap-2" data-testid="pre-restore-section">
          <h3 className="font-semibold">Pre-restore copies</h3>
          <p>Earlier restores set the previous database and folders aside instead of deleting them. Once you're happy with the restored data they are just taking up space.</p>
          <ul className="font-mono text-xs">
            {info.pre_restore_entries.map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
          {confirmRemove ? (
            <div className="flex items-center gap-2">
              <span>Remove {tabSize(info.pre_restore_bytes)}? You can't roll back to them afterwards.</span>
              <button type="button" className="tl-btn tl-btn-danger" disabled={held} onClick={() => void removeCopies()}>
                Yes, remove
              </button>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setConfirmRemove(false)}>
                Cancel
              </button>
            </div>
          ) : (
            <button type="button" className="tl-btn tl-btn-secondary self-start" disabled={held} onClick={() => setConfirmRemove(true)}>
              {busy === "remove" ? "Removing…" : `Remove pre-restore copies (${tabSize(info.pre_restore_bytes)})`}
            </button>
          )}
        </section>
      )}

      <section className="flex flex-col gap-2" data-testid="auto-backup-section">
        <div className="flex items-center justify-between">
          <h3 className="font-semibold">Automatic backup</h3>
          <label className="flex items-center gap-1">
            <input type="checkbox" checked={Boolean(status?.enabled)} disabled={configuring || !bound} onChange={(e) => void configure({ enabled: e.target.checked })} />
            {status?.enabled ? "On" : "Off"}
          </label>
        </div>
        <p>
          Bind one external drive. Whenever it's connected, Tarnsvale backs up to it — at most once per interval, and not at all when nothing has changed since the last one. Old dated backups
          are rotated out; the previews folder is a single copy kept up to date in place, so repeat backups don't grow it.
        </p>
        {status && bound ? (
          <p data-testid="auto-backup-drive">
            <b>{status.volume_label ?? "Drive"}</b>
            {status.rel_dir && ` / ${status.rel_dir}`}{" "}
            {status.drive_online ? <span className="text-green-700">· connected</span> : <span>· not connected</span>}
            {status.drive_online && ` · ${status.backups_present} backup${status.backups_present === 1 ? "" : "s"} there${status.mirror_present ? ", previews mirrored" : ""}`}
          </p>
        ) : (
          <p>No drive bound yet.</p>
        )}
        {status?.drive_online && folders.some((f) => !f.complete) && (
          <ul className="flex flex-col gap-1" data-testid="unfinished-backups">
            {folders
              .filter((f) => !f.complete)
              .map((f) => (
                <li key={f.dir} className="flex items-center gap-2">
                  <span>{f.label}</span>
                  <span className="tl-muted font-mono text-xs">{f.name}</span>
                  <button type="button" className="tl-btn tl-btn-secondary" title="It has no manifest, so it can't be restored" disabled={autoHeld} onClick={() => void deleteUnfinished(f)}>
                    Delete
                  </button>
                </li>
              ))}
          </ul>
        )}
        {status?.drive_online && estimate && <SpaceLines estimate={estimate} includePreviews={status.include_previews} />}
        <div className="flex gap-2">
          <button
            type="button"
            className="tl-btn tl-btn-secondary"
            title="Pick a folder on the external drive; the drive is remembered by its volume identity, so a rename still matches"
            disabled={autoHeld}
            onClick={() => void chooseDrive()}
          >
            {bound ? "Change drive folder…" : "Choose drive folder…"}
          </button>
          <button
            type="button"
            className="tl-btn tl-btn-secondary"
            title="Run the automatic backup now, even if nothing changed or the interval hasn't passed"
            disabled={autoHeld || !bound || !status?.drive_online}
            onClick={() => void backUpNow()}
          >
            Back up now
          </button>
        </div>
        {status && bound && (
          <div className="flex flex-col gap-2">
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={status.include_previews} disabled={configuring} onChange={(e) => void configure({ include_previews: e.target.checked })} />
              Include previews ({store === undefined ? "…" : store && store.exists ? tabSize(store.bytes) : "…"}, first time only; incremental after)
            </label>
            <label className="flex items-center gap-2">
              At most
              <select className="tl-input" value={status.interval_hours} disabled={configuring} onChange={(e) => void configure({ interval_hours: Number(e.target.value) })}>
                <option value={0}>every connect</option>
                <option value={24}>daily</option>
                <option value={168}>weekly</option>
              </select>
            </label>
            <label className="flex items-center gap-2">
              Keep last
              <select className="tl-input" value={status.keep} disabled={configuring} onChange={(e) => void configure({ keep: Number(e.target.value) })}>
                <option value={3}>3</option>
                <option value={5}>5</option>
                <option value={10}>10</option>
              </select>
              backups
            </label>
          </div>
        )}
        {status?.last_at && (
          <p className="tl-muted" data-testid="auto-backup-last">
            Last checked {new Date(status.last_at).toLocaleString()}
            {status.last_result && ` — ${status.last_result}`}
          </p>
        )}
      </section>
      {dialog}
    </div>
  );
}

function SpaceLines({ estimate: e, includePreviews }: { estimate: BackupSpaceEstimate; includePreviews: boolean }) {
  return (
    <div className="text-xs">
      <p>
        {tabSize(e.avail_bytes)} free · database + headshots need {tabSize(e.base_footprint)}
        {e.avail_bytes < e.base_footprint && <span className="tl-danger"> — not enough room</span>}
      </p>
      {includePreviews && e.preview_store_online && (
        <p>
          Previews: {grouped(e.preview_files)} files, {tabSize(e.preview_bytes)} on this computer, <b>{tabSize(e.preview_footprint)}</b> on that drive
          {e.avail_bytes < e.base_footprint + e.preview_footprint && <span className="tl-danger"> — won't fit</span>}
        </p>
      )}
      {e.block_bytes >= 65536 && (
        <p className="tl-danger">
          This drive allocates {tabSize(e.block_bytes)} per file, so the previews would take about {tabSize(e.preview_footprint)} there instead of {tabSize(e.preview_bytes)}. Keep previews off
          for this drive, or use one formatted with small clusters.
        </p>
      )}
    </div>
  );
}
