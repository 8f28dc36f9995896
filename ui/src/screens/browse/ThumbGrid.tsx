// The virtualised grid of tiles: rows from the first visible to the last with
// five extra above and below, thumbnails from the request scheduler.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import type { BrowseInvoke } from "./api";
import { COLOR_SWATCH } from "./CullView";
import type { ColorLabel } from "./filters";
import { tileBadge, type Tile } from "./pairs";
import { connectGrid } from "./thumbEvents";
import { focusBadge } from "./focus/focusState";
import { browseSlots } from "./slots";
import { GridThumbScheduler, type ListedFile } from "./thumbScheduler";
import { grabVideoPoster } from "./videoPoster";
import { MicIcon, StarIcon } from "../../frame/icons";

export const GAP = 8;
const EXTRA_ROWS = 5;
const DEFAULT_ROW = 180;

export type GridProps = {
  tiles: readonly Tile[];
  columns: number;
  selected: ReadonlySet<string>;
  cursor: string | null;
  rating: (path: string) => number;
  color: (path: string) => string | null;
  // The focus flag of a file, for its BLUR or SOFT badge.
  blurStatus?: (path: string) => string | null;
  // Whether a file carries a crop or adjustments.
  edited?: (path: string) => boolean;
  // Whether a memo's transcript has players waiting to be confirmed.
  memoWaiting?: (memoPath: string) => boolean;
  // The delivery mark of a file, for its Sent or Failed badge.
  sent?: (path: string) => string;
  // The badge's tooltip: where and when it was sent, or why it failed.
  sentTitle?: (path: string) => string;
  invoke: BrowseInvoke;
  ingestLanding: boolean;
  onTileClick: (path: string, e: ReactMouseEvent) => void;
  // The selection while a rectangle is drawn from empty grid space.
  onRectSelect: (selected: Set<string>) => void;
  onTileDoubleClick: (path: string) => void;
  onTileContextMenu?: (path: string, e: ReactMouseEvent) => void;
  // Scroll position to restore once: the stored top path at its offset.
  restore: { topPath: string | null; topOffset: number; offset: number } | null;
  onSpot: (spot: { offset: number; topPath: string | null; topOffset: number }) => void;
  scrollTo: string | null;
  listenFn?: Parameters<typeof connectGrid>[1];
};

const Cell = memo(function Cell({
  tile,
  address,
  selected,
  cursor,
  rating,
  color,
  blurStatus,
  edited,
  memoWaiting,
  sent,
  sentTitle,
  onClick,
  onDoubleClick,
  onContextMenu,
  onError,
  onLoad,
}: {
  tile: Tile;
  address: string | undefined;
  selected: boolean;
  cursor: boolean;
  rating: number;
  color: string | null;
  blurStatus: string | null;
  edited: boolean;
  memoWaiting: boolean;
  sent: string;
  sentTitle?: string;
  onClick: (path: string, e: ReactMouseEvent) => void;
  onDoubleClick: (path: string) => void;
  onContextMenu?: (path: string, e: ReactMouseEvent) => void;
  onError: (path: string, address: string) => void;
  onLoad: (path: string) => void;
}) {
  const f = tile.file;
  const badge = tileBadge(tile);
  const focusMark = focusBadge(blurStatus);
  const TileName = browseSlots.tileName;
  return (
    <div
      data-testid="tile"
      data-path={f.file_path}
      data-selected={selected ? "true" : "false"}
      className={`relative flex flex-col overflow-hidden rounded border ${selected ? "border-sky-500 ring-2 ring-sky-500" : cursor ? "border-sky-300" : "border-transparent"} bg-neutral-800 text-white`}
      onClick={(e) => onClick(f.file_path, e)}
      onDoubleClick={() => onDoubleClick(f.file_path)}
      onContextMenu={onContextMenu && ((e) => onContextMenu(f.file_path, e))}
    >
      <div className="flex aspect-[4/3] items-center justify-center overflow-hidden bg-neutral-900">
        {address ? (
          <img data-testid="thumb" className="max-h-full max-w-full object-contain" src={address} alt="" draggable={false} onError={() => onError(f.file_path, address)} onLoad={() => onLoad(f.file_path)} />
        ) : address === "" ? (
          <span className="flex flex-col items-center text-white/60">
            <span className="text-lg font-semibold">{f.extension.toUpperCase() || "FILE"}</span>
            {f.kind === "raw" && (
              <span className="text-xs" data-testid="tile-no-preview" title="This RAW file holds no preview the program can show. The file itself is fine; open it in your RAW editor to see it.">
                No preview in this file
              </span>
            )}
          </span>
        ) : null}
      </div>
      <div className="flex items-center gap-1 px-1 py-0.5 text-xs">
        {TileName ? (
          <TileName file={f} group={tile.group.files} />
        ) : (
          <span className="truncate" title={f.file_name}>
            {f.file_name}
          </span>
        )}
        {badge && (
          <span data-testid="badge" className="ml-auto rounded bg-black/60 px-1 text-[10px]">
            {badge}
          </span>
        )}
      </div>
      {/* As tall with no mark as with stars or badges: the grid takes one tile's height for every row. */}
      <div className="flex min-h-5 items-center gap-1 px-1 pb-1 text-xs">
        <span className="flex text-yellow-400" data-testid="tile-rating" role={rating > 0 ? "img" : undefined} aria-label={rating > 0 ? `${rating} star${rating === 1 ? "" : "s"}` : undefined}>
          {Array.from({ length: rating }, (_, i) => (
            <StarIcon key={i} />
          ))}
        </span>
        {focusMark && (
          <span className="rounded bg-amber-500 px-1 text-[10px] font-bold text-black" data-testid="tile-focus" title={focusMark.title} aria-label={focusMark.label}>
            {focusMark.text}
          </span>
        )}
        {color && COLOR_SWATCH[color as ColorLabel] && <span className="h-2.5 w-2.5 rounded-full" style={{ background: COLOR_SWATCH[color as ColorLabel] }} title={color} />}
        {edited && (
          <span className="rounded bg-sky-700 px-1 text-[10px]" data-testid="tile-edited" title="This photo has a crop or adjustments; they are applied when it is sent or exported">
            Edited
          </span>
        )}
        {(sent === "sent" || sent === "failed") && (
          <span className={`rounded px-1 text-[10px] ${sent === "sent" ? "bg-emerald-700" : "bg-red-700"}`} data-testid="tile-sent" title={sentTitle} aria-label={sent === "sent" ? "Delivered via FTP" : "Last FTP send failed"}>
            {sent === "sent" ? "Sent" : "Failed"}
          </span>
        )}
        {tile.group.hasProtected && (
          <span className="rounded bg-amber-600 px-1 text-[10px]" data-testid="tile-protected">
            Protected
          </span>
        )}
        {f.voice_memo && (
          <span className="text-[10px]" data-testid="tile-memo" title="Voice memo recorded in-camera — open the photo (space) and press Memo to hear it">
            <MicIcon />
          </span>
        )}
        {f.voice_memo && memoWaiting && (
          <span
            className="rounded bg-sky-600 px-1 text-[10px] font-bold"
            data-testid="tile-memo-waiting"
            title="Memo transcribed — players heard in it are waiting to be confirmed. Open the photo (space) and look under the Vorlink column."
          >
            T
          </span>
        )}
      </div>
    </div>
  );
});

export function ThumbGrid(props: GridProps) {
  const { tiles, columns, invoke } = props;
  const box = useRef<HTMLDivElement | null>(null);
  const [rowHeight, setRowHeight] = useState(DEFAULT_ROW);
  // The grid's inner width, which sets the tiles' height.
  const [width, setWidth] = useState(0);
  const [range, setRange] = useState<{ first: number; last: number } | null>(null);
  const [scroll, setScroll] = useState<"down" | "up" | null>(null);
  const [epoch, setEpoch] = useState(0);
  const [answers, setAnswers] = useState<ReadonlyMap<string, string>>(new Map());
  const lastTop = useRef(0);
  const pendingRestore = useRef(props.restore);
  const rows = Math.ceil(tiles.length / columns);
  const files = useMemo<ListedFile[]>(() => tiles.map((t) => t.file), [tiles]);

  const scheduler = useMemo(
    () =>
      new GridThumbScheduler({
        invoke,
        onBatch: (batch) =>
          setAnswers((m) => {
            const next = new Map(m);
            for (const [k, v] of batch) next.set(k, v);
            return next;
          }),
        grabPoster: grabVideoPoster,
      }),
    [invoke],
  );
  useEffect(() => {
    const stop = connectGrid(scheduler, props.listenFn);
    return () => {
      stop();
      scheduler.dispose();
    };
  }, [scheduler, props.listenFn]);

  useEffect(() => {
    scheduler.setView({ files, columns, firstRow: range?.first ?? null, lastRow: range?.last ?? null, scroll, epoch, ingestLanding: props.ingestLanding });
  }, [scheduler, files, columns, range, scroll, epoch, props.ingestLanding]);

  const measure = () => {
    const el = box.current;
    if (!el) return;
    const rowH = rowHeight + GAP;
    const first = Math.max(0, Math.floor(el.scrollTop / rowH));
    const last = Math.max(first, Math.ceil((el.scrollTop + el.clientHeight) / rowH) - 1);
    setRange((r) => (r && r.first === first && r.last === last ? r : { first, last }));
    setWidth(el.clientWidth);
    const topIndex = first * columns;
    props.onSpot({ offset: el.scrollTop, topPath: tiles[topIndex]?.file.file_path ?? null, topOffset: el.scrollTop - first * rowH });
  };

  // The row height is the tallest drawn tile's, and for one width and number
  // of columns it only grows: a tile drawn taller than the others (a rename's
  // message) would otherwise make the height depend on which rows are drawn,
  // which depends on the height, and with the browser's scroll anchoring
  // moving the position as the space above changes, the two went back and
  // forth without end.
  const grown = useRef("");
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let tallest = 0;
    for (const cell of el.querySelectorAll<HTMLElement>("[data-testid=tile]")) tallest = Math.max(tallest, cell.offsetHeight);
    if (tallest === 0) return;
    const layout = `${columns} ${width}`;
    const next = grown.current === layout ? Math.max(rowHeight, tallest) : tallest;
    grown.current = layout;
    if (next !== rowHeight) setRowHeight(next);
  }, [tiles, columns, width, rowHeight]);

  // Put the stored top path back at its offset, once, unless the user moved first.
  useLayoutEffect(() => {
    const el = box.current;
    const r = pendingRestore.current;
    if (!el || !r || tiles.length === 0) return;
    pendingRestore.current = null;
    const i = r.topPath ? tiles.findIndex((t) => t.file.file_path === r.topPath) : -1;
    el.scrollTop = i >= 0 ? Math.floor(i / columns) * (rowHeight + GAP) + r.topOffset : r.offset;
    measure();
  });

  useEffect(() => {
    const el = box.current;
    if (!el || !props.scrollTo) return;
    const i = tiles.findIndex((t) => t.file.file_path === props.scrollTo);
    if (i < 0) return;
    const top = Math.floor(i / columns) * (rowHeight + GAP);
    if (top < el.scrollTop || top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = Math.max(0, top - el.clientHeight / 2 + rowHeight / 2);
  }, [props.scrollTo, tiles, columns, rowHeight]);

  // After every render (the height, the tiles or the columns may have moved
  // the rows in view), and when the grid's box changes size.
  const measureNow = useRef(measure);
  useEffect(() => {
    measureNow.current = measure;
    measure();
  });
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => measureNow.current());
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const onScroll = () => {
    const el = box.current!;
    setScroll(el.scrollTop >= lastTop.current ? "down" : "up");
    lastTop.current = el.scrollTop;
    setEpoch((e) => e + 1);
    measure();
  };
  const cancelRestore = () => {
    pendingRestore.current = null;
  };

  // Selection rectangle from empty grid space, in content coordinates; near
  // the top or bottom edge the grid scrolls by a third of the distance.
  const [rect, setRect] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
  const startRect = (e: React.PointerEvent) => {
    cancelRestore();
    const el = box.current;
    if (!el || e.button !== 0 || (e.target as HTMLElement).closest("[data-testid=tile]")) return;
    const origin = el.getBoundingClientRect();
    const at = (ev: { clientX: number; clientY: number }) => ({ x: ev.clientX - origin.left, y: ev.clientY - origin.top + el.scrollTop });
    const start = at(e);
    // Shift keeps the selection made before the rectangle.
    const base = e.shiftKey ? [...props.selected] : [];
    let last = { clientX: e.clientX, clientY: e.clientY };
    let frame = 0;
    const update = () => {
      const p = at(last);
      const r = { x0: Math.min(start.x, p.x), y0: Math.min(start.y, p.y), x1: Math.max(start.x, p.x), y1: Math.max(start.y, p.y) };
      setRect(r);
      const hits: string[] = [];
      for (const cell of el.querySelectorAll<HTMLElement>("[data-testid=tile]")) {
        const b = cell.getBoundingClientRect();
        const top = b.top - origin.top + el.scrollTop;
        const left = b.left - origin.left;
        if (left < r.x1 && left + b.width > r.x0 && top < r.y1 && top + b.height > r.y0) hits.push(cell.dataset.path!);
      }
      props.onRectSelect(new Set([...base, ...hits]));
    };
    const edge = () => {
      const y = last.clientY - origin.top;
      if (y < 36) el.scrollTop -= (36 - y) / 3;
      else if (y > el.clientHeight - 36) el.scrollTop += (y - (el.clientHeight - 36)) / 3;
      update();
      frame = requestAnimationFrame(edge);
    };
    const move = (ev: PointerEvent) => {
      last = ev;
      if (frame === 0) frame = requestAnimationFrame(edge);
    };
    const up = () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setRect(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const first = Math.max(0, (range?.first ?? 0) - EXTRA_ROWS);
  const last = Math.min(rows - 1, (range?.last ?? 6) + EXTRA_ROWS);
  const rowH = rowHeight + GAP;
  const drawn: Tile[][] = [];
  for (let r = first; r <= last; r++) drawn.push(tiles.slice(r * columns, (r + 1) * columns));

  return (
    <div ref={box} className="relative h-full select-none overflow-y-auto p-2" data-testid="grid" onScroll={onScroll} onWheel={cancelRestore} onPointerDown={startRect} onKeyDown={cancelRestore} onTouchStart={cancelRestore}>
      <div style={{ height: first * rowH }} />
      {drawn.map((row, i) => (
        <div key={first + i} className="grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: GAP, marginBottom: GAP }}>
          {row.map((t) => (
            <Cell
              key={t.file.file_path}
              tile={t}
              address={answers.get(t.file.file_path)}
              selected={props.selected.has(t.file.file_path)}
              cursor={props.cursor === t.file.file_path}
              rating={props.rating(t.file.file_path)}
              color={props.color(t.file.file_path)}
              blurStatus={props.blurStatus?.(t.file.file_path) ?? null}
              edited={props.edited?.(t.file.file_path) ?? false}
              memoWaiting={!!t.file.voice_memo && !!props.memoWaiting?.(t.file.voice_memo)}
              sent={props.sent?.(t.file.file_path) ?? "unmarked"}
              sentTitle={props.sentTitle?.(t.file.file_path)}
              onClick={props.onTileClick}
              onDoubleClick={props.onTileDoubleClick}
              onContextMenu={props.onTileContextMenu}
              onError={(p, a) => scheduler.imageFailed(p, a)}
              onLoad={(p) => scheduler.imageLoaded(p)}
            />
          ))}
        </div>
      ))}
      <div style={{ height: Math.max(0, rows - 1 - last) * rowH }} />
      {rect && (
        <div
          className="pointer-events-none absolute border border-sky-500 bg-sky-500/20"
          style={{ left: rect.x0, top: rect.y0, width: rect.x1 - rect.x0, height: rect.y1 - rect.y0 }}
        />
      )}
    </div>
  );
}
