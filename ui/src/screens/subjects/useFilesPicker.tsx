// The open dialog for several files. A host without windows (the headless
// mode) has no native picker; the page then asks for the paths, one a line.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { pickFiles, type FileFilter } from "./headshotApi";

type Pending = { title: string; resolve: (p: string[]) => void };

export function useFilesPicker(): { pick: (title: string, filters: FileFilter[]) => Promise<string[]>; dialog: ReactNode } {
  const [pending, setPending] = useState<Pending | null>(null);
  const [text, setText] = useState("");
  const latest = useRef<Pending | null>(null);

  const pick = useCallback(async (title: string, filters: FileFilter[]): Promise<string[]> => {
    const picked = await pickFiles(title, filters);
    if (picked !== null) return picked;
    return new Promise<string[]>((resolve) => {
      const next = { title, resolve };
      latest.current = next;
      setText("");
      setPending(next);
    });
  }, []);

  const finish = (paths: string[]) => {
    const open = latest.current;
    latest.current = null;
    open?.resolve(paths);
    setPending(null);
  };
  const lines = text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");

  const dialog = (
    <ModalDialog
      open={pending !== null}
      onClose={() => finish([])}
      title={pending?.title ?? ""}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => finish([])}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={lines.length === 0} onClick={() => finish(lines)}>
            Open
          </button>
        </>
      }
    >
      <label className="flex flex-col gap-1 text-sm">
        File paths, one a line
        <textarea className="tl-input font-mono" rows={5} autoFocus value={text} onChange={(e) => setText(e.target.value)} />
      </label>
    </ModalDialog>
  );
  return { pick, dialog };
}
