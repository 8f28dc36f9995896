import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { GAP, ThumbGrid, type GridProps } from "../src/screens/browse/ThumbGrid";
import { pairGroups, tilesOf } from "../src/screens/browse/pairs";
import { listedFile } from "./browseDeps";

// jsdom lays nothing out: each tile's height and the grid's box come from
// here. The grid's scroll position follows what the browser's scroll
// anchoring keeps in place: a row (`anchorRow`) at the top of the view, so a
// change of the space the grid leaves above its drawn rows moves the scroll
// position by as much.
const layout = { clientHeight: 467, anchorRow: 16, anchorOffset: 0, tileHeight: (_row: number) => 200 };
const own = (name: string) => Object.getOwnPropertyDescriptor(HTMLElement.prototype, name);
const kept = { offsetHeight: own("offsetHeight"), clientHeight: own("clientHeight"), scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop") };
function laidOut() {
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.testid === "tile" ? layout.tileHeight(rowOf(this.dataset.path!)) : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => layout.clientHeight });
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get(this: HTMLElement) {
      const first = this.querySelector<HTMLElement>("[data-testid=tile]");
      if (this.dataset.testid !== "grid" || !first) return 0;
      let y = parseFloat((this.firstElementChild as HTMLElement).style.height) || 0;
      for (let r = rowOf(first.dataset.path!); r < layout.anchorRow; r++) y += layout.tileHeight(r) + GAP;
      return y + layout.anchorOffset;
    },
    set: () => {},
  });
}
afterEach(() => {
  cleanup();
  for (const [name, d] of Object.entries(kept)) if (d) Object.defineProperty(name === "scrollTop" ? Element.prototype : HTMLElement.prototype, name, d);
});

const COLUMNS = 4;
const files = Array.from({ length: 96 }, (_, i) => listedFile(`/p/KES_${String(i).padStart(3, "0")}.jpg`));
const tiles = tilesOf(pairGroups(files), false);
const rowOf = (path: string) => Math.floor(files.findIndex((f) => f.file_path === path) / COLUMNS);

function grid(patch: Partial<GridProps> = {}) {
  const props: GridProps = {
    tiles,
    columns: COLUMNS,
    selected: new Set(),
    cursor: null,
    rating: () => 0,
    color: () => null,
    invoke: () => new Promise(() => {}),
    ingestLanding: false,
    onTileClick: () => {},
    onRectSelect: () => {},
    onTileDoubleClick: () => {},
    restore: null,
    onSpot: () => {},
    scrollTo: null,
    listenFn: () => () => {},
    ...patch,
  };
  return <ThumbGrid {...props} />;
}

describe("the grid's row height", () => {
  // A rated tile draws its stars on a line an unrated one leaves empty: here
  // every third row holds rated photos and is 12 px taller. Read from the
  // first drawn tile, the height moved the space above the drawn rows, the
  // anchored scroll position with it, and so which row was drawn first: a
  // height that brought in the other one, over and over (Browse stopped with
  // "Maximum update depth exceeded").
  it.each(Array.from({ length: 8 * 6 }, (_, i) => [10 + Math.floor(i / 6), (i % 6) * 30]))("settles where rows differ in height, the view at row %i and %i px", (row, offset) => {
    layout.anchorRow = row;
    laidOut();
    layout.tileHeight = (row) => (row % 3 === 0 ? 150 : 138);
    layout.anchorOffset = offset;
    const errors: unknown[] = [];
    const onError = (e: ErrorEvent) => {
      errors.push(e.error);
      e.preventDefault();
    };
    window.addEventListener("error", onError);
    try {
      act(() => void render(grid()));
    } catch (e) {
      errors.push(e);
    } finally {
      window.removeEventListener("error", onError);
    }
    expect(errors.map(String)).toEqual([]);
    // The rows in view are drawn.
    const drawn = [...document.querySelectorAll<HTMLElement>("[data-testid=tile]")].map((t) => t.dataset.path!);
    for (const row of [layout.anchorRow, layout.anchorRow + 3]) expect(drawn).toContain(files[row * COLUMNS].file_path);
  });
});
