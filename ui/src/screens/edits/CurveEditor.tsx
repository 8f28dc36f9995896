// The tone curve: points over the luma histogram, clicked to add or select,
// dragged between their neighbours, removed by double-click or Delete and
// nudged with the arrow keys.
import { useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import type { CurvePoint } from "../../host/editCommands";
import { curveLabel, curveTable, logHeights, normalizeCurve } from "./adjustValues";

const SIZE = 256;
const HIT = 7;
const NUDGE = 1 / 255;

type Props = {
  curve: CurvePoint[];
  luma: readonly number[] | null;
  // `begin` is true for the first change of a gesture (one undo state each).
  onChange: (curve: CurvePoint[], begin: boolean) => void;
};

const linear = (): CurvePoint[] => [
  [0, 0],
  [1, 1],
];

export function CurveEditor({ curve, luma, onChange }: Props) {
  const points = curve.length >= 2 ? normalizeCurve(curve) : linear();
  const [selected, setSelected] = useState<number | null>(null);
  const drag = useRef<number | null>(null);
  const svg = useRef<SVGSVGElement | null>(null);

  const at = (e: { clientX: number; clientY: number }): CurvePoint => {
    const box = svg.current!.getBoundingClientRect();
    const x = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
    const y = Math.min(1, Math.max(0, 1 - (e.clientY - box.top) / box.height));
    return [x, y];
  };
  // A point stays between its neighbours; the ends keep x 0 and 1.
  const moved = (list: CurvePoint[], i: number, [x, y]: CurvePoint): CurvePoint[] => {
    const next = list.map((p) => [...p] as CurvePoint);
    const last = list.length - 1;
    const nx = i === 0 ? 0 : i === last ? 1 : Math.min(list[i + 1][0] - NUDGE, Math.max(list[i - 1][0] + NUDGE, x));
    const lo = i === 0 ? 0 : list[i - 1][1];
    const hi = i === last ? 1 : list[i + 1][1];
    next[i] = [nx, Math.min(hi, Math.max(lo, y))];
    return next;
  };

  const down = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (e.button > 0) return;
    const p = at(e);
    const box = svg.current!.getBoundingClientRect();
    const near = points.findIndex(([x, y]) => Math.hypot((x - p[0]) * box.width, (y - p[1]) * box.height) <= HIT);
    (e.target as Element).setPointerCapture?.(e.pointerId);
    if (near >= 0) {
      setSelected(near);
      drag.current = near;
      return;
    }
    const list = [...points, p].sort((a, b) => a[0] - b[0]);
    const i = list.indexOf(p);
    setSelected(i);
    drag.current = i;
    onChange(list, true);
  };
  const move = (e: ReactPointerEvent<SVGSVGElement>) => {
    if (drag.current === null) return;
    onChange(moved(points, drag.current, at(e)), false);
  };
  const remove = (i: number) => {
    if (i <= 0 || i >= points.length - 1) return;
    onChange(
      points.filter((_, k) => k !== i),
      true,
    );
    setSelected(null);
  };
  const key = (e: KeyboardEvent<SVGSVGElement>) => {
    if (selected === null) return;
    const step = e.shiftKey ? NUDGE * 10 : NUDGE;
    const d: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    if (d[e.key]) {
      e.preventDefault();
      e.stopPropagation();
      const [px, py] = points[selected];
      onChange(moved(points, selected, [px + d[e.key][0], py + d[e.key][1]]), true);
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      e.stopPropagation();
      remove(selected);
    } else if (e.key === "Escape") {
      e.stopPropagation();
      setSelected(null);
    }
  };

  const table = curveTable(points);
  const path = table.map((y, i) => `${i === 0 ? "M" : "L"}${i} ${(1 - y) * SIZE}`).join(" ");
  const heights = luma ? logHeights(luma) : [];
  const barW = heights.length > 0 ? SIZE / heights.length : 0;
  return (
    <div className="flex flex-col gap-1" data-testid="curve-editor">
      <svg
        ref={svg}
        viewBox={`0 0 ${SIZE} ${SIZE}`}
        className="aspect-square w-full cursor-crosshair rounded bg-black/40 outline-none focus:ring-1 focus:ring-white/50"
        tabIndex={0}
        data-keeps-arrows=""
        aria-label="Tone curve"
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={() => (drag.current = null)}
        onDoubleClick={(e) => {
          const p = at(e);
          const box = svg.current!.getBoundingClientRect();
          const near = points.findIndex(([x, y]) => Math.hypot((x - p[0]) * box.width, (y - p[1]) * box.height) <= HIT);
          if (near >= 0) remove(near);
        }}
        onKeyDown={key}
      >
        {heights.map((h, i) => (
          <rect key={i} x={i * barW} y={SIZE - h * SIZE} width={barW} height={h * SIZE} fill="rgba(255,255,255,0.15)" />
        ))}
        <line x1={0} y1={SIZE} x2={SIZE} y2={0} stroke="rgba(255,255,255,0.2)" />
        <path d={path} stroke="white" strokeWidth={1.5} fill="none" />
        {points.map(([x, y], i) => (
          <circle key={i} cx={x * SIZE} cy={(1 - y) * SIZE} r={4} fill={i === selected ? "#facc15" : "white"} />
        ))}
      </svg>
      <div className="flex items-center justify-between text-xs text-white/70">
        <span data-testid="curve-label">{curveLabel(points)}</span>
        <button type="button" className="underline" onClick={() => (setSelected(null), onChange([], true))}>
          Reset curve
        </button>
      </div>
    </div>
  );
}
