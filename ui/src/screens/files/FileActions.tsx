// Plugs the file dialogs into the browse screen: F2 / Ctrl+Shift+R and the
// File menu's "Rename Files…" open the Rename dialog, Ctrl+C and Ctrl+M the
// copy and move dialogs, the Image menu's "Save As…" the Save As dialog,
// Delete the trash; the grid's menu adds Rename…, Restore original filename,
// Copy to…, Move to…, Save As… and Move to Trash. Every action covers all
// files of each chosen photo (a RAW and its JPEG).
import { useEffect, useRef, useState } from "react";
import { onBus } from "../../frame/bus";
import { useToast, type ToastApi } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { browseSlots } from "../browse/slots";
import { BROWSE_SELECTION_KEY, readStoredList } from "../common/storage";
import { errorText } from "../common/text";
import { raiseRenamed } from "./fileEvents";
import { TransferDialog, TrashDialog, trashFiles } from "./FileDialogs";
import { pairFinalPaths } from "./ingestPlan";
import { captureKey, groupCaptures } from "./namingPattern";
import { RenameDialog } from "./RenameDialog";
import { SaveAsDialog } from "./SaveAsDialog";
import { RESTORE_TAGS, restoreNothingToast, restorePlan, restoreToast } from "./renamePlan";
import type { ScannedFile } from "../../host/contract";

const parentOf = (p: string) => p.slice(0, Math.max(1, Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"))));

// The listed records of the given paths and their capture partners, in the
// order given, each photo's files together.
export async function captureFiles(paths: readonly string[]): Promise<ScannedFile[]> {
  const folders = [...new Set(paths.map(parentOf))];
  const byKey = new Map<string, ScannedFile[]>();
  for (const folder of folders) {
    const listed = await callCommand("browse_list_photos", { folder, recursive: false });
    for (const f of listed) {
      const k = captureKey(f.file_path);
      byKey.set(k, [...(byKey.get(k) ?? []), f]);
    }
  }
  const out: ScannedFile[] = [];
  const seen = new Set<string>();
  for (const p of paths) {
    const k = captureKey(p);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(...(byKey.get(k) ?? []));
  }
  return out;
}

type Open = { kind: "rename" | "trash" | "copy" | "move" | "saveAs"; files: ScannedFile[]; done?: () => void } | null;

const storedSelection = () => readStoredList(BROWSE_SELECTION_KEY);

// The browse screen reads its trash slot once while it renders; the slot is
// there from the start and reaches whichever host is mounted.
let trashImpl: ((paths: string[], confirm: boolean) => Promise<void>) | null = null;
browseSlots.trash = async (paths, confirm) => {
  if (trashImpl) await trashImpl(paths, confirm);
};

export function FileActionsHost() {
  const toast = useToast();
  // The slots outlive a render; they reach the current toasts through this.
  const toastRef = useRef(toast);
  useEffect(() => {
    toastRef.current = toast;
  });
  const [open, setOpen] = useState<Open>(null);

  useEffect(() => {
    const showToast: ToastApi["showToast"] = (...a) => toastRef.current.showToast(...a);
    const show = (kind: "rename" | "copy" | "move" | "saveAs") => (paths: string[]) => {
      if (paths.length === 0) return;
      // An open edit view stores first: the dialog offers and renders its edits.
      void browseSlots
        .storeOpenEdits()
        .then(() => captureFiles(paths))
        .then(
        (files) => files.length > 0 && setOpen({ kind, files }),
        (e) => showToast(errorText(e), "error"),
      );
    };
    const restore = async (paths: string[]) => {
      try {
        const files = await captureFiles(paths);
        const rows = await callCommand("metadata_read_for_photos", { filePaths: files.map((f) => f.file_path), tags: RESTORE_TAGS });
        const plan = restorePlan(files, new Map(rows.map((r) => [r.file_path, r.tags])));
        if (plan.paths.length === 0) {
          const t = restoreNothingToast(plan, files.length);
          return showToast(t.text, t.error ? "error" : "success");
        }
        const out = await callCommand("files_rename_batch", { paths: plan.paths, targetNames: plan.targets });
        const t = restoreToast(plan, out);
        showToast(t.text, t.error ? "error" : "success");
        raiseRenamed(pairFinalPaths(plan.paths, out));
      } catch (e) {
        showToast(`Restore failed: ${errorText(e)}`, "error");
      }
    };
    browseSlots.selectionActions.rename = show("rename");
    browseSlots.selectionActions.copy = show("copy");
    browseSlots.selectionActions.move = show("move");
    browseSlots.selectionActions.saveAs = show("saveAs");
    browseSlots.selectionActions.restoreNames = (paths) => void restore(paths);
    trashImpl = async (paths, confirm) => {
      if (paths.length === 0) return;
      const files = await captureFiles(paths);
      if (!confirm && !files.some((f) => f.protected)) {
        await trashFiles(
          files.map((f) => f.file_path),
          groupCaptures(files).length,
          toastRef.current,
        );
        return;
      }
      await new Promise<void>((resolve) => setOpen({ kind: "trash", files, done: resolve }));
    };
    browseSlots.selectionActions.trashPhotos = (paths) =>
      void browseSlots.trash?.(paths, true).then(
        () => raiseRenamed([]),
        (e) => showToast(errorText(e), "error"),
      );
    const offRename = onBus("tvl:rename", () => show("rename")(storedSelection()));
    const offCopy = onBus("tvl:copy-to-folder", () => show("copy")(storedSelection()));
    const offSaveAs = onBus("tvl:save-as", () => show("saveAs")(storedSelection()));
    const offMove = onBus("tvl:move-to-folder", () => show("move")(storedSelection()));
    const offReveal = onBus("tvl:reveal-in-finder", () => {
      const first = storedSelection()[0];
      if (first) callCommand("shell_reveal_in_finder", { path: first }).catch((e) => showToast(`Reveal failed: ${errorText(e)}`, "error"));
    });
    return () => {
      offRename();
      offCopy();
      offSaveAs();
      offMove();
      offReveal();
      delete browseSlots.selectionActions.saveAs;
      delete browseSlots.selectionActions.rename;
      delete browseSlots.selectionActions.copy;
      delete browseSlots.selectionActions.move;
      delete browseSlots.selectionActions.restoreNames;
      delete browseSlots.selectionActions.trashPhotos;
      trashImpl = null;
    };
  }, []);

  if (!open) return null;
  const close = () => {
    open.done?.();
    setOpen(null);
  };
  if (open.kind === "rename") return <RenameDialog files={open.files} onClose={close} onRenamed={raiseRenamed} />;
  if (open.kind === "trash") return <TrashDialog files={open.files} onDone={close} />;
  if (open.kind === "saveAs") return <SaveAsDialog files={open.files} onDone={close} />;
  return (
    <TransferDialog
      files={open.files}
      mode={open.kind}
      onDone={(moves) => {
        if (moves) raiseRenamed(moves);
        close();
      }}
    />
  );
}
