// A pop-up menu closes on Escape and on a press anywhere outside it.
import { useEffect, type RefObject } from "react";

export function useDismiss(open: boolean, close: () => void, inside: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    const press = (e: PointerEvent) => {
      const el = inside.current;
      if (!el || !(e.target instanceof Node) || !el.contains(e.target)) close();
    };
    window.addEventListener("keydown", key);
    window.addEventListener("pointerdown", press, true);
    return () => {
      window.removeEventListener("keydown", key);
      window.removeEventListener("pointerdown", press, true);
    };
  }, [open, close, inside]);
}
