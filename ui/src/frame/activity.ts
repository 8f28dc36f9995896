// The activity log of this interface run (shown in the activity panel and
// appended to the daily file by the back end, at most once a second), the
// trace buffer read by the diagnostics screen, and copyText.
import { callCommand } from "../host/callCommand";

export type ActivityLevel = "info" | "success" | "error";
export type ActivityEntry = { id: number; t: number; level: ActivityLevel; message: string };
export type TraceEntry = { t: number; cat: string; msg: string };

const MAX_ENTRIES = 500;
const MAX_TRACE = 800;

let entries: ActivityEntry[] = [];
let nextId = 1;
let unseenErrors = 0;
let version = 0;
let pending: string[] = [];
let flushTimer: ReturnType<typeof setTimeout> | null = null;
const subscribers = new Set<() => void>();
let trace: TraceEntry[] = [];

const pad = (n: number) => String(n).padStart(2, "0");

export function fileLine(e: { t: number; level: string; message: string }): string {
  const d = new Date(e.t);
  const date = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  return `${date} ${time} ${e.level.toUpperCase().padEnd(7, " ")} ${e.message}`;
}

function notify() {
  version += 1;
  for (const s of [...subscribers]) s();
}

function flush() {
  flushTimer = null;
  const lines = pending;
  pending = [];
  if (lines.length === 0) return;
  // The file is best effort; these lines are not retried.
  callCommand("activity_log_append", { lines }).catch(traceFailure("activity_log_append"));
}

export function recordActivity(level: ActivityLevel, message: string): void {
  const text = String(message ?? "").trim();
  if (!text) return;
  const entry: ActivityEntry = { id: nextId++, t: Date.now(), level, message: text };
  entries.push(entry);
  if (entries.length > MAX_ENTRIES) entries = entries.slice(entries.length - MAX_ENTRIES);
  if (level === "error") unseenErrors += 1;
  pending.push(fileLine(entry));
  if (flushTimer === null) flushTimer = setTimeout(flush, 1000);
  notify();
}

export function activityLines(): string[] {
  return entries.map(fileLine);
}

export type ActivitySnapshot = { entries: ActivityEntry[]; unseenErrors: number; version: number };

export function activitySnapshot(): ActivitySnapshot {
  return { entries: [...entries].reverse(), unseenErrors, version };
}

export function subscribeActivity(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function activityVersion(): number {
  return version;
}

export function markActivityRead(): void {
  if (unseenErrors === 0) return;
  unseenErrors = 0;
  notify();
}

export function clearActivity(): void {
  entries = [];
  unseenErrors = 0;
  notify();
}

export function uiTrace(cat: string, msg: string): void {
  trace.push({ t: Date.now(), cat, msg });
  if (trace.length > MAX_TRACE) trace = trace.slice(trace.length - MAX_TRACE);
}

// The catch of a failure that showing would be noise (a best-effort save, a
// cancel of what may have ended, a watch that stops, a background read that
// falls back to a default): kept in the trace with what failed and why, for
// the diagnostics. With a fallback, the catch answers it in place of the
// failed value.
export function traceFailure(what: string): (e: unknown) => void;
export function traceFailure<T>(what: string, fallback: T): (e: unknown) => T;
export function traceFailure<T>(what: string, fallback?: T): (e: unknown) => T | undefined {
  return (e: unknown) => {
    uiTrace("failure", `${what}: ${e instanceof Error ? e.message : String(e)}`);
    return fallback;
  };
}

export function uiTraceEntries(): TraceEntry[] {
  return [...trace];
}

let hooksInstalled = false;
export function installTraceHooks(): void {
  if (hooksInstalled) return;
  hooksInstalled = true;
  window.addEventListener("error", (e) => {
    uiTrace("js-error", `${e.message} @ ${e.filename}:${e.lineno}:${e.colno}`);
  });
  window.addEventListener("unhandledrejection", (e) => {
    uiTrace("js-error", `unhandledrejection: ${String((e as PromiseRejectionEvent).reason)}`);
  });
}

export async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    uiTrace("clipboard", `webview refused the copy: ${String(e)}`);
  }
  try {
    await callCommand("clipboard_write_text", { text });
    return true;
  } catch (e) {
    uiTrace("clipboard", `native copy failed: ${String(e)}`);
    return false;
  }
}

export function resetActivityForTests(): void {
  entries = [];
  nextId = 1;
  unseenErrors = 0;
  pending = [];
  if (flushTimer !== null) clearTimeout(flushTimer);
  flushTimer = null;
  trace = [];
}
