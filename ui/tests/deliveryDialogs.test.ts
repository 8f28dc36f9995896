import { afterEach, describe, expect, it, vi } from "vitest";

import { setBridgeForTests } from "../src/host/bridge";
import { runFtpSend } from "../src/screens/delivery/DeliveryDialogs";
import {
  addSample,
  applyOutcome,
  deliverySet,
  mixedKinds,
  effective,
  pickDestination,
  progressDetail,
  rateOf,
  readZipChoices,
  rememberFolder,
  rememberedFolder,
  sendActivityText,
  sendArgs,
  sendCounts,
  timeLeftText,
  zipFileName,
  zipOptions,
  type Mark,
} from "../src/screens/delivery/sendRules";
import { backEnd, pushEvent } from "./scriptedBackEnd";
import { activitySnapshot, resetActivityForTests } from "../src/frame/activity";
import { errorParts, fileTiles, filterSends, hasRecipe, rangeCsvName, sendCsvName, sizeText, staleRemoved } from "../src/screens/delivery/logRules";
import { lockedIds, parseTeamItems } from "../src/screens/teamLibrary/teamItems";
import { REPORT_BATCH_MS, SendTracker, badgeTitle, mergeMarks, stateOf } from "../src/screens/delivery/tracker";
import { RESCAN_MS, WatchFolders, type WatchQueue } from "../src/screens/delivery/watchFolders";
import type { FtpDestination, SendRow } from "../src/host/contract";
import { jsonText, type JsonText } from "../src/host/jsonText";

const dest = (over: Partial<FtpDestination> = {}): FtpDestination => ({
  id: 3,
  name: "Wire",
  host: "127.0.0.1",
  port: 21,
  username: "u",
  remote_path: "/in",
  max_long_edge: 2000,
  dont_enlarge: true,
  jpeg_quality: 90,
  max_file_size_kb: 0,
  embed_metadata: true,
  secure: false,
  transport: "ftp",
  password_present: true,
  last_tested_at: null,
  last_test_ok: false,
  last_test_error: null,
  sort_index: 0,
  created_at: "",
  updated_at: "",
  watermark_preset_id: null,
  sharpen: "off",
  filename_pattern: "",
  watch_folder: "",
  filename_seq_start: 1,
  filename_seq_mode: "",
  local_copy_dir: "",
  local_copy_dated: false,
  parallel_uploads: 2,
  upload_in_place: false,
  ...over,
});

afterEach(() => setBridgeForTests(null));

describe("send arguments", () => {
  it("sends only the edits and the destination's preset when the options equal the destination", () => {
    const args = sendArgs(dest({ watermark_preset_id: 7 }), { applyEdits: true, longEdge: "2000", quality: "90" }, ["/a.jpg"], "t1");
    expect(args).toEqual({ destinationId: 3, filePaths: ["/a.jpg"], applyEdits: true, progressToken: "t1", watermarkPresetId: 7 });
  });

  it("sends what differs, and turns the watermark off explicitly", () => {
    const args = sendArgs(dest({ watermark_preset_id: 7 }), { applyEdits: false, longEdge: "abc", quality: "500", sizeLimit: "800", watermark: "", sharpen: "low", includeSidecars: false, dontEnlarge: false }, ["/a.jpg"], "t", ["x", "x"].slice(0, 1));
    expect(args).toMatchObject({ applyEdits: false, maxLongEdge: 0, jpegQuality: 100, maxFileSizeKb: 800, applyWatermark: false, sharpen: "low", includeSidecars: false, dontEnlarge: false, remoteDirs: ["x"] });
    expect(args).not.toHaveProperty("watermarkPresetId");
  });

  it.each([
    [{ quality: "" }, 85],
    [{ quality: "0" }, 1],
    [{}, 90],
  ])("quality %o resolves to %d", (o, q) => {
    expect(effective({ applyEdits: true, ...o }, dest()).quality).toBe(q);
  });
});

describe("destination choice and remembered folders", () => {
  const list = [dest({ id: 1, name: "B", sort_index: 1 }), dest({ id: 2, name: "A", sort_index: 2, last_test_ok: true }), dest({ id: 4, name: "C", sort_index: 0 })];
  it("prefers the remembered destination, then the tested one", () => {
    expect(pickDestination(list, "4")?.id).toBe(4);
    expect(pickDestination(list, "99")?.id).toBe(2);
    expect(pickDestination([], null)).toBeNull();
  });

  it("keeps a typed folder only while the destination's folder is unchanged", () => {
    const d = dest();
    const stored = rememberFolder("not json", d, "/in/game");
    expect(rememberedFolder(stored, d)).toBe("/in/game");
    expect(rememberedFolder(stored, dest({ remote_path: "/other" }))).toBe("/other");
    expect(JSON.parse(rememberFolder(stored, d, " /in "))).toEqual({});
  });
});

describe("progress in the task tray", () => {
  it("tells the rate and the time left once samples span 800 ms", () => {
    let s = addSample([], { t: 0, bytes: 0 });
    expect(rateOf(s)).toBeNull();
    s = addSample(s, { t: 500, bytes: 500_000 });
    expect(rateOf(s)).toBeNull();
    s = addSample(s, { t: 1000, bytes: 1_000_000 });
    const p = { token: "t", file_idx: 1, files_total: 3, bytes_sent: 1_000_000, bytes_total: 31_000_000, done: false };
    expect(progressDetail(p, rateOf(s))).toEqual({ detail: "file 1 of 3 · 1.0 MB/s · about 30 sec left", fraction: 1 / 31 });
    expect(progressDetail({ ...p, file_idx: 0 }, null).detail).toBe("connecting…");
    // A send that waits for the start's check says what it waits for.
    const waiting = "checking what an earlier send left on the server…";
    expect(progressDetail({ ...p, file_idx: 0, bytes_sent: 0, waiting }, null)).toEqual({ detail: waiting, fraction: 0 });
    expect(progressDetail({ ...p, done: true, file_idx: 5 }, 1).fraction).toBe(1);
    // A restarted count starts the samples over.
    expect(addSample(s, { t: 1100, bytes: 10 })).toEqual([{ t: 1100, bytes: 10 }]);
  });

  it.each([
    [5, "a few seconds left"],
    [52, "about 50 sec left"],
    [100, "about 1 min left"],
    [600, "about 10 min left"],
    [3600, "about 1 hr left"],
    [5100, "about 1 hr 25 min left"],
  ])("%d s reads %s", (sec, text) => {
    expect(timeLeftText(sec)).toBe(text);
  });
});

describe("delivery marks", () => {
  it("never lets a late success override a newer failure", () => {
    let m = new Map<string, Mark>();
    m = applyOutcome(m, "/a.jpg", false, 2);
    m = applyOutcome(m, "/a.jpg", true, 1);
    expect(m.get("/a.jpg")).toEqual({ ok: false, seq: 2 });
    m = applyOutcome(m, "/a.jpg", true, 3);
    expect(m.get("/a.jpg")?.ok).toBe(true);
  });
});

describe("the export's stored choices", () => {
  const read = (v: Record<string, string>) => readZipChoices((k) => v[k.replace("tvl-local.zip.", "")] ?? null);
  it("reads unknown or out-of-range values as the defaults", () => {
    expect(read({ lastLongEdge: "1000", lastQuality: "30" })).toMatchObject({ longEdge: 0, quality: 60, dontEnlarge: true, sharpen: "off" });
    expect(read({ lastQuality: "abc", lastSharpen: "HIGH", lastDontEnlarge: "false" })).toMatchObject({ quality: 92, sharpen: "off", dontEnlarge: false });
  });

  it("sends the quality only when something forces a re-encode", () => {
    const c = read({});
    expect(zipOptions(c, null, false).jpegQuality).toBe(0);
    expect(zipOptions(c, null, true).jpegQuality).toBe(92);
    expect(zipOptions({ ...c, longEdge: -1, custom: "0" }, null, false).maxLongEdge).toBe(0);
  });

  it("names the archive after the folder", () => {
    const at = new Date(2024, 4, 1, 9, 30, 12);
    expect(zipFileName("/photos/Game: final/", at)).toBe("Game- final_2024-05-01_093012.zip");
    expect(zipFileName(null, at)).toBe("delivery_2024-05-01_093012.zip");
  });
});

describe("the send routine", () => {
  const tasks = () => {
    const log: string[] = [];
    return {
      log,
      api: {
        startTask: (name: string) => (log.push(`start ${name}`), "tok"),
        updateTask: (_: string, p: { name?: string; detail?: string }) => void log.push(`update ${p.name ?? p.detail}`),
        finishTask: () => void log.push("finish"),
        failTask: (_: string, e: string) => void log.push(`fail ${e}`),
      },
    };
  };
  const set = { both: ["/p/a.jpg", "/p/a.nef"], jpeg: ["/p/a.jpg"], raw: ["/p/a.nef"] };

  it("follows its own token's progress and reports each file", async () => {
    const sent = backEnd({
      settings_set: () => null,
      ftp_send: () => {
        pushEvent("ftp-send-progress", { token: "other", file_idx: 1, files_total: 1, bytes_sent: 1, bytes_total: 2, done: false });
        pushEvent("ftp-send-progress", { token: "tok", file_idx: 0, files_total: 2, bytes_sent: 0, bytes_total: 2, done: false });
        pushEvent("ftp-send-file", { token: "tok", source_path: "/p/a.jpg", ok: true });
        return { send_id: 1, status: "success", success_count: 2, failure_count: 0, total_bytes: 9, outcomes: [], error: null, local_copy_error: null };
      },
    });
    const t = tasks();
    const files: string[] = [];
    await runFtpSend({ destination: dest(), files: set.both, overrides: { applyEdits: true }, folder: "/in" }, t.api, () => {}, (p) => files.push(p));
    expect(t.log).toEqual(["start FTP send · Wire · 2 files", "update connecting…", "update Sent 2/2 to Wire", "finish"]);
    expect(files).toEqual(["/p/a.jpg"]);
    expect(sent.find((s) => s.cmd === "ftp_send")?.args).not.toHaveProperty("remoteDirs");
  });

  it("tells the activity line from the send's delivery log row", async () => {
    resetActivityForTests();
    const row = (over: Partial<SendRow>): SendRow => ({ id: 7, destination_id: 3, destination_name: "Wire", destination_host: "127.0.0.1", file_count: 3, success_count: 1, failure_count: 2, total_bytes: 9, status: "partial", error: null, file_paths_json: jsonText([]), outcomes_json: jsonText([]), recipe_json: jsonText({}), started_at: "", finished_at: null, local_copy_dir: null, local_copy_error: null, ...over });
    backEnd({
      settings_set: () => null,
      // The answer counts only the files it tried; the row counts the send.
      ftp_send: () => ({ send_id: 7, status: "partial", success_count: 1, failure_count: 1, total_bytes: 9, outcomes: [], error: "550 Permission denied", local_copy_error: null }),
      ftp_sends_list: () => [row({ id: 6, success_count: 3, failure_count: 0, status: "success" }), row({})],
    });
    await runFtpSend({ destination: dest(), files: ["/p/a.jpg", "/p/b.jpg", "/p/c.jpg"], overrides: { applyEdits: true }, folder: "/in" }, tasks().api, () => {});
    expect(activitySnapshot().entries.map((e) => [e.level, e.message])).toEqual([["error", "FTP: sent 1/3 to Wire · /in · 2 failed · 550 Permission denied"]]);
  });

  it.each([
    ["its row", { send_id: 7, status: "partial", success_count: 2, failure_count: 0 }, [{ id: 7, status: "cancelled", file_count: 4, success_count: 2, failure_count: 0 }], "success", "FTP: cancelled · sent 2/4 to Wire · /in · 2 cancelled"],
    ["its answer without a row", { send_id: 0, status: "failed", success_count: 0, failure_count: 4 }, [{ id: 7, status: "success", file_count: 4, success_count: 4, failure_count: 0 }], "error", "FTP: send to Wire · /in failed · all 4 files failed"],
    ["its answer when the row is missing", { send_id: 9, status: "success", success_count: 4, failure_count: 0 }, [], "success", "FTP: sent 4/4 to Wire · /in"],
  ])("counts a send by %s", (_, answer, rows, level, text) => {
    const counts = sendCounts({ ...answer, total_bytes: 0, outcomes: [], error: null, local_copy_error: null, stale_temporaries_removed: 0 }, 4, rows as SendRow[]);
    expect(sendActivityText("Wire", "/in", counts, null)).toEqual({ level, text });
  });

  it("tells in the activity how many unfinished files of earlier sends it removed", async () => {
    for (const removed of [0, 1, 4]) {
      backEnd({
        settings_set: () => null,
        ftp_send: () => ({ send_id: 1, status: "success", success_count: 1, failure_count: 0, total_bytes: 9, outcomes: [], error: null, local_copy_error: null, stale_temporaries_removed: removed }),
      });
      const told = () => activitySnapshot().entries.filter((e) => e.message.includes("earlier sends")).map((e) => e.message);
      const before = told().length;
      await runFtpSend({ destination: dest(), files: set.jpeg, overrides: { applyEdits: true }, folder: "/in" }, tasks().api, () => {});
      const after = told(); // newest first
      expect(after.slice(0, after.length - before), String(removed)).toEqual(removed === 0 ? [] : [`FTP: removed ${removed} unfinished ${removed === 1 ? "file" : "files"} that earlier sends left on Wire`]);
    }
  });

  it("marks every file failed when the send is refused before any upload", async () => {
    backEnd({ settings_set: () => null, ftp_send: () => { throw "Couldn't connect to 127.0.0.1\nconnection refused"; } });
    const t = tasks();
    const failed: string[] = [];
    const s = await runFtpSend({ destination: dest(), files: ["/p/a.jpg"], overrides: { applyEdits: true }, folder: "/in/other" }, t.api, () => {}, (p, ok) => !ok && failed.push(p));
    expect(failed).toEqual(["/p/a.jpg"]);
    expect(s.outcomes).toEqual([{ source_path: "/p/a.jpg", bytes: 0, ok: false, error: "Couldn't connect to 127.0.0.1" }]);
    expect(t.log.at(-1)).toBe("fail Couldn't connect to 127.0.0.1\nconnection refused\nDetails: Settings → Delivery log");
  });

  it("a failed send leaves the tray once later sends to its destination delivered every file it missed", async () => {
    // Files of their own: the failed sends of the tests above are still remembered.
    let next = 0;
    const dismissed: string[] = [];
    const api = { startTask: () => `send-${++next}`, updateTask: () => {}, finishTask: () => {}, failTask: () => {}, dismissTask: (id: string) => void dismissed.push(id) };
    const answer = (files: string[], delivered: string[]) => ({
      send_id: 1,
      status: delivered.length === files.length ? "success" : delivered.length === 0 ? "failed" : "partial",
      success_count: delivered.length,
      failure_count: files.length - delivered.length,
      total_bytes: 9,
      outcomes: files.map((f) => ({ source_path: f, bytes: 9, ok: delivered.includes(f), error: delivered.includes(f) ? null : "550 denied" })),
      error: delivered.length === files.length ? null : "550 denied",
      local_copy_error: null,
      stale_temporaries_removed: 0,
    });
    const send = async (files: string[], delivered: string[] | "refused", id = 3) => {
      backEnd({
        settings_set: () => null,
        ftp_sends_list: () => [],
        ftp_send: () => {
          if (delivered === "refused") throw "Couldn't connect";
          return answer(files, delivered);
        },
      });
      await runFtpSend({ destination: dest({ id }), files, overrides: { applyEdits: true }, folder: "/in" }, api, () => {});
    };
    await send(["/r/a.jpg", "/r/b.jpg"], "refused"); // send-1 fails
    await send(["/r/c.jpg", "/r/d.jpg"], ["/r/c.jpg"]); // send-2 leaves d
    await send(["/r/a.jpg", "/r/b.jpg"], ["/r/a.jpg", "/r/b.jpg"], 4); // another destination
    expect(dismissed).toEqual([]);
    await send(["/r/a.jpg"], ["/r/a.jpg"]);
    expect(dismissed).toEqual([]);
    await send(["/r/b.jpg", "/r/d.jpg"], ["/r/b.jpg", "/r/d.jpg"]);
    expect(dismissed).toEqual(["send-1", "send-2"]);
  });

  it("expands a pair to its files", () => {
    expect(deliverySet(["/p/a.jpg"], [{ files: [{ file_path: "/p/a.jpg" }, { file_path: "/p/a.nef" }] }])).toEqual(set);
    expect(mixedKinds(set)).toBe(true);
    expect(mixedKinds(deliverySet(["/p/c.jpg", "/p/d.jpg"], []))).toBe(false);
    // Lone files go by their own kind: a RAW without a JPEG is no JPEG.
    expect(deliverySet(["/p/b.cr3", "/p/a.jpg", "/p/c.jpg"], [{ files: [{ file_path: "/p/a.jpg", kind: "direct" }, { file_path: "/p/a.nef", kind: "raw" }] }, { files: [{ file_path: "/p/c.jpg", kind: "direct" }] }])).toEqual({
      both: ["/p/b.cr3", ...set.both, "/p/c.jpg"],
      jpeg: ["/p/a.jpg", "/p/c.jpg"],
      raw: ["/p/b.cr3", "/p/a.nef"],
    });
  });
});

describe("the live send tracker", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps a newer send's failure over an older send's late success", () => {
    vi.useFakeTimers();
    const t = new SendTracker();
    t.start("first", ["/p/a.jpg"]);
    t.start("second", ["/p/a.jpg"]);
    expect(stateOf(mergeMarks([{ key: "/p/a.jpg", paths: ["/p/a.jpg"] }], null, t).get("/p/a.jpg"))).toBe("unsent");
    t.report("second", "/p/a.jpg", false);
    vi.advanceTimersByTime(REPORT_BATCH_MS);
    t.report("first", "/p/a.jpg", true);
    t.report("gone", "/p/a.jpg", true);
    vi.advanceTimersByTime(REPORT_BATCH_MS);
    expect(t.status.get("/p/a.jpg")?.ok).toBe(false);
    t.finish("first", [{ source_path: "/p/a.jpg", ok: true }]);
    expect(t.status.get("/p/a.jpg")?.ok).toBe(false);
    t.finish("second", [{ source_path: "/p/a.jpg", ok: false }]);
    expect(t.carries(["/p/a.jpg"])).toBe(false);
    expect(t.finished).toBe(2);
  });

  it("moves a renamed file's mark to its new name and forgets what is told", () => {
    vi.useFakeTimers();
    const t = new SendTracker();
    t.start("s", ["/p/a.jpg", "/q/b.jpg"]);
    t.rename(new Map([["/p/a.jpg", "/p/renamed.jpg"]]));
    t.forgetUnder(["/q/"]);
    t.report("s", "/p/a.jpg", true);
    t.report("s", "/q/b.jpg", true);
    vi.advanceTimersByTime(REPORT_BATCH_MS);
    expect([...t.status.keys()]).toEqual(["/p/renamed.jpg"]);
    expect(t.counters("s")).toEqual({ ok: 2, failed: 0 });
  });

  it("shows a pair as sent on its JPEG when only the RAW went, and names where", () => {
    const rec = { sent: { "/p/a.nef": [{ destination: "Wire", finished_at: "bad time" }] }, failed: {} };
    const m = mergeMarks([{ key: "/p/a.jpg", paths: ["/p/a.jpg", "/p/a.nef"] }], rec, new SendTracker()).get("/p/a.jpg")!;
    expect(stateOf(m)).toBe("sent");
    expect(badgeTitle(m)).toBe("Sent to Wire · bad time");
  });
});

describe("watch folders", () => {
  afterEach(() => vi.useRealTimers());

  it("queues a file once its size stayed the same between two looks", async () => {
    vi.useFakeTimers();
    const sizes = new Map<string, number>([["/w/old.jpg", 10]]);
    const queues: WatchQueue[][] = [];
    const w = new WatchFolders({
      list: async () => [...sizes].map(([file_path, file_size]) => ({ file_path, file_size })),
      subscribe: () => {},
      unsubscribe: () => {},
      onQueues: (q) => queues.push(q),
    });
    await w.add([{ id: 7, name: "Wire", watch_folder: " /w/ " }]);
    sizes.set("/w/new.jpg", 100);
    w.changed("/w");
    await vi.advanceTimersByTimeAsync(0);
    sizes.set("/w/new.jpg", 200);
    await vi.advanceTimersByTimeAsync(RESCAN_MS);
    expect(queues).toEqual([]);
    await vi.advanceTimersByTimeAsync(RESCAN_MS);
    expect(queues.at(-1)).toEqual([{ destinationId: 7, destinationName: "Wire", folder: "/w/", paths: ["/w/new.jpg"] }]);
    await vi.advanceTimersByTimeAsync(RESCAN_MS * 3);
    expect(queues).toHaveLength(1);
    w.take(7, ["/w/new.jpg"]);
    expect(queues.at(-1)).toEqual([]);
    w.stop();
  });
});

describe("renamed sends", () => {
  const t = {
    startTask: () => "tok",
    updateTask: () => {},
    finishTask: () => {},
    failTask: () => {},
  };
  const ok = { send_id: 1, status: "success", success_count: 2, failure_count: 0, total_bytes: 9, outcomes: [], error: null, local_copy_error: null };
  const photos = new Map([["/p/a.jpg", { capture_at: Date.UTC(2024, 4, 1, 12) / 1000 }], ["/p/b.jpg", { capture_at: Date.UTC(2024, 4, 1, 12) / 1000 }]]);

  it("reserves numbers for a sequence token and names each file per folder", async () => {
    const sent = backEnd({ settings_set: () => null, ftp_reserve_seq: () => 41, ftp_send: () => ok });
    await runFtpSend({ destination: dest(), files: ["/p/a.jpg", "/p/b.jpg"], overrides: { applyEdits: true, pattern: "{year4}_{seq:3}", restart: true, restartAt: 0 }, folder: "/in/{year4}", photos }, t, () => {});
    expect(sent.find((s) => s.cmd === "ftp_reserve_seq")?.args).toEqual({ destinationId: 3, remoteDirs: ["/in/2024"], count: 2, restartAt: 0 });
    const args = sent.find((s) => s.cmd === "ftp_send")?.args;
    expect(args?.remoteDirs).toEqual(["/in/2024", "/in/2024"]);
    expect(args?.remoteNames).toEqual(["2024_041", "2024_042"]);
  });

  it("asks for no numbers without a sequence token, and numbers repeats", async () => {
    const sent = backEnd({ settings_set: () => null, ftp_send: () => ok });
    await runFtpSend({ destination: dest({ filename_pattern: "game" }), files: ["/p/a.jpg", "/p/b.jpg", "/p/b.nef"], overrides: { applyEdits: true }, folder: "/in", photos }, t, () => {});
    expect(sent.some((s) => s.cmd === "ftp_reserve_seq")).toBe(false);
    const args = sent.find((s) => s.cmd === "ftp_send")?.args;
    expect(args?.remoteNames).toEqual(["game", "game-2", "game"]);
    expect(args).not.toHaveProperty("remoteDirs");
  });

  it("reads team-locked destinations from the team items", () => {
    const items = parseTeamItems('{"k":{"type":"destination","local_id":3,"locked":true,"version":1},"m":{"type":"preset","local_id":4,"locked":true,"version":1},"n":{"type":"destination","local_id":5,"locked":false,"version":1}}');
    expect([...lockedIds(items, "destination")]).toEqual([3]);
    expect(lockedIds(parseTeamItems("not json"), "destination").size).toBe(0);
  });
});

describe("the delivery log", () => {
  // A text as a send of an older version may have stored it.
  const storedText = (t: string) => t as JsonText<never>;
  const row = (over: Partial<SendRow>): SendRow => ({
    id: 1,
    destination_id: 3,
    destination_name: "Getty / AP",
    destination_host: "ftp.example.org",
    started_at: "2024-05-01 12:00:00",
    finished_at: null,
    status: "failed",
    file_count: 2,
    success_count: 0,
    failure_count: 2,
    total_bytes: 0,
    error: "Couldn't connect\nrefused",
    local_copy_dir: null,
    local_copy_error: null,
    recipe_json: storedText(""),
    outcomes_json: storedText("[]"),
    file_paths_json: storedText("not json"),
    ...over,
  });

  it("filters by dates, destination and status", () => {
    const list = [row({ id: 1 }), row({ id: 2, status: "success", destination_id: 4 })];
    expect(filterSends(list, { from: "2024-05-02", to: "2024-04-30", destination: "", status: "" })).toEqual([]);
    expect(filterSends(list, { from: "", to: "", destination: "4", status: "" }).map((s) => s.id)).toEqual([2]);
    expect(filterSends(list, { from: "2024-04-01", to: "2024-06-01", destination: "", status: "failed" }).map((s) => s.id)).toEqual([1]);
  });

  it("names the reports and reads old records", () => {
    expect(sendCsvName(row({ started_at: "garbage text" }))).toBe("delivery-getty-ap-garbage te.csv");
    expect(rangeCsvName({ from: "2024-05-01", to: "", destination: "3", status: "failed" }, "Getty / AP")).toBe("delivery-2024-05-01-to-now-getty-ap-failed.csv");
    expect(hasRecipe(row({}))).toBe(false);
    expect(hasRecipe(row({ recipe_json: storedText('{"version":2,"files":{"/p/a.jpg":{"remote_name":"x.jpg"}}}') }))).toBe(true);
    expect(fileTiles(row({}))).toEqual([]);
    expect(fileTiles(row({ status: "success", outcomes_json: storedText(""), file_paths_json: storedText('["/p/a.jpg"]') }))).toEqual([{ source_path: "/p/a.jpg", bytes: 0, ok: true, error: null }]);
    expect(errorParts(" Couldn't connect \n refused\nagain")).toEqual({ headline: "Couldn't connect", detail: "refused\nagain" });
    expect([1023, 1536, 5 * 1024 * 1024, 3 * 1024 ** 3].map(sizeText)).toEqual(["1023 B", "1.5 KB", "5.0 MB", "3.00 GB"]);
  });

  it("reads the unfinished files a send removed, and nothing from records that do not say", () => {
    const cases: [string, string, number][] = [
      ["recorded", '{"version":2,"files":{},"stale_temporaries_removed":3}', 3],
      ["none removed", '{"version":2,"files":{},"stale_temporaries_removed":0}', 0],
      ["an older record", '{"version":2,"files":{}}', 0],
      ["not a number", '{"stale_temporaries_removed":"3"}', 0],
      ["not a count", '{"stale_temporaries_removed":-2}', 0],
      ["not JSON", "{", 0],
    ];
    for (const [label, recipe, n] of cases) expect(staleRemoved(row({ recipe_json: storedText(recipe) })), label).toBe(n);
  });
});
