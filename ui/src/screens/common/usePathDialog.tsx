// The platform's open and save dialogs for one file. A host without windows
// (the headless mode) has no native picker; the page then asks for the path
// in a dialog of its own.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { hostOp } from "../../host/bridge";
import { grantPicked } from "../../host/pathGrant";
import { ModalDialog } from "../../frame/ModalDialog";

export type FileFilter = { name: string; extensions: string[] };
export type PathRequest = { kind: "open" | "save"; title: string; defaultPath?: string; filters?: FileFilter[]; directory?: boolean };

const NOT_SUPPORTED = "not supported by this host";

// The page's own dialog: one path, or several, one a line.
type Pending = { title: string; kind: "open" | "save"; many: boolean; resolve: (paths: string[]) => void };

// The platform's dialog, or undefined when this host has none.
async function nativeDialog(kind: "open" | "save", args: Record<string, unknown>): Promise<unknown> {
  try {
    return await hostOp<unknown>(`dialog.${kind}`, args);
  } catch (e) {
    if (String(e) !== NOT_SUPPORTED) throw e;
    return undefined;
  }
}

export function usePathDialog(): {
  pick: (r: PathRequest) => Promise<string | null>;
  // Several files to open: the picked paths, none when cancelled.
  pickMany: (title: string, filters: FileFilter[]) => Promise<string[]>;
  dialog: ReactNode;
} {
  const [pending, setPending] = useState<Pending | null>(null);
  const [text, setText] = useState("");
  // The open request, for the dialog's buttons to answer; set when the
  // request opens and cleared when it is answered.
  const latest = useRef<Pending | null>(null);

  const ask = useCallback((next: Pending, start: string) => {
    latest.current = next;
    setText(start);
    setPending(next);
  }, []);

  const pick = useCallback(
    async (request: PathRequest): Promise<string | null> => {
      const picked = await nativeDialog(request.kind, { title: request.title, defaultPath: request.defaultPath, filters: request.filters, directory: request.directory, multiple: false });
      if (picked !== undefined) return typeof picked === "string" && picked !== "" ? picked : null;
      return new Promise<string | null>((resolve) => ask({ title: request.title, kind: request.kind, many: false, resolve: (paths) => resolve(paths[0] ?? null) }, request.defaultPath ?? ""));
    },
    [ask],
  );

  const pickMany = useCallback(
    async (title: string, filters: FileFilter[]): Promise<string[]> => {
      const picked = await nativeDialog("open", { title, filters, multiple: true });
      if (picked !== undefined) {
        if (Array.isArray(picked)) return picked.filter((p): p is string => typeof p === "string" && p !== "");
        return typeof picked === "string" && picked !== "" ? [picked] : [];
      }
      return new Promise<string[]>((resolve) => ask({ title, kind: "open", many: true, resolve }, ""));
    },
    [ask],
  );

  const finish = (paths: string[]) => {
    const open = latest.current;
    latest.current = null;
    setPending(null);
    void grantPicked(paths).then(() => open?.resolve(paths));
  };
  const lines = text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  const answer = pending?.many ? lines : text.trim() !== "" ? [text.trim()] : [];
  const accept = () => {
    if (answer.length > 0) finish(answer);
  };

  const dialog = (
    <ModalDialog
      open={pending !== null}
      onClose={() => finish([])}
      title={pending?.title ?? ""}
      onEnter={pending?.many ? undefined : accept}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => finish([])}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={answer.length === 0} onClick={accept}>
            {pending?.kind === "save" ? "Save" : "Open"}
          </button>
        </>
      }
    >
      {pending?.many ? (
        <label className="flex flex-col gap-1 text-sm">
          File paths, one a line
          <textarea className="tl-input font-mono" rows={5} autoFocus value={text} onChange={(e) => setText(e.target.value)} />
        </label>
      ) : (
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
      )}
    </ModalDialog>
  );
  return { pick, pickMany, dialog };
}
