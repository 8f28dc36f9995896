import { afterEach, describe, expect, it } from "vitest";

import { setBridgeForTests } from "../src/host/bridge";
import type { FtpDestination } from "../src/host/deliveryCommands";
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
  sendArgs,
  timeLeftText,
  zipFileName,
  zipOptions,
  type Mark,
} from "../src/screens/delivery/sendRules";
import { backEnd, pushEvent } from "./scriptedBackEnd";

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

  it("marks every file failed when the send is refused before any upload", async () => {
    backEnd({ settings_set: () => null, ftp_send: () => { throw "Couldn't connect to 127.0.0.1\nconnection refused"; } });
    const t = tasks();
    const failed: string[] = [];
    const s = await runFtpSend({ destination: dest(), files: ["/p/a.jpg"], overrides: { applyEdits: true }, folder: "/in/other" }, t.api, () => {}, (p, ok) => !ok && failed.push(p));
    expect(failed).toEqual(["/p/a.jpg"]);
    expect(s.outcomes).toEqual([{ source_path: "/p/a.jpg", bytes: 0, ok: false, error: "Couldn't connect to 127.0.0.1" }]);
    expect(t.log.at(-1)).toBe("fail Couldn't connect to 127.0.0.1\nconnection refused\nDetails: Settings → Delivery log");
  });

  it("expands a pair to its files", () => {
    expect(deliverySet(["/p/a.jpg"], [{ files: [{ file_path: "/p/a.jpg" }, { file_path: "/p/a.nef" }] }])).toEqual(set);
    expect(mixedKinds(set)).toBe(true);
    expect(mixedKinds(deliverySet(["/p/c.jpg", "/p/d.jpg"], []))).toBe(false);
    expect(deliverySet(["/p/b.cr3", "/p/a.jpg"], [{ files: [{ file_path: "/p/a.jpg", kind: "direct" }, { file_path: "/p/a.nef", kind: "raw" }] }])).toEqual({ both: ["/p/b.cr3", ...set.both], jpeg: ["/p/b.cr3", "/p/a.jpg"], raw: ["/p/b.cr3", "/p/a.nef"] });
  });
});
