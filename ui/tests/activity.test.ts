import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Bridge, setBridgeForTests, type Transport } from "../src/host/bridge";
import { activityLines, activitySnapshot, copyText, recordActivity, resetActivityForTests, traceFailure, uiTraceEntries } from "../src/frame/activity";

function recordingBridge() {
  const sent: { cmd: string; args: { lines?: string[] } }[] = [];
  let onMsg: (t: string) => void = () => {};
  const t: Transport = {
    ready: Promise.resolve(),
    send: (text) => {
      const m = JSON.parse(text);
      sent.push(m);
      queueMicrotask(() => onMsg(JSON.stringify({ id: m.id, err: "Only the webview clipboard is available here." })));
    },
    onMessage: (h) => (onMsg = h),
    onClose: () => {},
  };
  setBridgeForTests(new Bridge(t));
  return sent;
}

describe("activity log", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetActivityForTests();
  });
  afterEach(() => {
    vi.useRealTimers();
    setBridgeForTests(null);
  });

  it("three entries within a second reach the back end as one call with three lines", async () => {
    const sent = recordingBridge();
    recordActivity("info", "one");
    await vi.advanceTimersByTimeAsync(300);
    recordActivity("error", "  two  ");
    recordActivity("success", "three");
    recordActivity("info", "   ");
    await vi.advanceTimersByTimeAsync(699);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent.length).toBe(1);
    expect(sent[0].cmd).toBe("activity_log_append");
    expect(sent[0].args.lines!.map((l) => l.slice(20))).toEqual(["INFO    one", "ERROR   two", "SUCCESS three"]);
    expect(activityLines().length).toBe(3);
  });

  it("the 501st entry drops the first; dropped errors stay counted as unseen", () => {
    recordingBridge();
    recordActivity("error", "first");
    for (let i = 2; i <= 501; i++) recordActivity("info", `m${i}`);
    const snap = activitySnapshot();
    expect(snap.entries.length).toBe(500);
    expect(snap.entries[0].message).toBe("m501");
    expect(snap.entries[499].message).toBe("m2");
    expect(snap.unseenErrors).toBe(1);
  });

  it("copyText falls back to the command and traces both refusals", async () => {
    recordingBridge();
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) }, configurable: true });
    const done = copyText("x");
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toBe(false);
    expect(uiTraceEntries().map((e) => [e.cat, e.msg])).toEqual([
      ["clipboard", "webview refused the copy: Error: denied"],
      ["clipboard", "native copy failed: Only the webview clipboard is available here."],
    ]);
  });
});

describe("traceFailure", () => {
  beforeEach(() => resetActivityForTests());

  it.each([
    ["an Error", new Error("disk full"), "settings_get ingest_profiles: disk full"],
    ["a text", "no such command", "settings_get ingest_profiles: no such command"],
  ])("keeps %s with what failed, and answers the fallback", async (_label, reason, line) => {
    const fallback: string[] = [];
    const got = await Promise.reject(reason).catch(traceFailure("settings_get ingest_profiles", fallback));
    expect(got).toBe(fallback);
    expect(uiTraceEntries().filter((t) => t.cat === "failure").map((t) => t.msg)).toEqual([line]);
  });

  it("without a fallback answers nothing and still keeps the reason", async () => {
    expect(await Promise.reject(new Error("gone")).catch(traceFailure("menu_click"))).toBeUndefined();
    expect(uiTraceEntries().filter((t) => t.cat === "failure").map((t) => t.msg)).toEqual(["menu_click: gone"]);
  });
});
