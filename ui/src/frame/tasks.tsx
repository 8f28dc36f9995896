// Background tasks with their state, shown in the floating tray or in the
// activity panel while that is mounted.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

export type TaskStatus = "queued" | "running" | "success" | "error";
export type Task = {
  id: string;
  name: string;
  status: TaskStatus;
  onCancel?: () => void;
  progress?: number;
  detail?: string;
  error?: string;
  finishedAt?: number;
};

export type TasksApi = {
  tasks: Task[];
  startTask: (name: string, options?: { queued?: boolean; onCancel?: () => void }) => string;
  beginTask: (id: string, options?: { onCancel?: () => void }) => void;
  updateTask: (id: string, patch: Partial<Omit<Task, "id">>) => void;
  finishTask: (id: string) => void;
  failTask: (id: string, error: string, options?: { sticky?: boolean }) => void;
  dismissTask: (id: string) => void;
  panelMounted: () => () => void;
  panelCount: number;
};

export const SUCCESS_REMOVE_MS = 4000;
export const FAILURE_REMOVE_MS = 8000;
const TasksContext = createContext<TasksApi | null>(null);

function newTaskId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const r = Array.from({ length: 7 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `${Date.now()}-${r}`;
}

export function TasksProvider({ children }: { children: ReactNode }) {
  const [tasks, setTasks] = useState<Task[]>([]);
  const [panelCount, setPanelCount] = useState(0);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const cancelTimer = (id: string) => {
    const t = timers.current.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.current.delete(id);
  };
  const patch = useCallback((id: string, fn: (t: Task) => Task) => {
    setTasks((list) => list.map((t) => (t.id === id ? fn(t) : t)));
  }, []);
  const dismissTask = useCallback((id: string) => {
    cancelTimer(id);
    setTasks((list) => list.filter((t) => t.id !== id));
  }, []);
  const removeLater = useCallback(
    (id: string, ms: number) => {
      cancelTimer(id);
      timers.current.set(id, setTimeout(() => dismissTask(id), ms));
    },
    [dismissTask],
  );

  const startTask = useCallback((name: string, options: { queued?: boolean; onCancel?: () => void } = {}) => {
    const id = newTaskId();
    setTasks((list) => [...list, { id, name, status: options.queued ? "queued" : "running", onCancel: options.onCancel }]);
    return id;
  }, []);
  const beginTask = useCallback(
    (id: string, options: { onCancel?: () => void } = {}) => patch(id, (t) => ({ ...t, status: "running", onCancel: options.onCancel })),
    [patch],
  );
  const updateTask = useCallback((id: string, p: Partial<Omit<Task, "id">>) => patch(id, (t) => ({ ...t, ...p })), [patch]);
  const finishTask = useCallback(
    (id: string) => {
      patch(id, (t) => ({ ...t, status: "success", finishedAt: Date.now() }));
      removeLater(id, SUCCESS_REMOVE_MS);
    },
    [patch, removeLater],
  );
  const failTask = useCallback(
    (id: string, error: string, options: { sticky?: boolean } = {}) => {
      patch(id, (t) => ({ ...t, status: "error", error, finishedAt: Date.now() }));
      cancelTimer(id);
      if (!options.sticky) removeLater(id, FAILURE_REMOVE_MS);
    },
    [patch, removeLater],
  );
  const panelMounted = useCallback(() => {
    setPanelCount((n) => n + 1);
    return () => setPanelCount((n) => Math.max(0, n - 1));
  }, []);

  useEffect(() => {
    const t = timers.current;
    return () => {
      for (const timer of t.values()) clearTimeout(timer);
      t.clear();
    };
  }, []);

  const api = useMemo<TasksApi>(
    () => ({ tasks, startTask, beginTask, updateTask, finishTask, failTask, dismissTask, panelMounted, panelCount }),
    [tasks, startTask, beginTask, updateTask, finishTask, failTask, dismissTask, panelMounted, panelCount],
  );
  return <TasksContext.Provider value={api}>{children}</TasksContext.Provider>;
}

export function useTasks(): TasksApi {
  const ctx = useContext(TasksContext);
  if (!ctx) throw new Error("useTasks must be used inside a <TasksProvider>");
  return ctx;
}

export type TraySummary = { state: "running" | "error" | "success"; text: string; percent: number | null };

export function summarizeTasks(tasks: Task[]): TraySummary {
  const running = tasks.filter((t) => t.status === "running");
  const queued = tasks.filter((t) => t.status === "queued");
  const failed = tasks.filter((t) => t.status === "error");
  const state = running.length + queued.length > 0 ? "running" : failed.length > 0 ? "error" : "success";
  let text: string;
  if (running.length > 0) {
    text = `${running.length} ${running.length === 1 ? "task" : "tasks"} running`;
    if (queued.length > 0) text += ` · ${queued.length} waiting`;
  } else if (queued.length > 0) {
    text = `${queued.length} waiting`;
  } else if (failed.length > 0) {
    text = `${failed.length} failed`;
  } else {
    text = "Done";
  }
  const withProgress = running.filter((t) => typeof t.progress === "number" && Number.isFinite(t.progress));
  let percent: number | null = null;
  if (withProgress.length > 0) {
    const mean = withProgress.reduce((s, t) => s + (t.progress as number), 0) / withProgress.length;
    percent = Math.min(100, Math.max(0, Math.round(mean * 100)));
  }
  return { state, text, percent };
}
