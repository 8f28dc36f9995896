// Tells the user which saved logins must be entered again after the secrets
// store was lost; shown until "Done".
import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { callCommand } from "../host/callCommand";
import { ModalDialog } from "./ModalDialog";
import { traceFailure } from "./activity";

export type VaultAction = { text: string; button: string; action: "pair" | "delivery" | "cloud" };

export function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function vaultActions(raw: unknown): VaultAction[] {
  if (typeof raw !== "string") return [];
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
  if (!v || typeof v !== "object") return [];
  const n = v as { phones?: unknown; cloud?: unknown; ftp?: unknown };
  const ftp = Array.isArray(n.ftp) ? n.ftp.filter((x): x is string => typeof x === "string" && x !== "") : [];
  const out: VaultAction[] = [];
  if (n.phones === true) {
    out.push({
      text: "Pair your phone again. A phone paired before this can't reach Veverur until it scans the new code.",
      button: "Pair Phone…",
      action: "pair",
    });
  }
  if (ftp.length > 0) {
    out.push({
      text: `Enter the FTP password again for ${joinNames(ftp)}. ${ftp.length === 1 ? "It's" : "They're"} marked Pwd missing in Delivery.`,
      button: "Open Delivery",
      action: "delivery",
    });
  }
  if (n.cloud === true) {
    out.push({ text: "Sign in to Tarnsvale Cloud again in the Cloud panel.", button: "Open Cloud", action: "cloud" });
  }
  return out;
}

export function VaultNotice() {
  const [actions, setActions] = useState<VaultAction[]>([]);
  const [open, setOpen] = useState(false);
  const navigate = useNavigate();
  useEffect(() => {
    callCommand("settings_get", { key: "vault_reset_notice" }).then(
      (raw) => {
        const list = vaultActions(raw);
        setActions(list);
        setOpen(list.length > 0);
      },
      traceFailure("vault notice"),
    );
  }, []);
  const go = (a: VaultAction["action"]) => {
    setOpen(false);
    if (a === "pair") navigate("/catalog", { state: { openPairing: true } });
    else if (a === "delivery") navigate("/settings", { state: { tab: "delivery" } });
    else navigate("/cloud");
  };
  const done = () => {
    callCommand("settings_set", { key: "vault_reset_notice", value: null }).catch(traceFailure("settings_set"));
    setOpen(false);
  };
  return (
    <ModalDialog
      open={open}
      onClose={() => setOpen(false)}
      title="Set up a few things again"
      actions={
        <button type="button" className="tl-btn tl-btn-primary" onClick={done}>
          Done
        </button>
      }
    >
      <p className="mb-3 text-sm">
        Tarnsvale Veverur couldn't open the logins it saved on this computer. That happens after moving to a new
        computer, or when the desktop's keyring (the Secret Service) or the key file that stands in for it is reset.
        Your catalog, rosters, templates and settings are all here.
      </p>
      <ul className="flex flex-col gap-2">
        {actions.map((a) => (
          <li key={a.action} className="flex items-center justify-between gap-3 text-sm">
            <span>{a.text}</span>
            <button type="button" className="tl-btn tl-btn-secondary shrink-0" onClick={() => go(a.action)}>
              {a.button}
            </button>
          </li>
        ))}
      </ul>
    </ModalDialog>
  );
}
