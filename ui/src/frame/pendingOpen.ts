// Paths the program was asked to open: its own command line, a later start's
// (the file manager's "Open with", a drop on the launcher). Browse opens
// them: each folder as a tab, and the photos' folder with the photos picked.
import type { PendingOpenEntry } from "../host/contract";

export type OpenPlan = { folders: string[]; reveal: string[] | null };

const queue: PendingOpenEntry[] = [];
const takers = new Set<() => void>();

export function queuePendingOpen(entries: readonly PendingOpenEntry[]): void {
  if (entries.length === 0) return;
  queue.push(...entries);
  for (const t of takers) t();
}

export function takePendingOpen(): PendingOpenEntry[] {
  return queue.splice(0);
}

// Called when entries arrive while the taker is mounted.
export function onPendingOpen(taker: () => void): () => void {
  takers.add(taker);
  return () => takers.delete(taker);
}

function parent(path: string): string {
  const at = path.lastIndexOf("/");
  return at <= 0 ? "/" : path.slice(0, at);
}

// The tabs to open, in order (the first becomes the active one), and the
// photos to pick in the first photos' folder.
export function planOpen(entries: readonly PendingOpenEntry[]): OpenPlan {
  const folders: string[] = [];
  const add = (f: string) => {
    if (!folders.includes(f)) folders.push(f);
  };
  const files = entries.filter((e) => !e.is_dir).map((e) => e.path);
  const first = files.length > 0 ? parent(files[0]) : null;
  if (first !== null) add(first);
  for (const e of entries) add(e.is_dir ? e.path : parent(e.path));
  return { folders, reveal: first === null ? null : files.filter((f) => parent(f) === first) };
}
