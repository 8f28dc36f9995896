// Short-lived messages with a type, an optional action, or shown as a
// long-running progress message. Every new toast is written to the activity log.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { recordActivity } from "./activity";

export type ToastType = "info" | "success" | "error";
export type ToastAction = { label: string; onClick: () => void };
export type Toast = { id: string; message: string; type: ToastType; action?: ToastAction; progress: boolean };
export type ShowToastOptions = { id?: string; progress?: boolean; action?: ToastAction; log?: boolean; durationMs?: number };

export type ToastApi = {
  showToast: (message: string, type?: ToastType, options?: ShowToastOptions) => void;
  dismissToast: (id: string) => void;
  userDismissToast: (id: string) => void;
  userDismissAllToasts: () => void;
  clearToasts: () => void;
  toasts: Toast[];
};

const MAX_VISIBLE = 5;
const DISMISS_MEMORY_MS = 600_000;
const ToastContext = createContext<ToastApi | null>(null);

export function toastLife(message: string, type: ToastType, hasAction: boolean, durationMs?: number): number {
  if (durationMs !== undefined) return durationMs;
  if (hasAction) return 12_000;
  if (message.length > 300) return 15_000;
  if (type === "error") return 5000;
  return 4000;
}

const rand = (n: number) =>
  Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join("");

type Memory = { type: ToastType; lastSeen: number };

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const list = useRef<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const dismissed = useRef(new Map<string, Memory>());

  const commit = useCallback(() => setToasts([...list.current]), []);
  const cancelTimer = (id: string) => {
    const t = timers.current.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.current.delete(id);
  };

  const remove = useCallback(
    (id: string) => {
      cancelTimer(id);
      const before = list.current.length;
      list.current = list.current.filter((t) => t.id !== id);
      if (list.current.length !== before) commit();
    },
    [commit],
  );

  const dismissToast = useCallback(
    (id: string) => {
      dismissed.current.delete(id);
      remove(id);
    },
    [remove],
  );

  const userDismissToast = useCallback(
    (id: string) => {
      const t = list.current.find((x) => x.id === id);
      if (t?.progress) dismissed.current.set(id, { type: t.type, lastSeen: Date.now() });
      remove(id);
    },
    [remove],
  );

  const userDismissAllToasts = useCallback(() => {
    const now = Date.now();
    for (const t of list.current) if (t.progress) dismissed.current.set(t.id, { type: t.type, lastSeen: now });
    for (const id of [...timers.current.keys()]) cancelTimer(id);
    list.current = [];
    commit();
  }, [commit]);

  const clearToasts = useCallback(() => {
    for (const id of [...timers.current.keys()]) cancelTimer(id);
    list.current = [];
    commit();
  }, [commit]);

  const showToast = useCallback(
    (message: string, type: ToastType = "info", options: ShowToastOptions = {}) => {
      const id = options.id ?? `${Date.now()}-${rand(5)}`;
      const now = Date.now();
      for (const [key, m] of [...dismissed.current]) {
        if (!key.startsWith("tvl-ingest-") && now - m.lastSeen > DISMISS_MEMORY_MS) dismissed.current.delete(key);
      }
      const memory = dismissed.current.get(id);
      if (memory) {
        if (memory.type === type) {
          memory.lastSeen = now;
          return;
        }
        dismissed.current.delete(id);
      }
      const progress = options.progress ?? id.startsWith("tvl-ingest-");
      const toast: Toast = { id, message, type, action: options.action, progress };
      const index = list.current.findIndex((t) => t.id === id);
      if (index < 0 && options.log !== false) recordActivity(type, message);
      if (index >= 0) {
        list.current = list.current.map((t, i) => (i === index ? toast : t));
      } else {
        const kept = list.current.slice(Math.max(0, list.current.length - (MAX_VISIBLE - 1)));
        for (const dropped of list.current.slice(0, list.current.length - kept.length)) cancelTimer(dropped.id);
        list.current = [...kept, toast];
      }
      commit();
      cancelTimer(id);
      timers.current.set(
        id,
        setTimeout(() => dismissToast(id), toastLife(message, type, !!options.action, options.durationMs)),
      );
    },
    [commit, dismissToast],
  );

  useEffect(() => {
    const t = timers.current;
    return () => {
      for (const timer of t.values()) clearTimeout(timer);
      t.clear();
    };
  }, []);

  const api = useMemo<ToastApi>(
    () => ({ showToast, dismissToast, userDismissToast, userDismissAllToasts, clearToasts, toasts }),
    [showToast, dismissToast, userDismissToast, userDismissAllToasts, clearToasts, toasts],
  );
  return <ToastContext.Provider value={api}>{children}</ToastContext.Provider>;
}

export function useToast(): ToastApi {
  const ctx = useContext(ToastContext);
  if (!ctx) throw new Error("useToast must be used within ToastProvider");
  return ctx;
}

// Dismisses `id` once `done` turns true and when the calling screen unmounts.
export function useToastAutoDismiss(id: string, done: boolean): void {
  const { dismissToast } = useToast();
  useEffect(() => {
    if (done) dismissToast(id);
  }, [id, done, dismissToast]);
  useEffect(() => () => dismissToast(id), [id, dismissToast]);
}

// The error-toast convention: "{Action} failed: {error}".
export function failedText(action: string, error: unknown): string {
  return `${action} failed: ${typeof error === "string" ? error : error instanceof Error ? error.message : String(error)}`;
}
