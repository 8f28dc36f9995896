// "Blur calibration (Labs)" on the diagnostic report screen: scores a
// folder's photos for frame blur and writes a CSV and a contact sheet into
// the cache, read-only towards the photos.
import { useEffect, useState } from "react";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import type { BlurCalibrationResult, ProgramEvents } from "../../host/contract";

export function calibrationSummary(r: BlurCalibrationResult): string {
  const failed = r.failed > 0 ? ` · ${r.failed} failed` : "";
  const low = r.low_confidence > 0 ? ` · ${r.low_confidence} low-confidence` : "";
  return `Scored ${r.scored} of ${r.total_files}${failed}${low} · ${(r.elapsed_ms / 1000).toFixed(1)}s`;
}

export function BlurCalibrationPanel() {
  const { pick, dialog } = usePathDialog();
  const [folder, setFolder] = useState<string | null>(null);
  const [recursive, setRecursive] = useState(true);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<ProgramEvents["labs-blur-progress"] | null>(null);
  const [result, setResult] = useState<BlurCalibrationResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => listen("labs-blur-progress", setProgress), []);

  const choose = async () => {
    const path = await pick({ kind: "open", title: "Choose the folder to calibrate", directory: true }).catch((e) => (setError(errorText(e)), null));
    if (!path) return;
    setFolder(path);
    setResult(null);
    setError(null);
  };

  const run = async () => {
    if (!folder) return;
    setRunning(true);
    setProgress(null);
    setError(null);
    try {
      setResult(await callCommand("labs_blur_calibration", { folder, recursive }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <section className="rounded border border-black/10 p-3 text-sm" data-testid="blur-calibration">
      <h2 className="font-semibold">
        Blur calibration (Labs) <span className="ml-1 rounded bg-black/10 px-1 text-[10px]">READ-ONLY</span>
      </h2>
      <p className="tl-muted my-1 text-xs">
        Scores a folder's photos for frame-level blur (tile-max Laplacian on the 512px thumb decode) and writes a CSV + a contact sheet sorted blurriest-first. Used to pick the Lenient/Moderate/Strict thresholds before the cull filter ships.
      </p>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className="tl-btn tl-btn-secondary" disabled={running} onClick={() => void choose()}>
          Choose folder…
        </button>
        <label>
          <input type="checkbox" checked={recursive} disabled={running} onChange={(e) => setRecursive(e.target.checked)} /> Include subfolders
        </label>
        <button type="button" className="tl-btn tl-btn-primary" disabled={!folder || running} onClick={() => void run()}>
          {running ? (progress ? `Scoring ${progress.done}/${progress.total}…` : "Scoring…") : "Run calibration"}
        </button>
        {folder && <span className="tl-muted font-mono text-xs">{folder}</span>}
      </div>
      {error && <p className="mt-1 text-red-600">{error}</p>}
      {result && (
        <div className="mt-1">
          <div>{calibrationSummary(result)}</div>
          <button type="button" className="tl-btn tl-btn-secondary mt-1" onClick={() => void callCommand("shell_reveal_in_finder", { path: result.html_path }).catch((e) => setError(errorText(e)))}>
            Reveal report in the file manager
          </button>
        </div>
      )}
      {dialog}
    </section>
  );
}
