// Shared by the toast stack and the task tray: while a modal dialog is open,
// move out of the bottom-right corner when a modal panel reaches into it.
import { useEffect, useState, type RefObject } from "react";
import { anyModalOpen, subscribeModals } from "./modalStack";

export function panelReachesCorner(elW: number, elH: number): boolean {
  const x = window.innerWidth - 12 - elW - 16;
  const y = window.innerHeight - 12 - elH - 16;
  for (const p of document.querySelectorAll("[data-tvl-modal-panel]")) {
    const r = p.getBoundingClientRect();
    if (r.right > x && r.bottom > y) return true;
  }
  return false;
}

export function useModalOpen(): boolean {
  const [open, setOpen] = useState(anyModalOpen());
  useEffect(() => subscribeModals(() => setOpen(anyModalOpen())), []);
  return open;
}

export function useModalAvoidance(ref: RefObject<HTMLElement | null>): { modalOpen: boolean; moved: boolean } {
  const modalOpen = useModalOpen();
  const [moved, setMoved] = useState(false);
  useEffect(() => {
    if (!modalOpen) return;
    const test = () => {
      const el = ref.current;
      if (!el) return;
      if (panelReachesCorner(el.offsetWidth, el.offsetHeight)) setMoved(true);
    };
    test();
    const t1 = setTimeout(test, 120);
    const t2 = setTimeout(test, 320);
    window.addEventListener("resize", test);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(test) : null;
    if (ro && ref.current) ro.observe(ref.current);
    return () => {
      clearTimeout(t1);
      clearTimeout(t2);
      window.removeEventListener("resize", test);
      ro?.disconnect();
      // The next modal starts from the corner again.
      setMoved(false);
    };
  }, [modalOpen, ref]);
  return { modalOpen, moved: modalOpen && moved };
}

export const isWindowsAgent = () => /Windows/i.test(navigator.userAgent);
