// @vitest-environment node
// The ingest focus chain against scripted focus commands: batches wait for
// the copy, a clean ingest ends with the whole check per folder and the memo
// hand-off, a stop or an unclean ingest makes no final sweep, and a batch
// refused by a running Focus check is tried again.
import { describe, expect, it } from "vitest";
import { ALREADY_RUNNING, IngestFocusChain, type ChainDeps, type IngestOutcome } from "../src/screens/focusChain/ingestFocusChain";

const faceSummary = { total: 0, scanned: 0, already_scanned: 0, skipped_raw: 0, failed: 0, cancelled: false, elapsed_ms: 0, decode_ms: 0, resize_ms: 0, piggy_ms: 0, detect_ms: 0, align_ms: 0, db_ms: 0, scan_rev: "turbo1" };
const frameSummary = { total: 0, scored: 0, already_scored: 0, failed: 0, elapsed_ms: 0, no_preview: 0 };
const clean: IngestOutcome = { anyFailed: false, copied: 3, diskFull: false, userStopped: false };

function scripted(opts: { refuseFirst?: number } = {}) {
  const log: string[] = [];
  let generation = 0;
  let refusals = opts.refuseFirst ?? 0;
  const deps: ChainDeps = {
    scanFaces: async (a) => {
      if (refusals > 0) {
        refusals--;
        log.push(`refused ${a.paths?.join(",") ?? a.folder}`);
        throw ALREADY_RUNNING;
      }
      log.push(a.paths ? `faces ${a.paths.join(",")} low=${a.lowPriority}` : `faces-all ${a.folder}`);
      return faceSummary;
    },
    scoreFolder: async (a) => {
      log.push(`frames ${a.folder}`);
      return frameSummary;
    },
    setThrottle: async (active) => log.push(`throttle ${active}`),
    transcribe: (f) => log.push(`memos ${f}`),
    trace: () => {},
    stopGeneration: () => generation,
    retryDelayMs: 0,
  };
  return { deps, log, stop: () => generation++ };
}

describe("ingest focus chain", () => {
  it("waits for the copy, sweeps the landed files, then checks each folder once and hands it on", async () => {
    const s = scripted();
    const chain = new IngestFocusChain(s.deps, { focusCheck: true, transcribeMemos: true });
    chain.start();
    chain.chunkLanded(["/d/A/1.jpg", "/d/A/2.jpg", "/d/B/3.jpg"]);
    await chain.settled();
    expect(s.log).toEqual(["throttle true"]);
    chain.copyEnded(["/d/A", "/d/B"]);
    await chain.settled();
    chain.ingestCompleted(clean, ["/d/A", "/d/B"]);
    await chain.settled();
    await chain.settled();
    expect(s.log).toEqual([
      "throttle true",
      "faces /d/A/1.jpg,/d/A/2.jpg,/d/B/3.jpg low=true",
      // The final sweep is asked for before the throttle is cleared.
      "frames /d/A",
      "throttle false",
      "faces-all /d/A",
      "memos /d/A",
      "frames /d/B",
      "faces-all /d/B",
      "memos /d/B",
    ]);
  });

  it("with the choice off scans nothing and only hands the folders on", async () => {
    const s = scripted();
    const chain = new IngestFocusChain(s.deps, { focusCheck: false, transcribeMemos: true });
    chain.start();
    chain.chunkLanded(["/d/A/1.jpg"]);
    chain.copyEnded(["/d/A"]);
    chain.ingestCompleted(clean, ["/d/A"]);
    await chain.settled();
    expect(s.log).toEqual(["throttle true", "memos /d/A", "throttle false"]);
  });

  it.each([
    ["a failed file", { ...clean, anyFailed: true }],
    ["a full disk", { ...clean, diskFull: true }],
    ["nothing copied", { ...clean, copied: 0 }],
    ["a stop by the user", { ...clean, userStopped: true }],
  ])("after %s makes no final sweep but clears the throttle", async (_label, outcome) => {
    const s = scripted();
    const chain = new IngestFocusChain(s.deps, { focusCheck: true, transcribeMemos: true });
    chain.start();
    chain.copyEnded(["/d/A"]);
    chain.ingestCompleted(outcome, ["/d/A"]);
    await chain.settled();
    expect(s.log).toEqual(["throttle true", "throttle false"]);
  });

  it("an ingest that fails clears the throttle and sweeps nothing more", async () => {
    const s = scripted();
    const chain = new IngestFocusChain(s.deps, { focusCheck: true, transcribeMemos: false });
    chain.start();
    chain.chunkLanded(["/d/A/1.jpg"]);
    chain.ingestFailed();
    await chain.settled();
    expect(s.log).toEqual(["throttle true", "throttle false"]);
  });

  it("a stop from Browse ends the chain: no further scans, the folder still goes to memos", async () => {
    const s = scripted();
    const chain = new IngestFocusChain(s.deps, { focusCheck: true, transcribeMemos: true });
    chain.start();
    chain.chunkLanded(["/d/A/1.jpg"]);
    s.stop();
    chain.copyEnded(["/d/A"]);
    chain.chunkLanded(["/d/A/2.jpg"]);
    chain.ingestCompleted(clean, ["/d/A"]);
    await chain.settled();
    expect(s.log).toEqual(["throttle true", "memos /d/A", "throttle false"]);
  });

  it("queues a batch again when another Focus check is running, so its files are scanned", async () => {
    const s = scripted({ refuseFirst: 1 });
    const chain = new IngestFocusChain(s.deps, { focusCheck: true, transcribeMemos: false });
    chain.start();
    chain.copyEnded([]);
    chain.chunkLanded(["/d/A/1.jpg"]);
    await chain.settled();
    expect(s.log).toEqual(["throttle true", "refused /d/A/1.jpg", "faces /d/A/1.jpg low=true"]);
  });
});
