// Watch folders of the destinations: files that land in one are queued for
// the user to review and send, once their size stopped changing between two
// looks. Files already there when watching starts are never queued.
import { traceFailure } from "../../frame/activity";
export const RESCAN_MS = 1200;

export type WatchFile = { file_path: string; file_size: number };
export type WatchQueue = { destinationId: number; destinationName: string; folder: string; paths: string[] };

type Entry = { destinationId: number; destinationName: string; folder: string; seen: Set<string>; pending: Map<string, number>; timer: ReturnType<typeof setTimeout> | null };

export type WatchDeps = {
  list: (folder: string) => Promise<WatchFile[]>;
  subscribe: (folder: string) => void;
  unsubscribe: (folder: string) => void;
  onQueues: (queues: WatchQueue[]) => void;
};

const trimSlash = (p: string) => p.replace(/[\\/]+$/, "");

export class WatchFolders {
  private entries: Entry[] = [];
  private queues: WatchQueue[] = [];
  private stopped = false;

  constructor(private deps: WatchDeps) {}

  async add(destinations: readonly { id: number; name: string; watch_folder: string }[]): Promise<void> {
    for (const d of destinations) {
      const folder = d.watch_folder.trim();
      if (folder === "" || this.stopped) continue;
      const seen = new Set<string>();
      try {
        for (const f of await this.deps.list(folder)) seen.add(f.file_path);
      } catch {
        // an unreadable folder starts with nothing seen
      }
      if (this.stopped) return;
      this.entries.push({ destinationId: d.id, destinationName: d.name, folder, seen, pending: new Map(), timer: null });
      this.deps.subscribe(folder);
    }
  }

  // A change event of the folder watcher.
  changed(path: string): void {
    const e = this.entries.find((x) => trimSlash(x.folder) === trimSlash(path));
    if (e) this.rescan(e);
  }

  private async rescan(e: Entry): Promise<void> {
    if (e.timer) clearTimeout(e.timer);
    e.timer = null;
    let files: WatchFile[];
    try {
      files = await this.deps.list(e.folder);
    } catch (e) {
      traceFailure("watch folder listing")(e);
      return;
    }
    if (this.stopped) return;
    const stable: string[] = [];
    for (const f of files) {
      if (e.seen.has(f.file_path)) continue;
      if (e.pending.get(f.file_path) === f.file_size) {
        e.pending.delete(f.file_path);
        e.seen.add(f.file_path);
        stable.push(f.file_path);
      } else e.pending.set(f.file_path, f.file_size);
    }
    if (stable.length > 0) this.enqueue(e, stable);
    if (e.pending.size > 0) e.timer = setTimeout(() => void this.rescan(e), RESCAN_MS);
  }

  private enqueue(e: Entry, paths: string[]): void {
    const q = this.queues.find((x) => x.destinationId === e.destinationId);
    this.queues = q
      ? this.queues.map((x) => (x === q ? { ...x, paths: [...x.paths, ...paths] } : x))
      : [...this.queues, { destinationId: e.destinationId, destinationName: e.destinationName, folder: e.folder, paths }];
    this.deps.onQueues(this.queues);
  }

  // Review & send and Dismiss both take the paths off the queue.
  take(destinationId: number, paths: readonly string[]): void {
    const drop = new Set(paths);
    this.queues = this.queues.map((q) => (q.destinationId === destinationId ? { ...q, paths: q.paths.filter((p) => !drop.has(p)) } : q)).filter((q) => q.paths.length > 0);
    this.deps.onQueues(this.queues);
  }

  stop(): void {
    this.stopped = true;
    for (const e of this.entries) {
      if (e.timer) clearTimeout(e.timer);
      this.deps.unsubscribe(e.folder);
    }
    this.entries = [];
    this.queues = [];
  }
}
