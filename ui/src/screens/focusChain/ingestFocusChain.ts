// The focus chain of a card ingest: while a card is copied, the photos that
// have landed wait in one queue; when the copy ends they are face-scanned in
// batches, and after a clean ingest every destination folder gets the whole
// focus check (frame step, then face step) and is then handed to voice-memo
// transcription. One chain per ingest dialog, on the page's one thread; at
// most one sweep loop runs, and kicks during it only mark work as pending.
// A batch the face scan refuses because another scan runs is queued again
// and tried after a pause, so no landed photo is dropped.
import type { FaceScanSummary, FocusCheckSummary } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const ALREADY_RUNNING = "A Focus check is already running.";

export type ChainDeps = {
  scanFaces: (args: { folder: string; recursive: false; lowPriority: boolean; paths?: string[] }) => Promise<FaceScanSummary>;
  scoreFolder: (args: { folder: string; recursive: false }) => Promise<FocusCheckSummary>;
  setThrottle: (active: boolean) => Promise<unknown>;
  // Hands a folder to memo transcription (the chain does not wait for it).
  transcribe: (folder: string) => void;
  trace: (message: string) => void;
  stopGeneration: () => number;
  // How long a refused batch waits before it is tried again.
  retryDelayMs?: number;
};

export type ChainChoice = { focusCheck: boolean; transcribeMemos: boolean };
export type IngestOutcome = { anyFailed: boolean; copied: number; diskFull: boolean; userStopped: boolean };

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
const parentOf = (path: string) => path.slice(0, Math.max(1, path.lastIndexOf("/")));
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class IngestFocusChain {
  private queue: string[] = [];
  private finals = new Set<string>();
  private running = false;
  private pending = false;
  private copyRunning = false;
  private ingestRunning = false;
  private startedGeneration = 0;
  private loop: Promise<void> = Promise.resolve();

  constructor(
    private readonly deps: ChainDeps,
    private readonly choice: ChainChoice,
  ) {}

  private stopped(): boolean {
    return !this.choice.focusCheck || this.deps.stopGeneration() !== this.startedGeneration;
  }

  private handOver(folder: string) {
    if (this.choice.transcribeMemos) this.deps.transcribe(folder);
  }

  // The loop in flight, for callers that wait for the chain to settle.
  settled(): Promise<void> {
    return this.loop;
  }

  start() {
    this.copyRunning = true;
    this.ingestRunning = true;
    this.queue = [];
    this.deps.setThrottle(true).catch(traceFailure("setThrottle"));
    this.startedGeneration = this.deps.stopGeneration();
  }

  // One chunk's stamping and index update are done: its landed files wait
  // for the sweep of their folder.
  chunkLanded(paths: readonly string[]) {
    const byFolder = new Map<string, string[]>();
    for (const p of paths) byFolder.set(parentOf(p), [...(byFolder.get(parentOf(p)) ?? []), p]);
    for (const [folder, files] of byFolder) {
      this.queue.push(...files);
      this.kick(folder, false);
    }
  }

  copyEnded(folders: readonly string[]) {
    this.copyRunning = false;
    for (const f of folders) this.kick(f, false);
  }

  ingestCompleted(outcome: IngestOutcome, folders: readonly string[]) {
    if (!outcome.anyFailed && outcome.copied > 0 && !outcome.diskFull && !outcome.userStopped) {
      this.ingestRunning = false;
      for (const f of folders) this.kick(f, true);
    }
    this.ingestRunning = false;
    this.deps.setThrottle(false).catch(traceFailure("setThrottle"));
  }

  ingestFailed() {
    this.copyRunning = false;
    this.ingestRunning = false;
    this.deps.setThrottle(false).catch(traceFailure("setThrottle"));
  }

  private kick(folder: string, final: boolean) {
    if (final) this.finals.add(folder);
    this.deps.trace(
      `kick ${folder}: choice=${this.choice.focusCheck} stopped=${this.stopped()} running=${this.running} copy=${this.copyRunning} ingest=${this.ingestRunning} queue=${this.queue.length} final=${final}`,
    );
    if (this.stopped()) {
      if (final) {
        this.finals.delete(folder);
        this.handOver(folder);
      }
      return;
    }
    if (this.copyRunning) return;
    if (this.running) {
      this.pending = true;
      return;
    }
    this.running = true;
    this.loop = this.sweep(folder).finally(() => {
      this.running = false;
    });
  }

  // Leaves the loop on a stop: nothing more is scanned, the waiting final
  // folders go straight to memo transcription.
  private leaveStopped(where: string) {
    this.deps.trace(`stopped at ${where}`);
    this.queue = [];
    this.pending = false;
    for (const f of this.finals) this.handOver(f);
    this.finals.clear();
  }

  private async retryLater(what: string) {
    this.deps.trace(`${what} refused while another Focus check runs; tried again shortly`);
    await sleep(this.deps.retryDelayMs ?? 2000);
  }

  private async sweep(folder: string) {
    while (this.pending || this.finals.size > 0 || this.queue.length > 0) {
      const passStart = Date.now();
      this.pending = false;
      if (this.stopped()) return this.leaveStopped("pass start");
      const batch = this.queue.splice(0);
      if (batch.length > 0) {
        const lowPriority = this.ingestRunning;
        try {
          const s = await this.deps.scanFaces({ folder, recursive: false, lowPriority, paths: batch });
          this.deps.trace(`batch: scanned=${s.scanned} already=${s.already_scanned} raw=${s.skipped_raw} failed=${s.failed} cancelled=${s.cancelled} ms=${s.elapsed_ms} lowPriority=${lowPriority} rev=${s.scan_rev}`);
        } catch (e) {
          this.deps.trace(`batch failed: ${errorText(e)}`);
          if (errorText(e) === ALREADY_RUNNING) {
            this.queue.unshift(...batch);
            await this.retryLater("batch");
          }
        }
        if (this.stopped()) return this.leaveStopped("after batch");
      }
      if (this.finals.size > 0 && !this.pending && this.queue.length === 0) await this.finalSteps();
      this.deps.trace(`pass done in ${Date.now() - passStart} ms: pending=${this.pending} queue=${this.queue.length}`);
    }
  }

  private async finalSteps() {
    const target = this.finals.values().next().value as string;
    this.finals.delete(target);
    try {
      const s = await this.deps.scoreFolder({ folder: target, recursive: false });
      this.deps.trace(`frame step ${target}: scored=${s.scored} already=${s.already_scored} failed=${s.failed} ms=${s.elapsed_ms}`);
    } catch (e) {
      this.deps.trace(`frame step failed: ${errorText(e)}`);
    }
    if (this.stopped()) {
      this.handOver(target);
      return this.leaveStopped("after frame step");
    }
    try {
      const s = await this.deps.scanFaces({ folder: target, recursive: false, lowPriority: false });
      this.deps.trace(`face step ${target}: scanned=${s.scanned} already=${s.already_scanned} failed=${s.failed} ms=${s.elapsed_ms}`);
    } catch (e) {
      this.deps.trace(`face step failed: ${errorText(e)}`);
      if (errorText(e) === ALREADY_RUNNING) {
        this.finals.add(target);
        return this.retryLater("face step");
      }
    }
    this.handOver(target);
  }
}
