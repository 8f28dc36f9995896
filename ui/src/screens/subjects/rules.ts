// The people list's filter, sort orders and click selection.
import { localeBase } from "../common/text";
import type { Subject } from "./api";
import type { OrgSidebarData, Scope } from "./Sidebar";

export type SortOrder = "name" | "last" | "number" | "position";

export function readSortOrder(stored: string | null): SortOrder {
  return stored === "last" || stored === "number" || stored === "position" ? stored : "name";
}

export function matchesFilter(s: Subject, filter: string): boolean {
  const f = filter.trim().toLowerCase();
  if (f === "") return true;
  return [s.display_name, s.external_id, s.team_or_group, s.jersey_number, s.position].some((v) =>
    (v ?? "").toLowerCase().includes(f),
  );
}

function lastWord(name: string): string {
  const words = name.trim().split(/\s+/);
  return words[words.length - 1] ?? name;
}

// Present texts first, compared by locale; absent ones after.
function presentFirst(a: string | null, b: string | null): number {
  const pa = (a ?? "").trim();
  const pb = (b ?? "").trim();
  if (pa === "" && pb === "") return 0;
  if (pa === "") return 1;
  if (pb === "") return -1;
  return localeBase(pa, pb);
}

function jerseyNumber(s: Subject): number | null {
  const t = (s.jersey_number ?? "").trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export function compareSubjects(order: SortOrder, a: Subject, b: Subject): number {
  const byName = localeBase(a.display_name, b.display_name);
  switch (order) {
    case "name":
      return 0;
    case "last":
      return localeBase(lastWord(a.display_name), lastWord(b.display_name)) || byName;
    case "number": {
      const na = jerseyNumber(a);
      const nb = jerseyNumber(b);
      if (na !== null && nb !== null) return na - nb || byName;
      if (na !== null) return -1;
      if (nb !== null) return 1;
      return presentFirst(a.jersey_number, b.jersey_number) || byName;
    }
    case "position":
      return presentFirst(a.position, b.position) || byName;
  }
}

export function visibleSubjects(all: readonly Subject[], filter: string, order: SortOrder): Subject[] {
  const kept = all.filter((s) => matchesFilter(s, filter));
  // "name" keeps the answer's order; the sort is stable for the others' ties.
  return order === "name" ? kept : [...kept].sort((a, b) => compareSubjects(order, a, b));
}

export type Selection = { ids: Set<number>; anchor: number | null };

// A plain click selects one card; Ctrl toggles; Shift adds the visible range
// from the anchor (a plain click when there is no anchor yet).
export function clickSelect(
  sel: Selection,
  visibleIds: readonly number[],
  id: number,
  mods: { shift: boolean; toggle: boolean },
): Selection {
  if (mods.shift && sel.anchor !== null) {
    const from = visibleIds.indexOf(sel.anchor);
    const to = visibleIds.indexOf(id);
    if (from >= 0 && to >= 0) {
      const ids = new Set(sel.ids);
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) ids.add(visibleIds[i]);
      return { ids, anchor: sel.anchor };
    }
  }
  if (mods.toggle && !mods.shift) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

// How the delete-visible dialog names the scope.
export function scopeLabel(scope: Scope, data: OrgSidebarData | undefined, filter: string): string {
  let text: string;
  const cat = (id: number) => data?.categories.find((c) => c.id === id);
  const sub = (id: number) => data?.subcategories.find((s) => s.id === id);
  switch (scope.kind) {
    case "all":
      text = "All subjects";
      break;
    case "uncategorized":
      text = "Uncategorized subjects";
      break;
    case "category": {
      const c = cat(scope.categoryId);
      text = c ? `Category “${c.name}”` : "Category";
      break;
    }
    case "subcategory": {
      const c = cat(scope.categoryId);
      const s = sub(scope.subcategoryId);
      const sn = s ? s.display_name || s.name : null;
      text = c && sn ? `“${c.name} › ${sn}”` : sn ? `Subcategory “${sn}”` : "Subcategory";
      break;
    }
  }
  const f = filter.trim();
  return f ? `${text} matching “${f}”` : text;
}
