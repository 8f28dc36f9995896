// The grid's context menu over the photos it was opened on: Tag people and
// the items other subsystems mount through the slots.
import type { TileMenu as Menu } from "./browseState";
import { browseSlots } from "./slots";

export function TileMenu({ menu, onClose }: { menu: Menu; onClose: () => void }) {
  const item = (key: string, label: string, run: () => void) => (
    <button
      key={key}
      type="button"
      role="menuitem"
      className="block w-full px-2 text-left"
      onClick={() => {
        onClose();
        run();
      }}
    >
      {label}
    </button>
  );
  return (
    <div role="menu" className="tl-menu fixed z-50 rounded border bg-white p-1 text-sm shadow" style={{ left: menu.x, top: menu.y }} onMouseLeave={onClose}>
      {item("tag-people", "Tag people…", () => browseSlots.selectionActions.tagPeople?.(menu.files))}
      {browseSlots.tileMenuItems.map((m) => item(m.label, m.label, () => m.run(menu.files)))}
      {browseSlots.tileMenu.map((m) => item(m.action, m.label(menu.photos), () => browseSlots.selectionActions[m.action]?.(menu.files)))}
    </div>
  );
}
