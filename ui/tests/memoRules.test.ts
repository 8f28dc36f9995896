import { describe, expect, it } from "vitest";
import { failedToast, hitLabel, memosLeft, panelStatus, settingOn, showTranscribe, splitHits, waitingForConfirmation } from "../src/screens/memos/memoText";
import type { MemoHit, MemoSummary, MemoTranscript } from "../src/host/contract";

const summary = (memo_path: string, status: MemoSummary["status"], pending_hits = 0): MemoSummary => ({ memo_path, status, pending_hits, updated_at: "" });
const hit = (hit_key: string, kind: MemoHit["kind"], state: MemoHit["state"], extra: Partial<MemoHit> = {}): MemoHit => ({
  hit_key,
  kind,
  text: "",
  span: [0, 1],
  roster_id: 1,
  roster_code: "C",
  jersey: null,
  full_name: null,
  team: null,
  confidence: 0.9,
  state,
  ...extra,
});
const record = (status: MemoTranscript["status"], error: string | null = null): MemoTranscript => ({
  memo_path: "/m.wav",
  status,
  transcript: status === "done" ? "hi" : null,
  duration_ms: 1000,
  truncated: false,
  no_speech_prob: null,
  error,
  model_id: "m",
  roster_id: null,
  roster_version_id: null,
  hits: [],
  pending_hits: 0,
});

describe("memo rules", () => {
  it("counts the memos left and the waiting badge", () => {
    const map = new Map([
      ["/a.wav", summary("/a.wav", "done", 2)],
      ["/b.wav", summary("/b.wav", "failed")],
      ["/c.wav", summary("/c.wav", "no_speech")],
      ["/d.wav", summary("/d.wav", "pending")],
    ]);
    expect(memosLeft(["/a.wav", "/b.wav", "/c.wav", "/d.wav", "/e.wav", "/e.wav"], map)).toBe(3);
    expect(waitingForConfirmation(map.get("/a.wav"))).toBe(true);
    expect(waitingForConfirmation(summary("/x", "done", 0))).toBe(false);
    expect(waitingForConfirmation(undefined)).toBe(false);
  });

  it("words the setting, the toasts and the hits", () => {
    expect(["false", "0", "off"].map(settingOn)).toEqual([false, false, false]);
    expect([null, "true", "FALSE", "no"].map(settingOn)).toEqual([true, true, true, true]);
    expect(failedToast("Day 1", 0)).toBeNull();
    expect(failedToast("Day 1", 1)).toBe("Memo transcription · Day 1: 1 memo failed");
    expect(failedToast("Day 1", 3)).toBe("Memo transcription · Day 1: 3 memos failed");
    expect(hitLabel(hit("k", "jersey", "pending", { jersey: "23", full_name: "John Smith", team: "Eagles" }))).toBe("#23 John Smith · Eagles");
    const split = splitHits([
      hit("a", "name", "confirmed"),
      hit("t", "team", "pending"),
      hit("b", "jersey", "pending"),
      hit("c", "name", "dismissed"),
    ]);
    expect(split.people.map((h) => h.hit_key)).toEqual(["b", "a"]);
    expect(split.teams.map((h) => h.hit_key)).toEqual(["t"]);
    expect(split.hidden.map((h) => h.hit_key)).toEqual(["c"]);
  });

  it("says what the panel shows", () => {
    const on = { available: true, reason: "ok" as const };
    const off = { available: false, reason: "models_missing" as const };
    expect(panelStatus(off, null, false)).toBe("Transcription isn't available on this install.");
    expect(panelStatus(on, null, false)).toBe("Not transcribed yet — press Transcribe in the header.");
    expect(panelStatus(on, null, true)).toBe("Transcribing…");
    expect(panelStatus(on, record("no_speech"), false)).toBe("No speech heard.");
    expect(panelStatus(on, record("failed", "opening /m.wav: no RIFF tag found"), false)).toBe("Couldn’t transcribe: opening /m.wav: no RIFF tag found");
    expect(panelStatus(on, record("failed"), false)).toBe("Couldn’t transcribe.");
    expect(panelStatus(on, record("done"), false)).toBeNull();
    expect(showTranscribe(on, null, false)).toBe(true);
    expect(showTranscribe(on, record("done"), false)).toBe(false);
    expect(showTranscribe(on, record("failed"), false)).toBe(true);
    expect(showTranscribe(off, null, false)).toBe(false);
  });
});
