import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useModalAvoidance } from "./modalAvoid";
import { summarizeTasks, useTasks, type Task } from "./tasks";
import { CheckIcon, ChevronDownIcon, ChevronUpIcon, ClockIcon, CloseIcon, GripIcon, RefreshIcon } from "./icons";

const COLLAPSED_KEY = "tvl-local.tray.collapsed";
const POS_KEY = "tvl-local.tray.pos";
type Pos = { x: number; y: number };

export function readTrayPos(): Pos | null {
  try {
    const raw = localStorage.getItem(POS_KEY);
    if (!raw) return null;
    const v = JSON.parse(raw);
    if (v && Number.isFinite(v.x) && Number.isFinite(v.y) && typeof v.x === "number" && typeof v.y === "number") {
      return { x: v.x, y: v.y };
    }
  } catch {
    // unreadable: docked
  }
  return null;
}

function save(key: string, value: string | null) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // storage refused (full or turned off): preferences last for this run only
  }
}

export function clampTray(p: Pos, w: number, h: number): Pos {
  const maxX = Math.max(4, window.innerWidth - w - 4);
  const maxY = Math.max(4, window.innerHeight - h - 4);
  return { x: Math.min(maxX, Math.max(4, p.x)), y: Math.min(maxY, Math.max(4, p.y)) };
}

const ICONS: Record<string, ReactNode> = { queued: <ClockIcon />, running: <RefreshIcon />, success: <CheckIcon />, error: "!" };

export function TaskCard({ task, compact = false, onDismiss }: { task: Task; compact?: boolean; onDismiss: () => void }) {
  const active = task.status === "queued" || task.status === "running";
  return (
    <div className={`tl-task-card rounded-md ${compact ? "px-2 py-1 text-xs" : "px-3 py-2 text-sm"}`} data-status={task.status}>
      <div className="flex items-center gap-2">
        <span aria-hidden className={task.status === "running" ? "animate-spin" : ""}>{ICONS[task.status]}</span>
        <span className="min-w-0 flex-1 truncate">{task.name}</span>
        {active && task.onCancel && (
          <button
            type="button"
            className="tl-btn tl-btn-secondary text-xs"
            title={task.status === "queued" ? "Take this out of the line. Nothing has started on it yet." : "Stop this task — everything done so far is kept"}
            onClick={task.onCancel}
          >
            Cancel
          </button>
        )}
        <button type="button" aria-label="Dismiss" title="Dismiss" className="tl-icon-button" onClick={onDismiss}>
          <CloseIcon />
        </button>
      </div>
      {active && task.detail && <p className="tl-muted mt-1 truncate">{task.detail}</p>}
      {task.status === "running" && typeof task.progress === "number" && (
        <div className="tl-progress mt-1 h-1 rounded">
          <div className="tl-progress-bar h-1 rounded" style={{ width: `${Math.min(100, Math.max(0, task.progress * 100))}%` }} />
        </div>
      )}
      {task.status === "error" && task.error && <p className="tl-danger mt-1 max-h-24 overflow-auto whitespace-pre-wrap">{task.error}</p>}
    </div>
  );
}

export function TaskTray() {
  const { tasks, dismissTask, panelCount } = useTasks();
  const ref = useRef<HTMLDivElement>(null);
  const { modalOpen, moved } = useModalAvoidance(ref);
  const [collapsed, setCollapsed] = useState(() => {
    try {
      return localStorage.getItem(COLLAPSED_KEY) === "1";
    } catch {
      // storage unavailable: the default
      return false;
    }
  });
  const [pos, setPos] = useState<Pos | null>(readTrayPos);
  const drag = useRef<{ sx: number; sy: number; ox: number; oy: number; moving: boolean } | null>(null);
  const dragged = useRef(false);
  const hidden = tasks.length === 0 || panelCount > 0;

  const reclamp = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    setPos((p) => {
      if (!p) return p;
      const c = clampTray(p, el.offsetWidth, el.offsetHeight);
      return c.x === p.x && c.y === p.y ? p : c;
    });
  }, []);
  useEffect(() => {
    window.addEventListener("resize", reclamp);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(reclamp) : null;
    if (ro && ref.current) ro.observe(ref.current);
    return () => {
      window.removeEventListener("resize", reclamp);
      ro?.disconnect();
    };
  }, [reclamp, hidden]);

  const usePos = !modalOpen && pos !== null;
  const dockLeft = modalOpen && (pos !== null || moved);
  const docked = !usePos;

  useLayoutEffect(() => {
    const root = document.documentElement;
    const el = ref.current;
    if (hidden || !docked || !el) {
      root.style.setProperty("--tvl-tray-top", "0px");
      return;
    }
    const r = el.getBoundingClientRect();
    root.style.setProperty("--tvl-tray-top", `${Math.ceil(window.innerHeight - r.top)}px`);
  });

  if (hidden) return null;
  const summary = summarizeTasks(tasks);
  const toggle = () => {
    if (dragged.current) {
      dragged.current = false;
      return;
    }
    const next = !collapsed;
    setCollapsed(next);
    save(COLLAPSED_KEY, next ? "1" : "0");
  };
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || modalOpen) return;
    const r = ref.current!.getBoundingClientRect();
    drag.current = { sx: e.clientX, sy: e.clientY, ox: r.left, oy: r.top, moving: false };
    dragged.current = false;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || !ref.current) return;
    const dx = e.clientX - d.sx;
    const dy = e.clientY - d.sy;
    if (!d.moving && Math.hypot(dx, dy) < 3) return;
    d.moving = true;
    dragged.current = true;
    setPos(clampTray({ x: d.ox + dx, y: d.oy + dy }, ref.current.offsetWidth, ref.current.offsetHeight));
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.moving) setPos((p) => (p && save(POS_KEY, JSON.stringify(p)), p));
  };
  const onDoubleClick = (e: React.MouseEvent) => {
    if ((e.target as HTMLElement).closest("button")) return;
    setPos(null);
    save(POS_KEY, null);
  };

  const style: React.CSSProperties = usePos
    ? { left: pos!.x, top: pos!.y }
    : dockLeft
      ? { left: 16, bottom: 16 }
      : { right: 16, bottom: 16 };
  const handlers = { onPointerDown, onPointerMove, onPointerUp, onPointerCancel: onPointerUp, onDoubleClick };
  const tip = "Drag to move. Double-click to put it back in the corner.";
  return (
    <div ref={ref} className="tl-tray fixed rounded-lg shadow-lg" style={{ zIndex: 1040, width: collapsed ? undefined : 340, ...style }} data-testid="task-tray">
      {collapsed ? (
        <div className="flex cursor-move items-center gap-2 px-3 py-2 text-sm" title={tip} {...handlers}>
          <span aria-hidden>{ICONS[summary.state === "running" ? "running" : summary.state]}</span>
          <span>
            {summary.text}
            {summary.percent !== null && ` · ${summary.percent}%`}
          </span>
          <button type="button" className="tl-icon-button" aria-label="Expand background tasks" title="Show the task list" onClick={toggle}>
            <ChevronUpIcon />
          </button>
        </div>
      ) : (
        <div>
          <div className="flex cursor-move items-center gap-2 border-b px-3 py-2 text-sm font-semibold" title={tip} {...handlers}>
            <GripIcon />
            <span className="flex-1">Background tasks ({tasks.length})</span>
            <button type="button" className="tl-icon-button" aria-label="Collapse background tasks" title="Fold into a small pill" onClick={toggle}>
              <ChevronDownIcon />
            </button>
          </div>
          <div className="flex max-h-80 flex-col gap-2 overflow-auto p-2">
            {tasks.map((t) => (
              <TaskCard key={t.id} task={t} onDismiss={() => dismissTask(t.id)} />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
