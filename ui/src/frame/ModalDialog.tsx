// The dialog every screen uses: a stack of open dialogs where only the
// topmost takes Escape and Enter, an unsaved-changes prompt for dirty dialogs,
// and movable dialogs whose offset from the centre is kept per key.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { registerLeaveGuard } from "./leaveGuard";
import { isTopModal, pushModal, removeModal } from "./modalStack";
import { CloseIcon } from "./icons";

export type ModalDialogProps = {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  dismissOnBackdrop?: boolean;
  widthClass?: string;
  dirty?: boolean;
  onSave?: () => Promise<unknown> | unknown;
  movableKey?: string;
  onEnter?: () => void;
};

type Offset = { x: number; y: number };
const MARGIN = 8;
const POS_PREFIX = "tvl-local.modal.pos.";

export function readStoredOffset(key: string): Offset {
  try {
    const raw = localStorage.getItem(POS_PREFIX + key);
    if (!raw) return { x: 0, y: 0 };
    const v = JSON.parse(raw);
    if (v && typeof v.x === "number" && typeof v.y === "number" && Number.isFinite(v.x) && Number.isFinite(v.y)) {
      return { x: v.x, y: v.y };
    }
  } catch {
    // unreadable storage counts as the centre
  }
  return { x: 0, y: 0 };
}

function storeOffset(key: string, o: Offset | null) {
  try {
    if (o) localStorage.setItem(POS_PREFIX + key, JSON.stringify(o));
    else localStorage.removeItem(POS_PREFIX + key);
  } catch {
    // storage unavailable: the position lasts for this opening only
  }
}

// Keeps the panel at least 8 px inside each window edge; a panel larger than
// the window keeps its top-left corner 8 px inside.
export function clampOffset(o: Offset, panelW: number, panelH: number, winW: number, winH: number): Offset {
  const axis = (v: number, size: number, win: number) => {
    const centre = (win - size) / 2;
    const lo = MARGIN - centre;
    const hi = win - size - MARGIN - centre;
    if (hi < lo) return lo;
    return Math.min(hi, Math.max(lo, v));
  };
  return { x: axis(o.x, panelW, winW), y: axis(o.y, panelH, winH) };
}

function textEntryTarget(el: Element | null, footer: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if ((el as HTMLElement).isContentEditable) return true;
  if (footer && footer.contains(el)) return true;
  return false;
}

export function ModalDialog(props: ModalDialogProps) {
  if (!props.open) return null;
  return <OpenDialog {...props} />;
}

function OpenDialog({
  onClose,
  title,
  children,
  actions,
  dismissOnBackdrop = false,
  widthClass = "max-w-md",
  dirty = false,
  onSave,
  movableKey,
  onEnter,
}: ModalDialogProps) {
  const [prompt, setPrompt] = useState(false);
  const [saving, setSaving] = useState(false);
  const [offset, setOffset] = useState<Offset>(() => (movableKey ? readStoredOffset(movableKey) : { x: 0, y: 0 }));
  const idRef = useRef(0);
  const panelRef = useRef<HTMLDivElement>(null);
  const footerRef = useRef<HTMLDivElement>(null);
  const latest = useRef({ dirty, onClose, onEnter, prompt, title });
  useLayoutEffect(() => {
    latest.current = { dirty, onClose, onEnter, prompt, title };
  });

  // Layout effects, not effects: the dialog is on screen from its first
  // paint, so it must already be the top of the stack and take Escape then.
  useLayoutEffect(() => {
    const id = pushModal();
    idRef.current = id;
    const unguard = registerLeaveGuard(
      () => latest.current.dirty,
      typeof latest.current.title === "string" ? latest.current.title : "This dialog",
    );
    return () => {
      unguard();
      removeModal(id);
    };
  }, []);

  const requestClose = useCallback(() => {
    if (latest.current.dirty) setPrompt(true);
    else latest.current.onClose();
  }, []);

  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !isTopModal(idRef.current)) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        if (latest.current.prompt) setPrompt(false);
        else requestClose();
        return;
      }
      if (e.key === "Enter") {
        const { onEnter: enter, prompt: showing } = latest.current;
        if (!enter || showing) return;
        if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.isComposing) return;
        if (textEntryTarget(document.activeElement, footerRef.current)) return;
        e.preventDefault();
        enter();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [requestClose]);

  // Movable: clamp on open and whenever the window or the panel changes size.
  const reclamp = useCallback(() => {
    const panel = panelRef.current;
    if (!panel || !movableKey) return;
    setOffset((o) => {
      const c = clampOffset(o, panel.offsetWidth, panel.offsetHeight, window.innerWidth, window.innerHeight);
      return c.x === o.x && c.y === o.y ? o : c;
    });
  }, [movableKey]);

  useLayoutEffect(() => {
    if (!movableKey) return;
    reclamp();
    window.addEventListener("resize", reclamp);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(reclamp) : null;
    if (ro && panelRef.current) ro.observe(panelRef.current);
    return () => {
      window.removeEventListener("resize", reclamp);
      ro?.disconnect();
    };
  }, [movableKey, reclamp]);

  const drag = useRef<{ sx: number; sy: number; ox: number; oy: number; moving: boolean } | null>(null);
  const onPointerDown = (e: React.PointerEvent) => {
    if (!movableKey || e.button !== 0) return;
    if ((e.target as HTMLElement).closest("button")) return;
    drag.current = { sx: e.clientX, sy: e.clientY, ox: offset.x, oy: offset.y, moving: false };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    const panel = panelRef.current;
    if (!d || !panel) return;
    const dx = e.clientX - d.sx;
    const dy = e.clientY - d.sy;
    if (!d.moving && Math.hypot(dx, dy) < 3) return;
    d.moving = true;
    setOffset(clampOffset({ x: d.ox + dx, y: d.oy + dy }, panel.offsetWidth, panel.offsetHeight, window.innerWidth, window.innerHeight));
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.moving && movableKey) {
      setOffset((o) => {
        storeOffset(movableKey, o);
        return o;
      });
    }
  };
  const onDoubleClick = (e: React.MouseEvent) => {
    if (!movableKey || (e.target as HTMLElement).closest("button")) return;
    setOffset({ x: 0, y: 0 });
    storeOffset(movableKey, null);
  };

  const save = async () => {
    if (!onSave) return;
    setSaving(true);
    try {
      await onSave();
      setSaving(false);
      setPrompt(false);
      onClose();
    } catch {
      // onSave shows its own failure; the dialog stays open for another try
      setSaving(false);
    }
  };

  const movable = !!movableKey;
  return (
    <div
      className={`fixed inset-0 flex items-center justify-center p-2 ${movable ? "pointer-events-none" : "tl-modal-backdrop"}`}
      style={{ zIndex: 1000 }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !movable && dismissOnBackdrop) requestClose();
      }}
    >
      <div
        ref={panelRef}
        data-tvl-modal-panel=""
        role="dialog"
        aria-modal={!movable}
        aria-label={typeof title === "string" ? title : undefined}
        className={`tl-modal-panel pointer-events-auto relative flex w-full ${widthClass} flex-col rounded-lg shadow-xl`}
        style={{ maxHeight: "90vh", transform: movable ? `translate(${offset.x}px, ${offset.y}px)` : undefined }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div
          className={`flex items-center justify-between gap-3 border-b px-4 py-3 tl-modal-header ${movable ? "cursor-move select-none" : ""}`}
          title={movable ? "Drag to move. Double-click to put it back in the middle." : undefined}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onDoubleClick={onDoubleClick}
        >
          <h2 className="text-base font-semibold">{title}</h2>
          <button type="button" aria-label="Close" className="tl-icon-button" onClick={requestClose}>
            <CloseIcon />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto px-4 py-3">{children}</div>
        {actions && (
          <div ref={footerRef} data-tvl-modal-actions="" className="flex justify-end gap-2 border-t px-4 py-3">
            {actions}
          </div>
        )}
        {prompt && (
          <div className="tl-modal-prompt absolute inset-0 flex items-center justify-center rounded-lg p-4" role="alertdialog" aria-label="Unsaved changes">
            <div className="tl-modal-panel w-full max-w-sm rounded-lg p-4 shadow-lg">
              <h3 className="mb-2 font-semibold">Unsaved changes</h3>
              <p className="mb-4 text-sm">
                {"You have edits that haven't been saved."}
                {onSave ? " Save them, discard them, or stay on this screen?" : " Discard them, or stay on this screen?"}
              </p>
              <div className="flex justify-end gap-2">
                <button type="button" className="tl-btn tl-btn-secondary" disabled={saving} onClick={() => setPrompt(false)}>
                  Cancel
                </button>
                <button
                  type="button"
                  className="tl-btn tl-btn-danger"
                  disabled={saving}
                  onClick={() => {
                    setPrompt(false);
                    onClose();
                  }}
                >
                  Discard
                </button>
                {onSave && (
                  <button type="button" className="tl-btn tl-btn-primary" disabled={saving} onClick={save}>
                    {saving ? "Saving…" : "Save"}
                  </button>
                )}
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
