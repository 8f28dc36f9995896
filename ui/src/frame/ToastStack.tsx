import { useEffect, useRef, useState } from "react";
import { copyText } from "./activity";
import { isWindowsAgent, useModalAvoidance } from "./modalAvoid";
import { anyModalOpen } from "./modalStack";
import { surfaceOpen } from "./surfaces";
import { useToast, type Toast } from "./toast";
import { CheckIcon, CloseIcon } from "./icons";

const LIMIT = 300;

export function truncateMessage(message: string): string | null {
  if (message.length <= LIMIT) return null;
  let cut = LIMIT;
  const code = message.charCodeAt(LIMIT - 1);
  if (code >= 0xd800 && code <= 0xdbff) cut = LIMIT - 1;
  return message.slice(0, cut).trimEnd() + "…";
}

function editable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (el as HTMLElement).isContentEditable;
}

export function ToastStack() {
  const { toasts, userDismissToast, userDismissAllToasts } = useToast();
  const ref = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const { moved } = useModalAvoidance(ref);
  const count = useRef(0);

  useEffect(() => {
    if (toasts.length > count.current && listRef.current) listRef.current.scrollTop = listRef.current.scrollHeight;
    count.current = toasts.length;
  }, [toasts.length]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || toasts.length === 0) return;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      if (anyModalOpen() || surfaceOpen() || editable(document.activeElement)) return;
      if (document.querySelector('[role="menu"],[role="listbox"],[role="dialog"]')) return;
      const target = [...toasts].reverse().find((t) => !t.progress);
      if (!target) return;
      e.preventDefault();
      e.stopPropagation();
      userDismissToast(target.id);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [toasts, userDismissToast]);

  if (toasts.length === 0) return null;
  const style: React.CSSProperties = moved
    ? { left: 16, bottom: 24, width: "min(320px, calc(100vw - 32px))" }
    : {
        right: 24,
        bottom: `max(${isWindowsAgent() ? 72 : 24}px, calc(var(--tvl-tray-top, 0px) + 14px))`,
        width: "min(380px, calc(100vw - 48px))",
      };
  return (
    <div ref={ref} aria-label="Notifications" className="fixed flex flex-col gap-2" style={{ zIndex: 1050, ...style }}>
      {toasts.length > 1 && (
        <button type="button" className="tl-btn tl-btn-secondary self-end text-xs" onClick={userDismissAllToasts}>
          Dismiss all ({toasts.length})
        </button>
      )}
      <div ref={listRef} className="flex max-h-[70vh] flex-col gap-[10px] overflow-auto">
        {toasts.map((t) => (
          <ToastItem key={t.id} toast={t} onDismiss={() => userDismissToast(t.id)} />
        ))}
      </div>
    </div>
  );
}

function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: () => void }) {
  const [shown, setShown] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [copyState, setCopyState] = useState<"" | "Copied" | "Couldn't copy">("");
  useEffect(() => {
    const t = setTimeout(() => setShown(true), 10);
    return () => clearTimeout(t);
  }, []);
  const short = truncateMessage(toast.message);
  const copy = async () => {
    const ok = await copyText(toast.message);
    setCopyState(ok ? "Copied" : "Couldn't copy");
    setTimeout(() => setCopyState(""), 1600);
  };
  const icon = toast.type === "error" ? "!" : toast.type === "success" ? <CheckIcon /> : "i";
  return (
    <div
      role="alert"
      aria-live="polite"
      data-type={toast.type}
      className={`tl-toast tl-toast-${toast.type} rounded-md px-3 py-2 text-sm shadow-lg transition-opacity ${shown ? "opacity-100" : "opacity-0"}`}
    >
      <div className="flex items-start gap-2">
        <span aria-hidden className="font-bold">{icon}</span>
        <p className="min-w-0 flex-1 whitespace-pre-wrap break-words">{short && !expanded ? short : toast.message}</p>
        <button type="button" aria-label="Dismiss" title="Dismiss" className="tl-icon-button" onClick={onDismiss}>
          <CloseIcon />
        </button>
      </div>
      {(short || toast.type === "error" || toast.action) && (
        <div className="mt-1 flex gap-2 text-xs">
          {short && (
            <button type="button" className="underline" onClick={() => setExpanded((v) => !v)}>
              {expanded ? "Show less" : "Show more"}
            </button>
          )}
          {(short || toast.type === "error") && (
            <button type="button" className="underline" title="Copy the full message" onClick={copy}>
              {copyState || "Copy"}
            </button>
          )}
          {toast.action && (
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              onClick={() => {
                toast.action!.onClick();
                onDismiss();
              }}
            >
              {toast.action.label}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
