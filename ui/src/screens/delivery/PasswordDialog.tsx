// The password of one destination: saved to or cleared from the secrets store.
import { useState } from "react";

import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { PASSWORD_STORE_HINT, passwordSavedText } from "./parse";
import type { FtpDestination } from "../../host/contract";

export function PasswordDialog({ destination, onClose, onSaved }: { destination: FtpDestination; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);

  const save = async () => {
    if (password.length === 0) {
      showToast("Password is empty", "error");
      return;
    }
    setBusy(true);
    try {
      await callCommand("ftp_destinations_set_password", { id: destination.id, password });
      showToast(await passwordSavedText("Password saved"), "success");
      onSaved();
    } catch (e) {
      showToast(`Save failed: ${String(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  const clear = async () => {
    if (!window.confirm(`Remove password for "${destination.name}"?`)) return;
    setBusy(true);
    try {
      await callCommand("ftp_destinations_clear_password", { id: destination.id });
      showToast("Password cleared", "success");
      onSaved();
    } catch (e) {
      showToast(`Clear failed: ${String(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      open
      onClose={onClose}
      title={`Password — ${destination.name}`}
      dirty={password.length > 0}
      onSave={save}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-danger" disabled={busy} onClick={() => void clear()}>
            Clear
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => void save()}>
            Save
          </button>
        </>
      }
    >
      <label className="flex flex-col gap-1 text-sm">
        <span className="font-medium">Password</span>
        <input type="password" autoFocus className="tl-input" value={password} onChange={(e) => setPassword(e.target.value)} />
      </label>
      <p className="tl-muted mt-2 text-xs">{PASSWORD_STORE_HINT}</p>
    </ModalDialog>
  );
}
