// The Pending Edits panel: every queued metadata edit, the conflicts held by
// the write-back with their two decisions, discards of single edits, and
// "Apply Now", which starts the write-back through the task runner.
import { useCallback, useEffect, useState } from "react";
import { onBus, raise } from "../../frame/bus";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { useCatalogIngest } from "./CatalogIngestProvider";
import { displayedValue } from "./editRules";
import { CloseIcon } from "../../frame/icons";
import type { PendingEditRow } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const nameOf = (r: PendingEditRow) => r.filename || `Asset ${r.asset_id}`;

function EditLine({ row }: { row: PendingEditRow }) {
  const shown = displayedValue(row.value);
  return (
    <span className="min-w-0 flex-1 truncate" title={row.value}>
      {row.label}: {shown}
    </span>
  );
}

export function PendingEditsPanel({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  const { isRunning, startFlush } = useCatalogIngest();
  const [rows, setRows] = useState<PendingEditRow[] | null>(null);
  const reload = useCallback(() => {
    callCommand("catalog_pending_list").then(setRows, traceFailure("catalog_pending_list"));
  }, []);
  useEffect(() => {
    reload();
    return onBus("tvl:pending-edits-changed", reload);
  }, [reload]);

  const discard = async (id: number) => {
    try {
      await callCommand("catalog_discard_edits", { ids: [id] });
      raise("tvl:pending-edits-changed", { reason: "discard" });
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };
  const resolve = async (assetId: number, apply: boolean) => {
    try {
      await callCommand("catalog_resolve_conflicts", { assetIds: [assetId], apply });
      showToast(apply ? "Approved — your edits write on the next flush." : "Kept the file's version — catalog re-read from the file.", "success");
      raise("tvl:pending-edits-changed", { reason: apply ? "apply" : "resolve" });
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  const list = rows ?? [];
  const conflicts = list.filter((r) => r.status === "conflict");
  const conflictAssets = [...new Set(conflicts.map((r) => r.asset_id))];
  const queued = list.filter((r) => r.status !== "conflict");
  return (
    <ModalDialog
      open
      onClose={onClose}
      dismissOnBackdrop
      title="Pending Edits"
      widthClass="max-w-2xl"
      actions={
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
          <CloseIcon label="Close" />
        </button>
      }
    >
      <div className="flex flex-col gap-3 text-sm" data-testid="pending-edits">
        <p>Metadata edited against catalog previews. Each edit is already in the catalog (search sees it) and writes into the original file or sidecar when its drive connects.</p>
        <div className="flex items-center gap-3">
          <button
            type="button"
            className="tl-btn tl-btn-primary"
            disabled={isRunning || list.length === 0}
            onClick={() => {
              onClose();
              void startFlush();
            }}
          >
            Apply Now
          </button>
          <span className="tl-muted">Writes everything reachable right now; offline photos stay queued.</span>
        </div>
        {conflictAssets.length > 0 && (
          <section className="rounded border border-amber-500 p-3" data-testid="pending-conflicts">
            <h3 className="font-semibold">Needs your review — the file changed after you edited</h3>
            <p className="tl-muted">
              Another tool (Photo Mechanic, Lightroom…) wrote this file after your offline edit. Apply your edits (only the queued fields are touched — the other tool's
              changes to other fields survive), or keep the file's version (your queued edits are dropped and the catalog re-reads the file).
            </p>
            {conflictAssets.map((id) => {
              const mine = conflicts.filter((r) => r.asset_id === id);
              return (
                <div key={id} className="mt-2 rounded border border-[color:var(--tl-border)] p-2" data-testid="pending-conflict">
                  <div className="font-medium">{nameOf(mine[0])}</div>
                  {mine.map((r) => (
                    <div key={r.id} className="flex">
                      <EditLine row={r} />
                    </div>
                  ))}
                  <div className="mt-1 flex gap-2">
                    <button type="button" className="tl-btn tl-btn-primary" onClick={() => void resolve(id, true)}>
                      Apply My Edits
                    </button>
                    <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void resolve(id, false)}>
                      Keep the File's Version
                    </button>
                  </div>
                </div>
              );
            })}
          </section>
        )}
        {rows && list.length === 0 && <p className="tl-muted">Queue is empty — every edit has been written to its original.</p>}
        {queued.length > 0 && (
          <ul className="flex flex-col gap-1" data-testid="pending-queue">
            {queued.map((r) => (
              <li key={r.id} className="flex items-center gap-2">
                <span className="w-40 truncate">{nameOf(r)}</span>
                <EditLine row={r} />
                {r.status === "failed" && r.error && (
                  <span className="max-w-48 truncate text-[color:var(--tl-danger)]" title={r.error}>
                    {r.error}
                  </span>
                )}
                <span className="rounded border border-[color:var(--tl-border)] px-1 text-xs">{r.status === "approved" || r.status === "failed" ? r.status : "waiting"}</span>
                <button type="button" className="tl-link" title="Remove this queued write — nothing is written to the file" onClick={() => void discard(r.id)}>
                  Discard
                </button>
              </li>
            ))}
          </ul>
        )}
        <p className="tl-muted text-xs">Discard removes the queued write only — the catalog keeps the edited value until the next metadata sync re-reads the file.</p>
      </div>
    </ModalDialog>
  );
}
