// The focus controls of the Browse filter bar: the two-step Focus check with
// its progress and options menu, the Soft and Sharp chips, and the Hide,
// Keep and Unhide buttons of the soft and hidden views.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { callCommand } from "../../../host/callCommand";
import type { Listen } from "../../../host/bridge";
import { usePromised } from "../../../host/useCommand";
import type { BlurFaceProgress, BlurScoreProgress } from "../../../host/contract";
import { raise } from "../../../frame/bus";
import { useToast } from "../../../frame/toast";
import { errorText } from "../../common/text";
import type { BlurFilter } from "../filters";
import type { ListedFile } from "../thumbScheduler";
import { advanceFocusStop, facesNotChecked, focusCounts, focusStopGeneration, idleLabel, noPreviewText, photos, sharpChipTitle, switchOn, type FocusReach } from "./focusState";
import type { FocusApi } from "./useFocus";
import { ChevronDownIcon } from "../../../frame/icons";
import { traceFailure } from "../../../frame/activity";

type Step = { step: 1 | 2; done: number; total: number };
const REREAD_MS = 2500;

export function FocusControls(props: {
  folder: string;
  files: readonly ListedFile[];
  focus: FocusApi;
  // Told what a check reaches here, so the Sharp view shows what its chip counts.
  onReach?: (reach: FocusReach) => void;
  blurFilter: BlurFilter;
  setBlurFilter: (f: BlurFilter) => void;
  // What the bulk buttons act on: the selection, or everything shown.
  targets: () => string[];
  // The photos a bulk button took out of the view shown, to leave the selection.
  left?: (paths: string[]) => void;
  call: typeof callCommand;
  listen: Listen;
}) {
  const { folder, files, focus, blurFilter, setBlurFilter, call, listen } = props;
  const { showToast } = useToast();
  const [progress, setProgress] = useState<Step | null>(null);
  const [stopping, setStopping] = useState(false);
  const [menu, setMenu] = useState(false);
  const [auto, setAuto] = useState<boolean | null>(null);
  const lastRead = useRef(0);
  // The face engine's phase: without one, a check scores the frames only.
  const readFacePhase = useCallback(
    () =>
      call("face_engine_status", {}).then(
        (s) => s?.phase ?? null,
        traceFailure("face_engine_status", "unavailable"),
      ),
    [call],
  );
  const firstPhase = usePromised(() => readFacePhase(), [readFacePhase]);
  // A run reads the phase again before its face step; that newer one holds.
  const [runPhase, setFacePhase] = useState<string | null | undefined>(undefined);
  const facePhase = runPhase !== undefined ? runPhase : (firstPhase ?? null);
  const reach = facePhase === "unavailable" ? "frames" : "faces";
  const counts = useMemo(() => focusCounts(files, focus.map, reach), [files, focus.map, reach]);
  const { onReach } = props;
  useEffect(() => onReach?.(reach), [onReach, reach]);
  const filePaths = useMemo(() => files.map((f) => f.file_path), [files]);
  const { reload } = focus;

  useEffect(() => {
    const onPayload = (step: 1 | 2) => (payload: BlurScoreProgress | BlurFaceProgress) => {
      const finished = payload.done >= payload.total || ("stopped" in payload && payload.stopped);
      if (finished) {
        setProgress(null);
        setStopping(false);
      } else setProgress({ step, done: payload.done, total: payload.total });
      const now = Date.now();
      if (finished || now - lastRead.current > REREAD_MS) {
        lastRead.current = now;
        void reload(filePaths);
      }
    };
    const a = listen("blur-score-progress", onPayload(1));
    const b = listen("blur-face-progress", onPayload(2));
    return () => {
      a();
      b();
    };
  }, [listen, reload, filePaths]);

  const run = async () => {
    const started = focusStopGeneration();
    setProgress({ step: 1, done: 0, total: 0 });
    try {
      const frames = await call("blur_score_folder", { folder, recursive: false });
      if (frames.no_preview > 0) showToast(noPreviewText(frames.no_preview), "info");
      if (focusStopGeneration() !== started) {
        showToast("Focus check stopped", "success");
        return;
      }
      const phase = await readFacePhase();
      setFacePhase(phase);
      const skipped = facesNotChecked(phase);
      if (skipped !== null) {
        showToast(skipped, "info");
        return;
      }
      setProgress({ step: 2, done: 0, total: 0 });
      const faces = await call("blur_face_scan_folder", { folder, recursive: false });
      if (faces.failed > 0) showToast(`Focus check: ${faces.failed} photos failed`, "error");
      else if (faces.cancelled) showToast("Focus check stopped", "success");
    } catch (e) {
      showToast(`Focus check failed: ${errorText(e)}`, "error");
    } finally {
      setProgress(null);
      setStopping(false);
      await focus.reload(filePaths);
    }
  };

  const stop = () => {
    setStopping(true);
    advanceFocusStop();
    call("blur_face_scan_cancel", {}).catch(traceFailure("blur_face_scan_cancel"));
  };

  const openMenu = () => {
    setMenu((m) => !m);
    setAuto(null);
    call("settings_get", { key: "blur_auto_after_ingest" }).then(
      (v) => setAuto(switchOn(v)),
      (e) => (traceFailure("settings_get blur_auto_after_ingest")(e), setAuto(true)),
    );
  };

  const toggleAuto = () => {
    if (auto === null) return;
    const next = !auto;
    setAuto(next);
    call("settings_set", { key: "blur_auto_after_ingest", value: next ? "true" : "false" }).catch((e) => {
      setAuto(!next);
      showToast(`Save failed: ${errorText(e)}`, "error");
    });
  };

  const idle = idleLabel(counts);
  const running = progress !== null;
  const runTitle = !running
    ? idle.title
    : stopping
      ? "Stopping after the photos in progress"
      : progress.step === 1
        ? `Focus check, step 1 of 2: ${progress.done} of ${progress.total} photos scored for blur. Face focus comes next. Click to stop, or use ▾ for options.`
        : `Focus check, step 2 of 2: faces checked in ${progress.done} of ${progress.total} photos (RAW files are scored on the frame only). It finds faces to see whether they're sharp and never names anyone. That's Vorlink. Click to stop, or use ▾ for options.`;

  const softTitle =
    blurFilter === "flagged"
      ? "Showing soft photos — out of focus, or a soft face. Click for hidden, again for all"
      : blurFilter === "hidden"
        ? "Showing hidden photos — click to return to the normal view"
        : "Show the soft photos — out of focus, or a soft face — for review";
  const softText =
    blurFilter === "hidden"
      ? `Hidden ${counts.hidden}`
      : `Soft${counts.checked > 0 ? ` ${counts.soft}` : ""}${counts.hidden > 0 ? ` · ${counts.hidden} hidden` : ""}`;
  const cycleSoft = () => setBlurFilter(blurFilter === "flagged" ? "hidden" : blurFilter === "hidden" ? "off" : "flagged");

  const bulk = (label: string, title: string, status: "hidden" | "kept" | null) => {
    const list = props.targets();
    return (
      <button
        type="button"
        className="tl-button"
        title={title}
        disabled={list.length === 0}
        onClick={() => {
          // Hide and Keep take photos out of the soft view, Unhide out of the hidden one.
          props.left?.(list);
          void focus.setStatus(list, status);
        }}
      >
        {`${label} ${list.length}`}
      </button>
    );
  };

  return (
    <div className="relative flex items-center gap-1" data-testid="focus-controls">
      <button
        type="button"
        className="tl-button"
        title={runTitle}
        disabled={running ? stopping : idle.disabled}
        onClick={() => (running ? stop() : void run())}
        data-testid="focus-check"
      >
        {running ? `${progress.step === 1 ? "Frame focus" : "Face focus"} ${progress.done}/${progress.total} ✕ Stop` : idle.text}
      </button>
      <button type="button" className="tl-button" title="Focus check options: what it does, run after each ingest, help" onClick={openMenu}>
        <ChevronDownIcon />
      </button>
      {menu && (
        <div className="tl-menu absolute left-0 top-full z-50 w-80 rounded border bg-white p-2 text-sm shadow" role="menu" onMouseLeave={() => setMenu(false)}>
          <div className="font-semibold">Focus check</div>
          <p className="tl-muted my-1 text-xs">
            Step 1, frame focus: each whole photo is scored for blur. Step 2, face focus: it finds the faces and checks that they're sharp, so a sharp background can't hide a soft subject. It never names anyone. Naming is Vorlink, and Vorlink only runs when you start it.
          </p>
          {running ? (
            <button type="button" role="menuitem" disabled={stopping} onClick={stop}>
              {stopping ? "Stopping…" : "Stop"}
            </button>
          ) : counts.remaining > 0 ? (
            <button type="button" role="menuitem" onClick={() => (setMenu(false), void run())}>
              {`Check ${counts.remaining} ${photos(counts.remaining)} now`}
            </button>
          ) : (
            <button type="button" role="menuitem" disabled>
              Nothing left to check
            </button>
          )}
          <label className="mt-1 block">
            <input type="checkbox" role="menuitemcheckbox" checked={auto ?? false} disabled={auto === null} onChange={toggleAuto} /> Run after each ingest
            <div className="tl-muted text-xs">Same switch as Focus check in the Ingest window</div>
          </label>
          <button type="button" className="mt-1 block" role="menuitem" onClick={() => (setMenu(false), raise("tvl:help-open", "blur-cull"))}>
            How focus check works
          </button>
        </div>
      )}
      <button type="button" className={`tl-button ${blurFilter === "flagged" || blurFilter === "hidden" ? "tl-button-active" : ""}`} title={softTitle} onClick={cycleSoft} data-testid="soft-chip">
        {softText}
      </button>
      <button
        type="button"
        className={`tl-button ${blurFilter === "clean" ? "tl-button-active" : ""}`}
        title={sharpChipTitle(counts)}
        onClick={() => setBlurFilter(blurFilter === "clean" ? "off" : "clean")}
        data-testid="sharp-chip"
      >
        {`Sharp ${counts.sharp}`}
      </button>
      {blurFilter === "flagged" && bulk("Hide", "Remove from the cull view without deleting (selection, or everything shown)", "hidden")}
      {blurFilter === "flagged" && bulk("Keep", "Mark as sharp — clears the flag and never re-flags (selection, or everything shown)", "kept")}
      {blurFilter === "hidden" && bulk("Unhide", "Bring back into the normal view (still flagged if under the threshold)", null)}
    </div>
  );
}
