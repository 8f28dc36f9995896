// The toolbar over the grid: subfolders, sorting, RAW+JPG pairs, the job and
// memo and delivery buttons other subsystems mount, the kind filter, the
// columns, the focus controls, and Clear filters.
import type { ReactNode } from "react";
import type { BrowseAction, BrowseState } from "./browseState";
import { filtersActive, type KindFilter } from "./filters";
import { SORT_KEYS, type SortKey } from "./sorting";

export type BrowseToolbarProps = {
  state: Pick<BrowseState, "recursive" | "sortKey" | "sortDir" | "separate" | "columns" | "view">;
  dispatch: (a: BrowseAction) => void;
  // Buttons and controls mounted by other subsystems, in toolbar order.
  jobMatch: ReactNode;
  memoButton: ReactNode;
  deliveryBar: ReactNode;
  focusControls: ReactNode;
};

export function BrowseToolbar({ state, dispatch, jobMatch, memoButton, deliveryBar, focusControls }: BrowseToolbarProps) {
  const { recursive, sortKey, sortDir, separate, columns, view } = state;
  return (
    <div className="flex flex-wrap items-center gap-3 border-b border-black/10 px-2 py-1 text-sm">
      <label>
        <input type="checkbox" checked={recursive} onChange={(e) => dispatch({ type: "changed", patch: { recursive: e.target.checked } })} /> Subfolders
      </label>
      <label>
        Sort{" "}
        <select value={sortKey} onChange={(e) => dispatch({ type: "changed", patch: { sortKey: e.target.value as SortKey } })} data-testid="sort-key">
          {SORT_KEYS.map(([k, label]) => (
            <option key={k} value={k}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <button type="button" onClick={() => dispatch({ type: "sortDirToggled" })} title="Sort direction">
        {sortDir === "asc" ? "↑" : "↓"}
      </button>
      <label>
        <input type="checkbox" checked={separate} onChange={(e) => dispatch({ type: "changed", patch: { separate: e.target.checked } })} /> Separate RAW+JPG
      </label>
      {jobMatch}
      {memoButton}
      {deliveryBar}
      <label>
        Kind{" "}
        <select value={view.kindFilter} onChange={(e) => dispatch({ type: "kindFilterChosen", kind: e.target.value as KindFilter })}>
          <option value="all">All</option>
          <option value="direct">JPEG</option>
          <option value="raw">RAW</option>
        </select>
      </label>
      <label>
        Columns <input type="range" min={2} max={6} value={columns} onChange={(e) => dispatch({ type: "changed", patch: { columns: Number(e.target.value) } })} data-testid="columns" />
      </label>
      {focusControls}
      {filtersActive(view) && (
        <button type="button" onClick={() => dispatch({ type: "filterApplied", id: "all" })}>
          Clear filters
        </button>
      )}
    </div>
  );
}
