// The platform's open and save dialogs for one file. A host without windows
// (the headless mode) has no native picker; the page then asks for the path
// in a dialog of its own.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { hostOp } from "../../host/bridge";
import { ModalDialog } from "../../frame/ModalDialog";

export type FileFilter = { name: string; extensions: string[] };
export type PathRequest = { kind: "open" | "save"; title: string; defaultPath?: string; filters?: FileFilter[]; directory?: boolean };

const NOT_SUPPORTED = "not supported by this host";

type Pending = { request: PathRequest; resolve: (p: string | null) => void };

export function usePathDialog(): { pick: (r: PathRequest) => Promise<string | null>; dialog: ReactNode } {
  const [pending, setPending] = useState<Pending | null>(null);
  const [text, setText] = useState("");
  // The open request, for the dialog's buttons to answer; set when the
  // request opens and cleared when it is answered.
  const latest = useRef<Pending | null>(null);

  const pick = useCallback(async (request: PathRequest): Promise<string | null> => {
    try {
      const picked = await hostOp<string | null>(`dialog.${request.kind}`, {
        title: request.title,
        defaultPath: request.defaultPath,
        filters: request.filters,
        directory: request.directory,
        multiple: false,
      });
      return typeof picked === "string" && picked !== "" ? picked : null;
    } catch (e) {
      if (String(e) !== NOT_SUPPORTED) throw e;
    }
    return new Promise<string | null>((resolve) => {
      const next = { request, resolve };
      latest.current = next;
      setText(request.defaultPath ?? "");
      setPending(next);
    });
  }, []);

  const finish = (value: string | null) => {
    const open = latest.current;
    latest.current = null;
    open?.resolve(value);
    setPending(null);
  };
  const accept = () => {
    const t = text.trim();
    if (t !== "") finish(t);
  };

  const dialog = (
    <ModalDialog
      open={pending !== null}
      onClose={() => finish(null)}
      title={pending?.request.title ?? ""}
      onEnter={accept}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => finish(null)}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={text.trim() === ""} onClick={accept}>
            {pending?.request.kind === "save" ? "Save" : "Open"}
          </button>
        </>
      }
    >
      <label className="flex flex-col gap-1 text-sm">
        File path
        <input
          className="tl-input font-mono"
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") accept();
          }}
        />
      </label>
    </ModalDialog>
  );
  return { pick, dialog };
}
