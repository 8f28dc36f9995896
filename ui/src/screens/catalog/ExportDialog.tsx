// Exports out of the catalog: the dialog that copies a selection into a
// chosen folder as HD previews or full-res originals, and the single-file
// copies of one preview or one original through a save dialog.
import { useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import type { ExportKind } from "../../host/catalogCommands";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { grouped, plural } from "./rules";
import type { CatalogExportResult } from "../../host/contract";

export function exportToast(kind: ExportKind, r: CatalogExportResult): string {
  const parts = [`Exported ${plural(r.files_exported, "file")}`];
  if (r.assets_skipped > 0) parts.push(`${grouped(r.assets_skipped)} skipped (${kind === "original" ? "drive offline" : "no preview"})`);
  if (r.errors.length > 0) parts.push(`${r.errors.length} failed — first: ${r.errors[0]}`);
  return parts.join(" · ");
}

export function ExportDialog({
  ids,
  preferVolumeId,
  preferFolder,
  onClose,
  onDone,
}: {
  ids: number[];
  preferVolumeId: number | null;
  preferFolder: string | null;
  onClose: () => void;
  onDone: () => void;
}) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [busy, setBusy] = useState(false);
  const run = async (kind: ExportKind) => {
    let destDir: string | null;
    try {
      destDir = await pick({ kind: "open", title: "Export to folder", directory: true });
    } catch (e) {
      showToast(errorText(e), "error");
      return;
    }
    if (destDir === null) return;
    setBusy(true);
    try {
      const r = await callCommand("catalog_export_assets", { assetIds: ids, destDir, kind, preferVolumeId, preferFolder });
      showToast(exportToast(kind, r), r.errors.length > 0 ? "error" : "success");
      onDone();
    } catch (e) {
      showToast(`Export failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={() => !busy && onClose()}
      dismissOnBackdrop={!busy}
      title={`Export ${grouped(ids.length)} photo${ids.length === 1 ? "" : "s"}`}
      actions={
        <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} onClick={onClose}>
          {busy ? "Exporting…" : "Cancel"}
        </button>
      }
    >
      <div className="flex flex-col gap-3 text-sm" data-testid="catalog-export">
        <p>You'll pick a destination folder next. Your source files are only read, never changed.</p>
        <button type="button" className="tl-btn tl-btn-secondary flex flex-col items-start text-left" disabled={busy} onClick={() => void run("preview")}>
          <span className="font-semibold">Export HD Previews</span>
          <span className="tl-muted">Client-ready JPEGs from the catalog — works with every drive unplugged. Named &lt;filename&gt;_preview.jpg.</span>
        </button>
        <button type="button" className="tl-btn tl-btn-secondary flex flex-col items-start text-left" disabled={busy} onClick={() => void run("original")}>
          <span className="font-semibold">Export Originals</span>
          <span className="tl-muted">Full-res files, original names (RAW + JPEG both copy). Only photos on connected drives — offline ones are counted and skipped.</span>
        </button>
      </div>
      {dialog}
    </ModalDialog>
  );
}

// One file copied to a path chosen in a save dialog; with an asset id the
// copy gets that asset's metadata.
export function useSingleExport() {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const exportFile = async (srcPath: string, defaultName: string, assetId: number | null) => {
    let destPath: string | null;
    try {
      destPath = await pick({ kind: "save", title: "Export", defaultPath: defaultName });
    } catch (e) {
      showToast(errorText(e), "error");
      return;
    }
    if (destPath === null) return;
    try {
      await callCommand("catalog_export_file", { srcPath, destPath, assetId });
      showToast(`Exported to ${destPath}`, "success");
    } catch (e) {
      showToast(`Export failed: ${errorText(e)}`, "error");
    }
  };
  return { exportFile, dialog };
}
