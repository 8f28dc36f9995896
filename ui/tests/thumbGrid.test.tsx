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

// Renders the grid, answering what React threw while it drew.
function drawn(patch: Partial<GridProps> = {}) {
  const errors: unknown[] = [];
  const onError = (e: ErrorEvent) => {
    errors.push(e.error);
    e.preventDefault();
  };
  window.addEventListener("error", onError);
  try {
    act(() => void render(grid(patch)));
  } catch (e) {
    errors.push(e);
  } finally {
    window.removeEventListener("error", onError);
  }
  return errors.map(String);
}
const drawnPaths = () => [...document.querySelectorAll<HTMLElement>("[data-testid=tile]")].map((t) => t.dataset.path!);
const spaceBelow = () => parseFloat((document.querySelector<HTMLElement>("[data-testid=grid]")!.lastElementChild as HTMLElement).style.height);

describe("the grid's row height", () => {
  // A rated tile draws its stars on a line an unrated one leaves empty: here
  // every third row holds rated photos and is 12 px taller. The height the
  // grid takes for its rows sets the space above the drawn rows, which moves
  // the anchored scroll position and so which rows are drawn; were it read
  // from whichever tile is drawn first, one height would bring in the other,
  // over and over, until React stopped Browse ("Maximum update depth exceeded").
  it.each(Array.from({ length: 8 * 6 }, (_, i) => [10 + Math.floor(i / 6), (i % 6) * 30]))("settles where rows differ in height, the view at row %i and %i px", (row, offset) => {
    laidOut();
    layout.tileHeight = (r) => (r % 3 === 0 ? 150 : 138);
    layout.anchorRow = row;
    layout.anchorOffset = offset;
    expect(drawn()).toEqual([]);
    // The rows in view are drawn.
    for (const r of [row, row + 3]) expect(drawnPaths()).toContain(files[r * COLUMNS].file_path);
  });

  it("follows the tiles to another number of columns", () => {
    laidOut();
    layout.anchorRow = 0;
    layout.anchorOffset = 0;
    layout.tileHeight = () => 200;
    const view = render(grid());
    // At the top, rows 0 to 2 in the 467 px view and five more are drawn;
    // 16 of the 24 rows are left below.
    expect(spaceBelow()).toBe(16 * (200 + GAP));
    // Six columns make smaller tiles: 16 rows, 0 to 3 in view and five more
    // drawn, 7 below, each the new height.
    layout.tileHeight = () => 130;
    act(() => view.rerender(grid({ columns: 6 })));
    expect(spaceBelow()).toBe(7 * (130 + GAP));
  });
});
