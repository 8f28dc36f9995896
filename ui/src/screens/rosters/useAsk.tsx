// One question at a time through the frame's modal dialog: a message with
// buttons, or a text field (a file path where the host has no save dialog).
import { useCallback, useRef, useState, type ReactNode } from "react";
import { ModalDialog } from "../../frame/ModalDialog";

export type AskButton = { label: string; value: string; kind?: "primary" | "secondary" | "danger" };
export type AskOptions = { title: string; body: ReactNode; buttons: AskButton[]; input?: { label: string; initial: string } };

export function useAsk(): [ReactNode, (o: AskOptions) => Promise<string | null>] {
  const [open, setOpen] = useState<AskOptions | null>(null);
  const [text, setText] = useState("");
  const resolver = useRef<((v: string | null) => void) | null>(null);
  const ask = useCallback((o: AskOptions) => {
    setText(o.input?.initial ?? "");
    setOpen(o);
    return new Promise<string | null>((resolve) => (resolver.current = resolve));
  }, []);
  const finish = (v: string | null) => {
    resolver.current?.(v);
    resolver.current = null;
    setOpen(null);
  };
  const answer = (b: AskButton) => finish(open?.input ? (b.kind === "primary" ? text : null) : b.value);
  const primary = open?.buttons.find((b) => b.kind === "primary");
  const element = (
    <ModalDialog
      open={open !== null}
      onClose={() => finish(null)}
      title={open?.title ?? ""}
      widthClass="max-w-lg"
      onEnter={primary ? () => answer(primary) : undefined}
      actions={open?.buttons.map((b) => (
        <button key={b.label} type="button" className={`tl-btn tl-btn-${b.kind ?? "secondary"}`} onClick={() => answer(b)}>
          {b.label}
        </button>
      ))}
    >
      <div className="space-y-2 text-sm">
        {open?.body}
        {open?.input && (
          <label className="block">
            <span className="mb-1 block">{open.input.label}</span>
            <input
              autoFocus
              className="tl-input w-full"
              aria-label={open.input.label}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </label>
        )}
      </div>
    </ModalDialog>
  );
  return [element, ask];
}

// The in-page stand-in for the save dialog: the full path of the file.
export function pathPrompt(ask: (o: AskOptions) => Promise<string | null>) {
  return async (title: string, defaultPath: string) => {
    const v = await ask({
      title,
      body: null,
      input: { label: "Save as (full path)", initial: defaultPath },
      buttons: [
        { label: "Cancel", value: "" },
        { label: "Save", value: "save", kind: "primary" },
      ],
    });
    return v && v.trim() ? v.trim() : null;
  };
}
