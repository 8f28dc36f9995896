import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Bridge, setBridgeForTests, type Transport } from "../src/host/bridge";
import { callCommand } from "../src/host/callCommand";
import { changesRosters, ROSTER_FAMILY } from "../src/host/rosterFamily";
import { resetFieldRosterCacheForTests, scheduleFieldRosterCacheRefresh, setFieldRosterCacheWriter } from "../src/frame/fieldRosterCache";

// The change detection works on any name, so these calls go around the
// map's types.
const callByName = callCommand as unknown as (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// A back end that answers every command at once: ok, or the error for names in `failing`.
function answeringBridge(failing: Set<string> = new Set()) {
  let onMsg: (t: string) => void = () => {};
  const t: Transport = {
    ready: Promise.resolve(),
    send: (text) => {
      const m = JSON.parse(text);
      queueMicrotask(() =>
        onMsg(JSON.stringify(failing.has(m.cmd) ? { id: m.id, err: `Command ${m.cmd} not found` } : { id: m.id, ok: null })),
      );
    },
    onMessage: (h) => (onMsg = h),
    onClose: () => {},
  };
  return new Bridge(t);
}

// The commands the rosters family registers, from its own description.
function rosterFamilyCommands(): string[] {
  const path = join(__dirname, "../../src/features/rosters/commands.json");
  const family = JSON.parse(readFileSync(path, "utf8")) as { sources: Record<string, { commands?: { name: string }[] }> };
  return Object.values(family.sources).flatMap((s) => (s.commands ?? []).map((c) => c.name));
}

describe("roster change detection", () => {
  it("classifies every command of the rosters family, and nothing else", () => {
    expect(Object.keys(ROSTER_FAMILY).sort()).toEqual(rosterFamilyCommands().sort());
  });

  it.each([
    // writes of rosters, their rows, team settings and templates
    ["roster_rows_replace", true],
    ["roster_rows_update", true],
    ["rosters_create", true],
    ["rosters_delete", true],
    ["rosters_set_archived", true],
    ["roster_team_settings_replace", true],
    ["roster_templates_update", true],
    ["roster_code_set_assignments_replace_for_roster", true],
    ["rosters_export_xlsx", true],
    ["rosters_export_tsv", true],
    // reads
    ["roster_rows_list", false],
    ["rosters_get", false],
    ["roster_version_rows_list", false],
    ["roster_import_read", false],
    // folder bindings, code sets, scopes and folder defaults of the same family
    ["roster_binding_upsert", false],
    ["roster_binding_ensure", false],
    ["code_sets_create", false],
    ["code_set_rows_replace", false],
    ["vorlink_code_sets_replace_for_scope", false],
    ["folder_template_default_upsert", false],
    // the roster feed (another family) and unrelated or unknown names
    ["roster_snap_leagues", false],
    ["roster_snap_roster", false],
    ["settings_set", false],
    ["my_rosters_create", false],
    ["toString", false],
    ["__proto__", false],
  ])("%s -> %s", (name, expected) => {
    expect(changesRosters(name)).toBe(expected);
  });
});

describe("field roster cache refresh", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetFieldRosterCacheForTests();
  });
  afterEach(() => {
    vi.useRealTimers();
    setBridgeForTests(null);
    resetFieldRosterCacheForTests();
  });

  it("a burst of five roster changes leads to one rebuild 1500 ms after the last", async () => {
    const writer = vi.fn(() => Promise.resolve());
    setFieldRosterCacheWriter(writer);
    setBridgeForTests(answeringBridge());
    for (let i = 0; i < 5; i++) {
      await callByName("roster_rows_replace", { rows: [] });
      await vi.advanceTimersByTimeAsync(200);
    }
    // 200 ms passed since the last change
    await vi.advanceTimersByTimeAsync(1299);
    expect(writer).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(writer).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(writer).toHaveBeenCalledTimes(1);
  });

  it("reads, snapshots and failed calls schedule nothing", async () => {
    const writer = vi.fn(() => Promise.resolve());
    setFieldRosterCacheWriter(writer);
    setBridgeForTests(answeringBridge(new Set(["roster_rows_replace"])));
    await callByName("roster_rows_list");
    await callByName("roster_snap_leagues");
    await callByName("rosters_get", { id: 1 });
    await expect(callByName("roster_rows_replace")).rejects.toBe("Command roster_rows_replace not found");
    await vi.advanceTimersByTimeAsync(5000);
    expect(writer).not.toHaveBeenCalled();
  });

  it("never runs two rebuilds at once: a refresh during a rebuild waits for it, then 200 ms", async () => {
    let finish: () => void = () => {};
    const writer = vi.fn(() => new Promise<void>((r) => (finish = r)));
    setFieldRosterCacheWriter(writer);
    scheduleFieldRosterCacheRefresh(10);
    await vi.advanceTimersByTimeAsync(10);
    expect(writer).toHaveBeenCalledTimes(1);
    scheduleFieldRosterCacheRefresh(10);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writer).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(199);
    expect(writer).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(writer).toHaveBeenCalledTimes(2);
  });

  it("a failing rebuild is logged with its prefix and forgotten", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    setFieldRosterCacheWriter(() => Promise.reject("disk full"));
    scheduleFieldRosterCacheRefresh(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(warn).toHaveBeenCalledWith("field roster cache:", "disk full");
    warn.mockRestore();
  });
});
