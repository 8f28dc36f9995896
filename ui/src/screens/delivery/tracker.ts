// The live side of the delivery marks: which files the running sends carry
// and what each send reported so far. One tracker lives as long as the
// interface; the browse screen merges it with the recorded marks of the log.
import { parseUtc } from "./logRules";
import { applyOutcome, type Mark } from "./sendRules";

type Running = { seq: number; paths: Set<string>; renamed: Map<string, string> };
type Report = { path: string; ok: boolean };

// Reports of a batch wait this long so that a burst of files re-renders once.
export const REPORT_BATCH_MS = 200;

// A folder as the tracker compares it: without trailing separators.
const folderKey = (folder: string) => folder.replace(/[\\/]+$/, "");
// True when `path` lies inside `folder` (a folderKey).
const under = (path: string, folder: string) => path.startsWith(`${folder}/`) || path.startsWith(`${folder}\\`);

export class SendTracker {
  status = new Map<string, Mark>();
  inFlight = new Map<string, string>();
  counts = new Map<string, { ok: number; failed: number }>();
  finished = 0;
  private running = new Map<string, Running>();
  private queued = new Map<string, Report[]>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private nextSeq = 1;
  private listeners = new Set<() => void>();

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  start(token: string, paths: readonly string[]): void {
    this.running.set(token, { seq: this.nextSeq++, paths: new Set(paths), renamed: new Map() });
    this.counts.set(token, { ok: 0, failed: 0 });
    for (const p of paths) this.inFlight.set(p, token);
    this.changed();
  }

  report(token: string, path: string, ok: boolean): void {
    if (!this.running.has(token)) return;
    const list = this.queued.get(token) ?? [];
    list.push({ path, ok });
    this.queued.set(token, list);
    this.timer ??= setTimeout(() => this.flush(), REPORT_BATCH_MS);
  }

  private flush(): void {
    this.timer = null;
    const batches = [...this.queued];
    this.queued.clear();
    for (const [token, reports] of batches) for (const r of reports) this.apply(token, r);
    if (batches.length > 0) this.changed();
  }

  private apply(token: string, r: Report): void {
    const send = this.running.get(token);
    if (!send) return;
    const c = this.counts.get(token);
    if (c) {
      if (r.ok) c.ok++;
      else c.failed++;
    }
    if (send.paths.has(r.path)) {
      const now = send.renamed.get(r.path) ?? r.path;
      this.status = applyOutcome(this.status, now, r.ok, send.seq);
      if (this.inFlight.get(now) === token) this.inFlight.delete(now);
    }
    if (this.inFlight.get(r.path) === token) this.inFlight.delete(r.path);
  }

  finish(token: string, outcomes: readonly { source_path: string; ok: boolean }[]): void {
    this.queued.delete(token);
    for (const o of outcomes) this.apply(token, { path: o.source_path, ok: o.ok });
    this.running.delete(token);
    for (const [p, t] of [...this.inFlight]) if (t === token) this.inFlight.delete(p);
    this.counts.delete(token);
    this.finished++;
    this.changed();
  }

  forget(matches: (path: string) => boolean): void {
    const drop = <V>(m: Map<string, V>) => {
      for (const p of [...m.keys()]) if (matches(p)) m.delete(p);
    };
    this.status = new Map(this.status);
    drop(this.status);
    drop(this.inFlight);
    for (const send of this.running.values()) {
      for (const p of [...send.paths]) if (matches(send.renamed.get(p) ?? p)) send.paths.delete(p);
    }
    this.changed();
  }

  forgetUnder(folders: readonly string[]): void {
    const roots = folders.map(folderKey);
    if (roots.length === 0) return;
    this.forget((p) => roots.some((r) => under(p, r)));
  }

  rename(moves: ReadonlyMap<string, string>): void {
    if (moves.size === 0) return;
    // All entries are lifted first, so that names swapped in one batch keep their marks.
    const move = <V>(m: Map<string, V>) => {
      const lifted: [string, V][] = [];
      for (const [from, to] of moves) {
        const v = m.get(from);
        if (v === undefined) continue;
        m.delete(from);
        lifted.push([to, v]);
      }
      for (const [to, v] of lifted) m.set(to, v);
    };
    this.status = new Map(this.status);
    move(this.status);
    move(this.inFlight);
    for (const send of this.running.values()) {
      for (const p of send.paths) {
        const now = send.renamed.get(p) ?? p;
        const to = moves.get(now);
        if (to !== undefined) send.renamed.set(p, to);
      }
    }
    this.changed();
  }

  // A folder renamed or moved: every path the tracker knows inside it follows.
  moveFolder(from: string, to: string): void {
    const root = folderKey(from);
    const dest = folderKey(to);
    if (root === "" || root === dest) return;
    const known = new Set([...this.status.keys(), ...this.inFlight.keys()]);
    for (const send of this.running.values()) for (const p of send.paths) known.add(send.renamed.get(p) ?? p);
    const moves = new Map<string, string>();
    for (const p of known) if (under(p, root)) moves.set(p, dest + p.slice(root.length));
    this.rename(moves);
  }

  carries(paths: readonly string[]): boolean {
    return paths.some((p) => this.inFlight.has(p));
  }

  counters(token: string): { ok: number; failed: number } {
    return this.counts.get(token) ?? { ok: 0, failed: 0 };
  }
}

export const sendTracker = new SendTracker();

export type Recorded = {
  sent: Record<string, { destination: string; finished_at: string | null }[]>;
  failed: Record<string, { destination: string; finished_at: string | null; error: string | null }>;
};

export type KeyMark = {
  status: "success" | "failed" | null;
  sent: { destination: string; finished_at: string | null }[];
  failure: { destination: string; finished_at: string | null; error: string | null } | null;
  pending: boolean;
};

export type DeliveryState = "unsent" | "sent" | "failed" | "unmarked";

export function stateOf(m: KeyMark | undefined): DeliveryState {
  if (!m) return "unmarked";
  if (m.pending) return "unsent";
  return m.status === "success" ? "sent" : m.status === "failed" ? "failed" : "unmarked";
}

// One mark per photo: the recorded marks of its files, the tracker's live
// results over them, and no status at all while a file of it is on a send.
export function mergeMarks(photos: readonly { key: string; paths: readonly string[] }[], recorded: Recorded | null, live: Pick<SendTracker, "status" | "inFlight">): Map<string, KeyMark> {
  const out = new Map<string, KeyMark>();
  for (const ph of photos) {
    const per = ph.paths.map((p) => {
      let s: "success" | "failed" | null = null;
      if (recorded?.sent[p]?.length) s = "success";
      else if (recorded?.failed[p]) s = "failed";
      const m = live.status.get(p);
      if (m) s = m.ok ? "success" : "failed";
      return { p, s };
    });
    const pending = ph.paths.some((p) => live.inFlight.has(p));
    const status = per.some((x) => x.s === "success") ? "success" : per.some((x) => x.s === "failed") ? "failed" : null;
    const sent: KeyMark["sent"] = [];
    for (const p of ph.paths) {
      for (const e of recorded?.sent[p] ?? []) if (!sent.some((x) => x.destination === e.destination && x.finished_at === e.finished_at)) sent.push(e);
    }
    const firstFailed = per.find((x) => x.s === "failed");
    const failure = status === "failed" && firstFailed ? (recorded?.failed[firstFailed.p] ?? null) : null;
    out.set(ph.key, pending ? { status: null, sent, failure: null, pending } : { status, sent, failure, pending });
  }
  return out;
}

// Finish times are UTC text; shown in local time, or as stored when unreadable.
export function finishedText(at: string): string {
  const d = parseUtc(at);
  if (!d) return at;
  return d.toLocaleString(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export function badgeTitle(m: KeyMark): string {
  const sentLines = m.sent.map((e) => `Sent to ${e.destination}${e.finished_at ? ` · ${finishedText(e.finished_at)}` : ""}`);
  if (m.status === "success") return sentLines.length > 0 ? sentLines.join("\n") : "Sent by FTP";
  const f = m.failure;
  let line = "Last send";
  if (f?.destination) line += ` to ${f.destination}`;
  line += " failed";
  if (f?.error) line += `: ${f.error}`;
  return sentLines.length > 0 ? `${line}\nEarlier:\n${sentLines.join("\n")}` : line;
}
