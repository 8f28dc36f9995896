import { useEffect, useState } from "react";
import { onBus } from "./bus";
import type { ConfirmLeaveDetail } from "./busEvents";
import { ModalDialog } from "./ModalDialog";

export function LeaveGuardDialog() {
  const [detail, setDetail] = useState<ConfirmLeaveDetail | null>(null);
  useEffect(() => onBus("tvl:confirm-leave", (d) => setDetail(d as ConfirmLeaveDetail)), []);
  const close = () => setDetail(null);
  const p = detail?.prompt;
  return (
    <ModalDialog
      open={!!detail}
      onClose={close}
      title={p?.title ?? "Unsaved changes"}
      widthClass="max-w-sm"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={close}>
            {p?.stayLabel ?? "Keep editing"}
          </button>
          <button
            type="button"
            className="tl-btn tl-btn-danger"
            onClick={() => {
              const d = detail;
              close();
              d?.prompt?.onLeave?.();
              d?.proceed();
            }}
          >
            {p?.leaveLabel ?? "Discard and leave"}
          </button>
        </>
      }
    >
      <p className="text-sm">{p?.body ?? `${detail?.label} has edits you haven’t saved. Leaving now drops them.`}</p>
    </ModalDialog>
  );
}
