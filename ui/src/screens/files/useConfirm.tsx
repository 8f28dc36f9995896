// A question the file dialogs ask before they go on (copy anyway, run
// despite the disk check, apply the crops): a promise of the answer and the
// dialog that asks it, placed beside the asking dialog.
import { useCallback, useState, type ReactNode } from "react";
import { ModalDialog } from "../../frame/ModalDialog";

export type Question = { title: string; body: string; ok: string; cancel?: string };

export function useConfirm(): { ask: (q: Question) => Promise<boolean>; dialog: ReactNode } {
  const [open, setOpen] = useState<(Question & { resolve: (go: boolean) => void }) | null>(null);
  const ask = useCallback((q: Question) => new Promise<boolean>((resolve) => setOpen({ ...q, resolve })), []);
  const answer = (go: boolean) => {
    open?.resolve(go);
    setOpen(null);
  };
  const dialog = (
    <ModalDialog
      open={open !== null}
      onClose={() => answer(false)}
      title={open?.title ?? ""}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => answer(false)}>
            {open?.cancel ?? "Cancel"}
          </button>
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => answer(true)}>
            {open?.ok}
          </button>
        </>
      }
    >
      <p className="text-sm">{open?.body}</p>
    </ModalDialog>
  );
  return { ask, dialog };
}
