// "Storage & Backup": where the preview store is and what it holds, the
// move of the store to an empty folder on another drive, a backup of the
// catalog and a restore from one, all run through the catalog task runner.
import { useEffect, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { useCatalogIngest } from "./CatalogIngestProvider";
import { grouped, sizeText, storeReach } from "./rules";
import { CloseIcon } from "../../frame/icons";
import type { PreviewStoreInfo } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

// Kept while the catalog screen stays open.
let copyPreviews = false;

export function StoragePanel({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const { isRunning, restoreStaged, startMoveStore, startBackup, startRestore } = useCatalogIngest();
  const [withPreviews, setWithPreviews] = useState(copyPreviews);
  const [staging, setStaging] = useState(false);
  const [info, setInfo] = useState<PreviewStoreInfo | null>(null);
  useEffect(() => {
    callCommand("catalog_store_info").then(setInfo, traceFailure("catalog_store_info"));
  }, []);
  const move = async () => {
    let dest: string | null;
    try {
      dest = await pick({ kind: "open", title: "Move preview store to… (pick or create an EMPTY folder)", directory: true });
    } catch (e) {
      console.error("folder picker failed", errorText(e));
      return;
    }
    if (dest === null) return;
    onClose();
    void startMoveStore(dest).catch((e) => showToast(errorText(e), "error"));
  };
  const folder = async (title: string): Promise<string | null> => {
    try {
      return await pick({ kind: "open", title, directory: true });
    } catch (e) {
      console.error("folder picker failed", errorText(e));
      return null;
    }
  };
  const backUp = async () => {
    const dest = await folder("Back up Tarnsvale to…");
    if (dest === null) return;
    onClose();
    void startBackup(dest, withPreviews);
  };
  const restore = async () => {
    const path = await folder("Restore from backup… (pick the Tarnsvale-Backup-… folder)");
    if (path === null) return;
    onClose();
    setStaging(true);
    void startRestore(path).finally(() => setStaging(false));
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      dismissOnBackdrop
      title="Storage & Backup"
      widthClass="max-w-xl"
      actions={
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
          <CloseIcon label="Close" />
        </button>
      }
    >
      <section className="rounded border border-[color:var(--tl-border)] p-3 text-sm" data-testid="catalog-preview-store">
        <h3 className="font-semibold">Preview store</h3>
        {info ? (
          <>
            <p className="truncate font-mono text-xs" title={info.dir}>
              {info.dir}
            </p>
            <p className="mt-1">
              {grouped(info.files)} files · {sizeText(info.bytes)}
              {info.is_default && " · default location"}
              {storeReach(info) === "not-made-yet" && " · made with the first previews"}
              {storeReach(info) === "unreachable" && <span className="text-amber-600"> · not reachable — connect its drive</span>}
            </p>
          </>
        ) : (
          <p className="tl-muted">Loading…</p>
        )}
        <p className="tl-muted mt-2">
          Move the cached previews to a bigger drive. Everything is copied and verified before the catalog switches over, then the old copy is removed. The catalog
          database stays on this computer either way.
        </p>
        <button type="button" className="tl-btn tl-btn-secondary mt-2" disabled={isRunning || !info?.exists} onClick={() => void move()}>
          Move Store
        </button>
      </section>
      <section className="mt-3 rounded border border-[color:var(--tl-border)] p-3 text-sm" data-testid="catalog-backup-card">
        <h3 className="font-semibold">Back up Tarnsvale</h3>
        <p className="tl-muted">
          Writes a dated Tarnsvale-Backup folder — the database (photos index, saved searches, rosters, jobs, settings) plus the headshots — to a folder you pick. Fast — it's the index, not
          the images. Settings → Backup &amp; Restore has the full story.
        </p>
        <label className="mt-2 flex items-center gap-2">
          <input
            type="checkbox"
            checked={withPreviews}
            onChange={(e) => {
              copyPreviews = e.target.checked;
              setWithPreviews(e.target.checked);
            }}
          />
          Also copy the previews ({info ? sizeText(info.bytes) : "…"}) — self-contained but slow
        </label>
        <button type="button" className="tl-btn tl-btn-secondary mt-2" disabled={isRunning} onClick={() => void backUp()}>
          Back Up
        </button>
      </section>
      <section className="mt-3 rounded border border-[color:var(--tl-border)] p-3 text-sm" data-testid="catalog-restore-card">
        <h3 className="font-semibold">Restore from backup</h3>
        {restoreStaged ? (
          <>
            <p>Restore staged — relaunch to finish. The current database and headshots are kept alongside as .pre-restore copies, so this is reversible.</p>
            <button type="button" className="tl-btn tl-btn-primary mt-2" onClick={() => void callCommand("app_restart").catch((e) => showToast(errorText(e), "error"))}>
              Relaunch Now
            </button>
          </>
        ) : (
          <>
            <p className="tl-muted">
              Pick a Tarnsvale-Backup folder. It replaces the database and headshots on the next launch; the current copies are kept as .pre-restore files. Previews not in the backup rebuild
              from your drives via Regenerate.
            </p>
            <button type="button" className="tl-btn tl-btn-secondary mt-2" disabled={isRunning} onClick={() => void restore()}>
              {staging ? "Staging…" : "Restore"}
            </button>
          </>
        )}
      </section>
      {dialog}
    </ModalDialog>
  );
}
