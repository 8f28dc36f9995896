import { useCallback, useEffect, useRef, useState } from "react";
import { hostOp } from "../host/bridge";
import { callCommand } from "../host/callCommand";
import { downloadUrl, isNewer, trustedDownload, type Manifest } from "./update";
import { isWindowsAgent } from "./modalAvoid";
import { CloseIcon, DownloadIcon } from "./icons";
import { traceFailure } from "./activity";

const SIX_HOURS = 6 * 60 * 60 * 1000;
const THIRTY_MINUTES = 30 * 60 * 1000;
let warnedOffline = false;
const refusedWarned = new Set<string>();

export function UpdateBanner() {
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [required, setRequired] = useState(false);
  const [running, setRunning] = useState("");
  const [phase, setPhase] = useState<"idle" | "opening">("idle");
  const [dismissed, setDismissed] = useState(false);
  const lastCheck = useRef(0);

  const check = useCallback(async () => {
    lastCheck.current = Date.now();
    try {
      const version = await hostOp<string>("app.version");
      setRunning(version);
      // Null while the check is off (the default) or when the service did not answer.
      const m = (await callCommand("update_check")) as Manifest | null;
      if (m === null) return;
      if (typeof m?.version === "string" && isNewer(m.version, version)) {
        setManifest(m);
        setDismissed(false);
        setRequired(typeof m.min_version === "string" && isNewer(m.min_version, version));
      } else {
        setManifest(null);
        setRequired(false);
      }
    } catch (e) {
      if (!warnedOffline) {
        warnedOffline = true;
        console.warn("update check failed:", e);
      }
    }
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- check() sets state only after its first await
    void check();
    const timer = setInterval(() => void check(), SIX_HOURS);
    const onFocus = () => {
      if (Date.now() - lastCheck.current >= THIRTY_MINUTES) void check();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [check]);

  if (!manifest || (dismissed && !required)) return null;
  const url = downloadUrl(manifest, navigator.userAgent);
  if (!url) return null;
  if (!trustedDownload(url)) {
    if (!refusedWarned.has(url)) {
      refusedWarned.add(url);
      console.warn("refused update address:", url);
    }
    return null;
  }
  const install = async () => {
    setPhase("opening");
    try {
      await hostOp("shell.open", { path: url });
      await new Promise((r) => setTimeout(r, 1200));
      await hostOp("process.exit", { code: 0 });
    } catch (e) {
      traceFailure("opening the download page")(e);
      setPhase("idle");
    }
  };
  const quit = () => {
    hostOp("process.exit", { code: 0 }).catch(traceFailure("process.exit"));
  };
  if (required) {
    return (
      <div role="alertdialog" aria-label="Update required" className="tl-modal-backdrop fixed inset-0 flex items-center justify-center" style={{ zIndex: 5000 }}>
        <div className="tl-modal-panel w-full max-w-md rounded-lg p-5 shadow-xl">
          <h2 className="mb-2 text-lg font-semibold">Update required</h2>
          <p className="mb-2 text-sm">
            {manifest.min_version_message ||
              "This version of Tarnsvale Veverur no longer works with Tarnsvale's servers. Install the update to keep going."}
          </p>
          <p className="mb-2 text-sm">
            {running && `You have v${running}. `}The update is v{manifest.version}.
          </p>
          <p className="mb-4 text-sm">
            Install opens the download and quits Tarnsvale Veverur. Your photos and catalog stay where they are. If an
            ingest is still copying, let it finish before you install: it keeps running behind this screen.
          </p>
          <div className="flex justify-end gap-2">
            <button type="button" className="tl-btn tl-btn-secondary" disabled={phase === "opening"} onClick={quit}>
              Quit
            </button>
            <button type="button" className="tl-btn tl-btn-primary" disabled={phase === "opening"} onClick={install}>
              {phase === "opening" ? "Opening download…" : "Install update"}
            </button>
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className="tl-tray fixed flex items-center gap-2 rounded-lg px-3 py-2 text-sm shadow-lg" style={{ left: 12, bottom: isWindowsAgent() ? 64 : 12, zIndex: 1100 }}>
      <DownloadIcon />
      <span>Update available v{manifest.version}</span>
      {phase === "opening" ? (
        <span>Opening download…</span>
      ) : (
        <>
          <button type="button" className="tl-btn tl-btn-primary" title="Download in browser and quit" onClick={install}>
            Install
          </button>
          <button type="button" className="tl-icon-button" aria-label="Dismiss" title="Dismiss until next check" onClick={() => setDismissed(true)}>
            <CloseIcon />
          </button>
        </>
      )}
    </div>
  );
}
