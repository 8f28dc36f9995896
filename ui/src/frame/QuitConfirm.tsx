import { useEffect, useState } from "react";
import { listen } from "../host/bridge";
import { callCommand } from "../host/callCommand";
import { ModalDialog } from "./ModalDialog";
import { useVorlinkRuns } from "./vorlinkRuns";
import { traceFailure } from "./activity";

export function quitBody(waiting: number): string {
  if (waiting > 0) {
    return `A Vorlink run is still going, and ${waiting} more ${waiting === 1 ? "is" : "are"} waiting in line. Quit now and none of them will finish. You’ll need to start them again. Quit anyway?`;
  }
  return "A Vorlink run is still going. Quit now and it won't finish — you'll need to run it again. Quit anyway?";
}

export function QuitConfirm() {
  const [open, setOpen] = useState(false);
  const { waitingCount } = useVorlinkRuns();
  useEffect(() => listen("confirm-quit", () => setOpen(true)), []);
  const close = () => setOpen(false);
  return (
    <ModalDialog
      open={open}
      onClose={close}
      title="Vorlink is still processing"
      widthClass="max-w-sm"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={close}>
            Keep working
          </button>
          <button
            type="button"
            className="tl-btn tl-btn-danger"
            onClick={() => {
              callCommand("force_quit").catch(traceFailure("force_quit"));
            }}
          >
            Quit anyway
          </button>
        </>
      }
    >
      <p className="text-sm">{quitBody(waitingCount)}</p>
    </ModalDialog>
  );
}
