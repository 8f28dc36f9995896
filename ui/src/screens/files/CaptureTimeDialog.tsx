// Image → Adjust Capture Time…: shifts, sets or restores the capture time of
// the photos selected in Browse (RAW files through their sidecars).
import { useEffect, useState } from "react";
import { onBus, raise } from "../../frame/bus";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { BROWSE_SELECTION_KEY, readStoredList } from "../common/storage";
import { counted, errorText } from "../common/text";
import { captureFiles } from "./FileActions";
import { adjustSummary, restoreSummary, setValue, shiftValue, type Shift } from "./captureTimeRules";

type Mode = "shift" | "set" | "restore";


export function CaptureTimeHost() {
  const { showToast } = useToast();
  const [files, setFiles] = useState<string[] | null>(null);
  useEffect(
    () =>
      onBus("tvl:adjust-capture-time", (d) => {
        const given = d?.paths ?? readStoredList(BROWSE_SELECTION_KEY);
        if (given.length === 0) return;
        captureFiles(given).then(
          (list) => list.length > 0 && setFiles(list.map((f) => f.file_path)),
          (e) => showToast(errorText(e), "error"),
        );
      }),
    [showToast],
  );
  if (!files) return null;
  return <CaptureTimeDialog files={files} onClose={() => setFiles(null)} />;
}

const NUM = "tl-input w-16";

function CaptureTimeDialog({ files, onClose }: { files: string[]; onClose: () => void }) {
  const { showToast } = useToast();
  const [mode, setMode] = useState<Mode>("shift");
  const [direction, setDirection] = useState<"add" | "subtract">("add");
  const [shift, setShift] = useState<Shift>({ days: 0, hours: 0, minutes: 0, seconds: 0 });
  const [at, setAt] = useState("");
  const [busy, setBusy] = useState(false);
  const value = mode === "shift" ? shiftValue(shift) : mode === "set" ? setValue(at) : "";
  const part = (k: keyof Shift, label: string, max?: number) => (
    <label className="flex flex-col text-xs">
      {label}
      <input className={NUM} type="number" min={0} max={max} value={shift[k]} onChange={(e) => setShift((s) => ({ ...s, [k]: Number(e.target.value) }))} />
    </label>
  );
  const run = async () => {
    if (value === null) return;
    setBusy(true);
    try {
      const out = await callCommand("metadata_adjust_datetime", { filePaths: files, mode, direction, value });
      const sum = mode === "restore" ? restoreSummary(out) : adjustSummary(out);
      showToast(sum.text, sum.error ? "error" : "success");
      const written = out.filter((o) => o.ok).length;
      if (written > 0) raise("tvl:photos-tagged", written);
      onClose();
    } catch (e) {
      showToast(`Adjust failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={`Adjust capture time on ${counted(files.length, "photo")}`}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy || value === null} onClick={() => void run()}>
            {busy ? "Adjusting…" : mode === "restore" ? "Restore" : "Adjust"}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <fieldset className="flex gap-3">
          {(
            [
              ["shift", "Shift by"],
              ["set", "Set to"],
              ["restore", "Restore the camera's time"],
            ] as const
          ).map(([m, label]) => (
            <label key={m} className="flex items-center gap-1">
              <input type="radio" name="capture-mode" checked={mode === m} onChange={() => setMode(m)} />
              {label}
            </label>
          ))}
        </fieldset>
        {mode === "shift" && (
          <div className="flex items-end gap-2">
            <select className="tl-input" aria-label="Direction" value={direction} onChange={(e) => setDirection(e.target.value === "subtract" ? "subtract" : "add")}>
              <option value="add">Later (+)</option>
              <option value="subtract">Earlier (−)</option>
            </select>
            {part("days", "Days")}
            {part("hours", "Hours", 23)}
            {part("minutes", "Minutes", 59)}
            {part("seconds", "Seconds", 59)}
          </div>
        )}
        {mode === "shift" && value === null && <p className="tl-muted text-xs">Enter a shift: hours up to 23, minutes and seconds up to 59.</p>}
        {mode === "set" && (
          <label className="flex flex-col gap-1">
            Capture time
            <input className="tl-input" type="datetime-local" step={1} value={at} onChange={(e) => setAt(e.target.value)} />
          </label>
        )}
        {mode === "restore" && <p className="tl-muted">Puts back the time the camera recorded (its Create Date), undoing earlier shifts.</p>}
      </div>
    </ModalDialog>
  );
}
