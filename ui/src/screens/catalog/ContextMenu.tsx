// A small right-click menu at the pointer, closed by any click or Escape.
import { useEffect, type ReactNode } from "react";

export type MenuEntry = { label: string; disabled?: boolean; danger?: boolean; onClick: () => void };

export function ContextMenu({ at, header, entries, onClose }: { at: { x: number; y: number }; header: ReactNode; entries: MenuEntry[]; onClose: () => void }) {
  useEffect(() => {
    const close = () => onClose();
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("click", close);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("keydown", key);
    };
  }, [onClose]);
  return (
    <div role="menu" className="tl-menu-popup fixed min-w-52 rounded py-1 text-sm shadow-lg" style={{ left: at.x, top: at.y, zIndex: 1035 }} onClick={(e) => e.stopPropagation()}>
      <div className="tl-muted px-3 py-1 text-xs">{header}</div>
      {entries.map((e) => (
        <button
          key={e.label}
          type="button"
          role="menuitem"
          disabled={e.disabled}
          className={`tl-menu-item block w-full px-3 py-1 text-left ${e.disabled ? "tl-menu-disabled" : ""} ${e.danger ? "tl-danger" : ""}`}
          onClick={() => {
            onClose();
            e.onClick();
          }}
        >
          {e.label}
        </button>
      ))}
    </div>
  );
}
