// "Storage & Backup": where the preview store is and what it holds, and the
// move of the store to an empty folder on another drive, run through the
// catalog task runner.
import { useEffect, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import type { PreviewStoreInfo } from "../../host/catalogCommands";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { useCatalogIngest } from "./CatalogIngestProvider";
import { grouped, sizeText } from "./rules";

export function StoragePanel({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const { isRunning, startMoveStore } = useCatalogIngest();
  const [info, setInfo] = useState<PreviewStoreInfo | null>(null);
  useEffect(() => {
    callCommand("catalog_store_info").then(setInfo, () => {});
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
  return (
    <ModalDialog
      open
      onClose={onClose}
      dismissOnBackdrop
      title="Storage & Backup"
      widthClass="max-w-xl"
      actions={
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
          ✕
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
              {!info.exists && <span className="text-amber-600"> · not reachable — connect its drive</span>}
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
      {dialog}
    </ModalDialog>
  );
}
