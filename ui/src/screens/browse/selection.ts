// Selection in the grid by click, Ctrl/Cmd-click, Shift-click and arrows.

export type Selection = { selected: ReadonlySet<string>; anchor: string | null; cursor: string | null };

export type ClickMods = { toggle: boolean; range: boolean };

// `order`: the shown tiles' paths in grid order. `base`: the selection made
// before the current Shift range began.
export function clickSelect(s: Selection, path: string, mods: ClickMods, order: readonly string[], base: ReadonlySet<string> = s.selected): Selection {
  if (mods.range && s.anchor !== null) {
    const a = order.indexOf(s.anchor);
    const b = order.indexOf(path);
    if (a >= 0 && b >= 0) {
      const next = new Set(base);
      for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(order[i]);
      return { selected: next, anchor: s.anchor, cursor: path };
    }
  }
  if (mods.toggle) {
    const next = new Set(s.selected);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return { selected: next, anchor: path, cursor: path };
  }
  if (s.selected.size === 1 && s.selected.has(path)) return { selected: new Set(), anchor: path, cursor: path };
  return { selected: new Set([path]), anchor: path, cursor: path };
}

export type Arrow = "left" | "right" | "up" | "down";

export function arrowTarget(index: number, dir: Arrow, columns: number, count: number): number {
  if (count === 0) return -1;
  if (index < 0) return 0;
  const by = dir === "left" ? -1 : dir === "right" ? 1 : dir === "up" ? -columns : columns;
  return Math.min(count - 1, Math.max(0, index + by));
}

export function arrowSelect(s: Selection, dir: Arrow, extend: boolean, order: readonly string[], columns: number): Selection {
  const at = s.cursor === null ? -1 : order.indexOf(s.cursor);
  const to = arrowTarget(at, dir, columns, order.length);
  if (to < 0) return s;
  const path = order[to];
  if (!extend || s.anchor === null || !order.includes(s.anchor)) return { selected: new Set([path]), anchor: path, cursor: path };
  const a = order.indexOf(s.anchor);
  const next = new Set<string>();
  for (let i = Math.min(a, to); i <= Math.max(a, to); i++) next.add(order[i]);
  return { selected: next, anchor: s.anchor, cursor: path };
}

// Whether a viewer opened at `start` steps through the selection only: the
// stepping follows the selection, at least two tiles are selected and the
// start tile is one of them.
export function followsSelection(enabled: boolean, selected: ReadonlySet<string>, start: string): boolean {
  return enabled && selected.size >= 2 && selected.has(start);
}

// The paths a viewer steps through, in grid order: every shown tile, or when
// it follows the selection, the selected ones plus the tile last reached
// with Alt + Left or Right, which may lie outside the selection.
export function viewerPaths(order: readonly string[], selected: ReadonlySet<string>, follow: boolean, steppedTo: string | null): string[] {
  if (!follow) return [...order];
  return order.filter((p) => selected.has(p) || p === steppedTo);
}

// The tile next to `path` in the whole shown list; null at either end or
// when the path is not shown.
export function neighbourOf(order: readonly string[], path: string, by: 1 | -1): string | null {
  const i = order.indexOf(path);
  if (i < 0) return null;
  return order[i + by] ?? null;
}
