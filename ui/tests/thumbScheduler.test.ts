import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  GridThumbScheduler,
  RotationVersions,
  imageAddress,
  visitingOrder,
  type GridView,
  type ListedFile,
  type ThumbCommandName,
  type ThumbInvoke,
} from "../src/screens/browse/thumbScheduler";
import { FitPreviewQueue, ViewerThumbPrefetch, mainImage } from "../src/screens/browse/viewerImages";
import { grabPoster, isBlackFrame, posterSeekTime, posterSize, type PosterFrame, type VideoSource } from "../src/screens/browse/videoPoster";
import { connectGrid } from "../src/screens/browse/thumbEvents";

const toUrl = (p: string) => `asset:${p}`;

function file(name: string, extra: Partial<ListedFile> = {}): ListedFile {
  const ext = name.split(".").pop() ?? "";
  const kind = ["mp4", "mov"].includes(ext) ? "video" : ["wav", "mp3"].includes(ext) ? "audio" : ext === "cr2" ? "raw" : "direct";
  return { file_path: `/f/${name}`, file_name: name, file_size: 100, modified_at: 1, capture_at: null, capture_subsec_ms: null, kind, ...extra };
}
const files = (n: number) => Array.from({ length: n }, (_, i) => file(`p${i}.jpg`));
const view = (fs: readonly ListedFile[], patch: Partial<GridView> = {}): GridView => ({
  files: fs,
  columns: 2,
  firstRow: 0,
  lastRow: 0,
  scroll: null,
  epoch: 0,
  ingestLanding: false,
  ...patch,
});

type Call = { cmd: ThumbCommandName; path: string; at: number };

// A back end answering from `answer` after `delayMs`; records each call.
function backEnd(answer: (cmd: ThumbCommandName, path: string) => string | null | Error, delayMs = 0) {
  const calls: Call[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const invoke = ((cmd: ThumbCommandName, args: { filePath: string }) => {
    calls.push({ cmd, path: args.filePath, at: Date.now() });
    inFlight++;
    maxInFlight = Math.max(maxInFlight, inFlight);
    return new Promise((resolve, reject) => {
      const settle = () => {
        inFlight--;
        const a = answer(cmd, args.filePath);
        if (a instanceof Error) reject(a.message);
        else resolve(a);
      };
      if (delayMs > 0) setTimeout(settle, delayMs);
      else queueMicrotask(settle);
    });
  }) as ThumbInvoke;
  return { invoke, calls, maxInFlight: () => maxInFlight };
}

function grid(invoke: ThumbInvoke, grabPoster: (f: ListedFile) => Promise<Uint8Array | null> = async () => null) {
  const batches: Map<string, string>[] = [];
  const trace: [string, string][] = [];
  const s = new GridThumbScheduler({
    invoke,
    onBatch: (b) => batches.push(new Map(b)),
    grabPoster,
    rotation: new RotationVersions(),
    toUrl,
    trace: (c, m) => trace.push([c, m]),
  });
  const answers = () => Object.fromEntries(batches.flatMap((b) => [...b]));
  return { s, batches, trace, answers };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("visiting order", () => {
  const fs = files(40);
  it.each([
    ["first view assumes rows 0 to 30", { columns: 1, firstRow: null, lastRow: null }, 34, [...Array(31).keys(), 31, 32, 33]],
    ["scrolling down: visible, then below, then alternately", { columns: 2, firstRow: 5, lastRow: 6, scroll: "down" as const }, 20, [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 9, 27, 8]],
    ["scrolling up: visible, then above nearest first", { columns: 2, firstRow: 10, lastRow: 11, scroll: "up" as const }, 18, [20, 21, 22, 23, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 24, 7]],
    ["ahead is three visible screens when larger", { columns: 1, firstRow: 0, lastRow: 3 }, 17, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]],
    ["a landing card ingest skips the look-ahead", { columns: 2, firstRow: 5, lastRow: 5, ingestLanding: true }, 6, [10, 11, 12, 9, 13, 8]],
  ])("%s", (_label, patch, take, expected) => {
    const order = visitingOrder(view(fs, patch));
    expect(order.slice(0, take)).toEqual(expected.slice(0, take));
    expect([...order].sort((a, b) => a - b)).toEqual([...fs.keys()]);
  });
});

describe("grid thumbnails", () => {
  it("asks in visiting order with at most four calls in flight and hands answers over in one batch", async () => {
    const be = backEnd((_c, p) => `/cache/${p.slice(3)}`, 50);
    const g = grid(be.invoke);
    const fs = files(10);
    g.s.setView(view(fs, { columns: 2, firstRow: 1, lastRow: 1 }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(be.calls.map((c) => c.path).slice(0, 4)).toEqual(["/f/p2.jpg", "/f/p3.jpg", "/f/p4.jpg", "/f/p5.jpg"]);
    expect(be.calls).toHaveLength(10);
    expect(be.maxInFlight()).toBe(4);
    expect(g.batches[0].size).toBe(10);
    expect(g.answers()["/f/p0.jpg"]).toBe("asset:/cache/p0.jpg");
  });

  it("the batch is handed over 120 ms after its first answer", async () => {
    const be = backEnd((_c, p) => p, 0);
    const g = grid(be.invoke);
    g.s.setView(view([file("a.jpg")]));
    await vi.advanceTimersByTimeAsync(119);
    expect(g.batches).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(g.batches).toHaveLength(1);
  });

  it("a file that keeps failing is asked again after 2.5 s three times, after 8 s nine times, then shows a tile", async () => {
    const be = backEnd(() => new Error("decode failed"));
    const g = grid(be.invoke);
    g.s.setView(view([file("bad.jpg")]));
    await vi.advanceTimersByTimeAsync(200_000);
    const gaps = be.calls.slice(1).map((c, i) => c.at - be.calls[i].at);
    expect(gaps).toEqual([2500, 2500, 2500, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000]);
    expect(g.answers()["/f/bad.jpg"]).toBe("");
    expect(g.trace[0]).toEqual(["warn", "thumb resolve failed (attempt 1) bad.jpg: decode failed"]);
    expect(g.trace).toHaveLength(13);
  });

  it("a success after failures carries the attempt count so the web view loads afresh", async () => {
    let n = 0;
    const be = backEnd((_c, p) => (++n <= 2 ? new Error("busy") : `/cache${p}`));
    const g = grid(be.invoke);
    g.s.setView(view([file("a.jpg")]));
    await vi.advanceTimersByTimeAsync(6000);
    expect(g.answers()["/f/a.jpg"]).toBe("asset:/cache/f/a.jpg?r=2");
  });

  const poster = new Uint8Array([0xff, 0xd8, 1, 2]);
  type ErrorCase = [string, string, (cmd: string) => string | Error, () => Promise<Uint8Array | null>, string, number, [string, string] | null];
  it.each<ErrorCase>([
    ["audio gets a tile without a call", "song.wav", () => "x", async () => null, "", 0, null],
    ["a view format the back end cannot draw gets a tile", "a.tga", () => new Error("no-thumbnail:view"), async () => null, "", 1, null],
    ["an audio token gets a tile", "a.jpg", () => new Error("no-thumbnail:audio"), async () => null, "", 1, null],
    ["a video with a frame stores its poster", "clip.mp4", (c: string) => (c === "browse_thumb_store" ? "/cache/poster.jpg" : new Error("no-thumbnail:video")), async () => poster, "asset:/cache/poster.jpg", 2, ["thumb", "video poster clip.mp4: 4 bytes"]],
    ["a video without a usable frame gets a tile", "clip.mp4", () => new Error("no-thumbnail:video"), async () => null, "", 1, ["thumb", "video poster clip.mp4: no frame (undecodable or black)"]],
    ["a RAW without a preview gets its tile at once, not after a minute of retries", "a.cr2", () => new Error("no embedded preview in /f/a.cr2 that ExifTool can extract and decode, and no system renderer to fall back on"), async () => null, "", 1, ["thumb", "no preview a.cr2"]],
    ["a failed poster store gets a tile", "clip.mp4", (c: string) => new Error(c === "browse_thumb_store" ? "disk full" : "no-thumbnail:video"), async () => poster, "", 2, ["warn", "poster store failed clip.mp4: disk full"]],
  ])("%s", async (_label, name, answer, grab, expected, calls, trace) => {
    const be = backEnd(answer);
    const g = grid(be.invoke, grab);
    g.s.setView(view([file(name)]));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(g.answers()[`/f/${name}`]).toBe(expected);
    expect(be.calls).toHaveLength(calls);
    if (trace) expect(g.trace).toContainEqual(trace);
  });

  it("the stored poster is answered without a second grab", async () => {
    let stored = false;
    const be = backEnd((c) => (c === "browse_thumb_store" ? ((stored = true), "/cache/poster.jpg") : stored ? "/cache/poster.jpg" : new Error("no-thumbnail:video")));
    const grab = vi.fn(async () => new Uint8Array([0xff, 0xd8]));
    const g = grid(be.invoke, grab);
    const clip = file("clip.mp4");
    g.s.setView(view([clip]));
    await vi.advanceTimersByTimeAsync(500);
    g.s.invalidated([clip.file_path]);
    await vi.advanceTimersByTimeAsync(500);
    expect(grab).toHaveBeenCalledTimes(1);
    expect(be.calls.map((c) => c.cmd)).toEqual(["browse_thumbnail", "browse_thumb_store", "browse_thumbnail"]);
  });

  it("an unchanged view asks nothing again; a changed version does", async () => {
    const be = backEnd((_c, p) => p);
    const g = grid(be.invoke);
    const a = file("a.jpg");
    g.s.setView(view([a]));
    await vi.advanceTimersByTimeAsync(500);
    g.s.setView(view([{ ...a }], { lastRow: 2 }));
    await vi.advanceTimersByTimeAsync(500);
    expect(be.calls).toHaveLength(1);
    g.s.setView(view([{ ...a, modified_at: 2 }]));
    await vi.advanceTimersByTimeAsync(500);
    expect(be.calls).toHaveLength(2);
  });

  it("a pass over the same files starts 120 ms after the trigger, a new listing at once", async () => {
    const be = backEnd((_c, p) => p);
    const g = grid(be.invoke);
    const fs = files(2);
    g.s.setView(view(fs));
    await vi.advanceTimersByTimeAsync(500);
    g.s.setView(view([fs[0], { ...fs[1], file_size: 7 }], { lastRow: 3 }));
    await vi.advanceTimersByTimeAsync(119);
    expect(be.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(be.calls).toHaveLength(3);
    g.s.setView(view([...fs, file("new.jpg")]));
    await vi.advanceTimersByTimeAsync(0);
    expect(be.calls.at(-1)?.path).toBe("/f/new.jpg");
  });

  it("'browse-thumbs-invalidated' asks an unchanged file again 40 ms later", async () => {
    const be = backEnd((_c, p) => p);
    const g = grid(be.invoke);
    const fs = files(3);
    g.s.setView(view(fs));
    await vi.advanceTimersByTimeAsync(500);
    const listeners = new Map<string, (p: unknown) => void>();
    const stop = connectGrid(g.s, (event, h) => (listeners.set(event, h as (p: unknown) => void), () => listeners.delete(event)));
    listeners.get("browse-thumbs-invalidated")!({ paths: [fs[1].file_path] });
    await vi.advanceTimersByTimeAsync(39);
    expect(be.calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(be.calls.map((c) => c.path)).toEqual([fs[0], fs[1], fs[2], fs[1]].map((f) => f.file_path));
    listeners.get("ratings-xmp-written")!({ kind: "rating", paths: [fs[2].file_path], failed: [] });
    await vi.advanceTimersByTimeAsync(40);
    expect(be.calls.at(-1)?.path).toBe(fs[2].file_path);
    stop();
    expect(listeners.size).toBe(0);
  });

  it("a broken image is refreshed at once three times, then with the pass 8 s later, then left alone", async () => {
    const be = backEnd((_c, p) => p);
    const g = grid(be.invoke);
    const a = file("a.jpg");
    g.s.setView(view([a]));
    await vi.advanceTimersByTimeAsync(200);
    const times: number[] = [];
    for (let i = 0; i < 14; i++) {
      const before = be.calls.length;
      const t0 = Date.now();
      g.s.imageFailed(a.file_path, "asset:x");
      await vi.advanceTimersByTimeAsync(9000);
      times.push(be.calls.length > before ? be.calls[be.calls.length - 1].at - t0 : -1);
    }
    expect(times).toEqual([0, 0, 0, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, -1, -1]);
    expect(g.trace[0]).toEqual(["warn", "img onError a.jpg src=asset:x"]);
    expect(g.answers()[a.file_path]).toBe("asset:/f/a.jpg?r=12");
    g.s.imageLoaded(a.file_path);
    g.s.invalidated([a.file_path]);
    await vi.advanceTimersByTimeAsync(200);
    expect(g.answers()[a.file_path]).toBe("asset:/f/a.jpg");
  });

  it("a turned photo gets a new t= value in its address", () => {
    const r = new RotationVersions();
    expect(imageAddress("/c/t.jpg", "/f/a.jpg", r, toUrl)).toBe("asset:/c/t.jpg");
    r.bump(["/f/a.jpg", "/f/a.jpg"]);
    expect(imageAddress("/c/t.jpg", "/f/a.jpg", r, (p) => `${toUrl(p)}?x=1`)).toBe("asset:/c/t.jpg?x=1&t=2");
  });

});

describe("viewer images", () => {
  const list = [file("a.cr2"), file("b.jpg"), file("c.mp4"), file("d.psd"), ...files(14)];

  it("the prefetch asks for the current file and its neighbours once, skipping raw, layered and video files", async () => {
    const be = backEnd((_c, p) => (p === "/f/b.jpg" ? "/f/b.jpg" : `/cache${p}`));
    const current: string[] = [];
    const pf = new ViewerThumbPrefetch({ invoke: be.invoke, onCurrent: (p) => current.push(p), decode: () => {}, toUrl });
    pf.show(list, 4);
    pf.show(list, 4);
    await vi.advanceTimersByTimeAsync(10);
    expect(be.calls.map((c) => c.path)).toEqual(["/f/p0.jpg", ...files(13).slice(1).map((f) => f.file_path), "/f/b.jpg"]);
    expect(current).toEqual(["/f/p0.jpg"]);
    expect(pf.placeholder("/f/b.jpg")).toBeUndefined();
    expect(pf.placeholder("/f/p1.jpg")).toBe("asset:/cache/f/p1.jpg");
    pf.invalidated(["/f/p1.jpg"]);
    pf.rotated(["/f/p2.jpg"]);
    await vi.advanceTimersByTimeAsync(10);
    expect(be.calls.at(-1)?.path).toBe("/f/p1.jpg");
    expect(pf.placeholder("/f/p2.jpg")).toBeUndefined();
  });

  it("a failed prefetch call is asked again on the next visit", async () => {
    let fail = true;
    const be = backEnd(() => (fail ? new Error("x") : "/cache/a.jpg"));
    const pf = new ViewerThumbPrefetch({ invoke: be.invoke, onCurrent: () => {}, decode: () => {}, toUrl });
    pf.show([file("a.jpg")], 0);
    await vi.advanceTimersByTimeAsync(10);
    fail = false;
    pf.show([file("a.jpg")], 0);
    await vi.advanceTimersByTimeAsync(10);
    expect(be.calls).toHaveLength(2);
    expect(pf.placeholder("/f/a.jpg")).toBe("asset:/cache/a.jpg");
  });

  it.each([
    ["a jpg shows itself", "a.jpg", () => "unused", { kind: "image", address: "asset:/f/a.jpg" }],
    ["a RAW file shows its preview", "a.cr2", () => "/prev/a.jpg", { kind: "image", address: "asset:/prev/a.jpg" }],
    ["a HEIC without the codec explains it", "a.heic", () => new Error("heic-codec-missing: install it"), { kind: "error", error: "heic-codec-missing: install it", heicHelp: true }],
    ["a gif is drawn by the web view", "a.gif", () => "unused", { kind: "image", address: "asset:/f/a.gif" }],
  ])("main image: %s", async (_label, name, answer, expected) => {
    const be = backEnd(answer);
    const result = mainImage(file(name), be.invoke, new RotationVersions(), toUrl);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual(expected);
  });

  it.each([
    ["photo window", "window" as const, ["managed /f/p1.jpg", "fit /f/p1.jpg", "fit /f/p2.jpg", "fit /f/p3.jpg", "fit /f/p4.jpg", "fit /f/p0.jpg"]],
    ["cull view", "cull" as const, ["fit /f/p1.jpg", "fit /f/p2.jpg", "fit /f/p3.jpg"]],
  ])("fit previews in the %s run one at a time", async (_label, mode, expected) => {
    const be = backEnd(() => null, 30);
    const q = new FitPreviewQueue(mode, { invoke: be.invoke, onPreview: () => {} });
    q.show(files(8), 1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(be.maxInFlight()).toBe(1);
    expect(be.calls.map((c) => `${c.cmd === "browse_fit_preview" ? "fit" : "managed"} ${c.path}`)).toEqual(expected);
  });

  it("files no longer wanted are passed over", async () => {
    const be = backEnd(() => "/fit.jpg", 30);
    const got: string[] = [];
    const q = new FitPreviewQueue("cull", { invoke: be.invoke, onPreview: (p) => got.push(p), toUrl });
    const fs = files(20);
    q.show(fs, 0);
    await vi.advanceTimersByTimeAsync(10);
    q.show(fs, 10);
    await vi.advanceTimersByTimeAsync(1000);
    expect(be.calls.map((c) => c.path)).toEqual(["/f/p0.jpg", "/f/p10.jpg", "/f/p11.jpg", "/f/p12.jpg"]);
    expect(got).toEqual(["/f/p10.jpg", "/f/p11.jpg", "/f/p12.jpg"]);
  });
});

describe("video poster", () => {
  const solid = (w: number, h: number, v: number) => new Uint8ClampedArray(w * h * 4).fill(v);
  const frame = (pixels: Uint8ClampedArray, w = 8, h = 8): PosterFrame => ({ width: w, height: h, pixels, encode: async () => new Uint8Array([0xff, 0xd8]) });

  it.each([
    ["10 % of a long video", 100, 0.1, 10],
    ["at least half a second", 2, 0.1, 0.5],
    ["the end bound wins for very short videos", 0.3, 0.1, 0.25],
  ])("seek time: %s", (_label, duration, fraction, expected) => {
    expect(posterSeekTime(duration, fraction)).toBeCloseTo(expected);
  });

  it.each([
    [1920, 1080, { width: 512, height: 288 }],
    [300, 200, { width: 300, height: 200 }],
    [0, 0, { width: 0, height: 0 }],
  ])("poster size of %i × %i", (w, h, expected) => {
    expect(posterSize(w, h)).toEqual(expected);
  });

  it.each([
    ["2 bright samples", 2, true],
    ["3 bright samples", 3, false],
  ])("a frame with %s", (_label, bright, black) => {
    const px = solid(8, 8, 0);
    for (let k = 0; k < bright; k++) px.set([20, 20, 6], k * 4);
    expect(isBlackFrame(px, 8, 8)).toBe(black);
    // A sum of exactly 45 is not bright.
    px.set([15, 15, 15], bright * 4);
    expect(isBlackFrame(px, 8, 8)).toBe(black);
  });

  function source(frames: (PosterFrame | null)[], duration: number | null = 20) {
    const seeks: number[] = [];
    const closed = vi.fn();
    const s: VideoSource = {
      open: async () => duration,
      frameAt: async (t) => (seeks.push(t), frames[seeks.length - 1] ?? null),
      close: closed,
    };
    return { s, seeks, closed };
  }

  it.each([
    ["a bright first frame", [frame(solid(8, 8, 200))], [2], true],
    ["black frames seek to 30 % and 50 % before giving up", [frame(solid(8, 8, 0)), frame(solid(8, 8, 0)), frame(solid(8, 8, 0))], [2, 6, 10], false],
    ["a black then bright frame", [frame(solid(8, 8, 0)), frame(solid(8, 8, 90))], [2, 6], true],
    ["a frame of width 0", [frame(new Uint8ClampedArray(), 0, 8)], [2], false],
  ])("%s", async (_label, frames, seeks, got) => {
    const src = source(frames);
    const bytes = await grabPoster(src.s);
    expect(src.seeks).toEqual(seeks);
    expect(bytes !== null).toBe(got);
    expect(src.closed).toHaveBeenCalled();
  });

  it("gives up with no frame after 10 s", async () => {
    const s: VideoSource = { open: () => new Promise(() => {}), frameAt: async () => null, close: vi.fn() };
    const result = grabPoster(s);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await result).toBeNull();
    expect(s.close).toHaveBeenCalled();
  });

  it("an unreadable video gives no frame", async () => {
    expect(await grabPoster(source([], null).s)).toBeNull();
  });
});
