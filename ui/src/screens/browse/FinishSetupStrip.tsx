// The strip at the foot of Browse that asks a user who skipped the tour to
// index one folder, so that name search works across the archive.
import { useCallback, useEffect, useRef, useState } from "react";
import { COMPLETED_KEY, guidePhase, WELCOME_KEY, type GuidePhase } from "../../frame/firstRunGuide";
import { errorText } from "../common/text";
import type { PathRequest } from "../common/usePathDialog";
import type { BrowseDeps } from "./deps";
import { CloseIcon } from "../../frame/icons";
import { traceFailure } from "../../frame/activity";

type Props = { deps: BrowseDeps; pick: (r: PathRequest) => Promise<string | null> };

export function FinishSetupStrip({ deps, pick }: Props) {
  const [phase, setPhase] = useState<GuidePhase>("loading");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const evaluate = useCallback(async () => {
    try {
      const [welcomeSeen, completedAt, status] = await Promise.all([
        deps.call("settings_get", { key: WELCOME_KEY }),
        deps.call("settings_get", { key: COMPLETED_KEY }),
        deps.invoke("index_status", {}),
      ]);
      if (alive.current) setPhase(guidePhase({ welcomeSeen, completedAt, rootCount: status?.roots?.length ?? 0 }));
    } catch {
      // Without the facts the guide stays quiet rather than nagging.
      if (alive.current) setPhase("complete");
    }
  }, [deps]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- evaluate() sets state only after its first await
    void evaluate();
  }, [evaluate]);

  if (phase !== "banner") return null;

  const indexFolder = async () => {
    let root: string | null;
    try {
      root = await pick({ kind: "open", title: "Pick a folder to index", directory: true });
      if (!root) return;
      setBusy(true);
      setError("");
      await deps.invoke("index_promote_root", { rootPath: root });
    } catch (e) {
      setBusy(false);
      setError(errorText(e));
      return;
    }
    // The folder is a root now; a failed pass still counts as set up, and the
    // launch sweep indexes it again.
    await deps.invoke("index_folder", { root, recursive: true }).catch(traceFailure("index_folder"));
    if (!alive.current) return;
    setBusy(false);
    await evaluate();
  };

  const dismiss = () => {
    setPhase("complete");
    deps.call("settings_set", { key: COMPLETED_KEY, value: new Date().toISOString() }).catch(traceFailure("settings_set"));
  };

  return (
    <div className="flex items-center gap-3 border-t border-black/10 px-3 py-2 text-sm" data-testid="finish-setup">
      <div className="min-w-0 flex-1">
        <div className="font-semibold">Finish setup</div>
        <div className="tl-muted text-xs">{error || "Index a folder so name search lights up across your archive."}</div>
      </div>
      <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => void indexFolder()}>
        {busy ? "Indexing…" : "Index a folder"}
      </button>
      <button
        type="button"
        aria-label="Dismiss setup banner"
        title="Dismiss — you can re-open the tour from Help"
        disabled={busy}
        onClick={dismiss}
      >
        <CloseIcon />
      </button>
    </div>
  );
}
