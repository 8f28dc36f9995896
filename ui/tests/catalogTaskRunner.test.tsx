import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import { TasksProvider } from "../src/frame/tasks";
import { TaskTray } from "../src/frame/TaskTray";
import { progressDetail, RateMeter, timeLeftText } from "../src/frame/taskProgress";
import { setBridgeForTests } from "../src/host/bridge";
import { CatalogIngestProvider, useCatalogIngest, type CatalogIngestApi } from "../src/screens/catalog/CatalogIngestProvider";
import {
  BUSY,
  CatalogTaskRunner,
  INGEST_BUSY,
  ingestSummaryText,
  SYNC_NOTICE,
  SYNC_NOTICE_KEY,
} from "../src/screens/catalog/taskRunner";
import type { CatalogCommandName, CatalogInvoke } from "../src/screens/catalog/api";
import { dateBounds, dateButtonLabel } from "../src/screens/catalog/datePresets";
import type { CatalogIngestSummary, FlushSummary } from "../src/host/contract";

type Cmd = CatalogCommandName;
type Reply = unknown | Error | Promise<unknown>;

// A scripted back end: each command answers from its handler (a value, an
// Error to reject with its message, or a promise the test settles).
function backEnd(handlers: Partial<Record<Cmd, (args: Record<string, unknown>) => Reply>>) {
  const calls: { cmd: Cmd; args: Record<string, unknown>; at: number }[] = [];
  const invoke = (async (cmd: Cmd, args: Record<string, unknown>) => {
    calls.push({ cmd, args, at: Date.now() });
    const h = handlers[cmd];
    const r = await (h ? h(args) : null);
    if (r instanceof Error) throw r.message;
    return r;
  }) as CatalogInvoke;
  return { invoke, calls, count: (cmd: Cmd) => calls.filter((c) => c.cmd === cmd).length };
}

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const summary = (patch: Partial<CatalogIngestSummary> = {}): CatalogIngestSummary => ({
  root: "/r",
  volume_label: "Internal Disk",
  files_seen: 0,
  groups: 0,
  new_assets: 2,
  existing_assets: 1,
  instances_written: 0,
  skipped_unchanged: 0,
  cancelled: false,
  orphans_removed: 0,
  pruned_missing: 0,
  derivative_errors: [],
  hash_errors: [],
  ...patch,
});
const flush = (patch: Partial<FlushSummary> = {}): FlushSummary => ({ assets_flushed: 0, fields_written: 0, skipped_offline: 0, failed: 0, held_conflicts: 0, cancelled: false, ...patch });
const refresh = { total: 0, refreshed: 0, unchanged: 0, skipped_current: 0, skipped_offline: 0, errors: 0, cancelled: false };

function harness(handlers: Parameters<typeof backEnd>[0]) {
  const be = backEnd({ catalog_volumes: () => [], backup_info: () => ({ restore_staged: false }), auto_backup_run: () => ({ ran: null, skipped: "unchanged", pruned: 0, dest_dir: null }), ...handlers });
  const tray: { id: string; name: string; events: string[]; cancel?: () => void }[] = [];
  const toasts: [string, string][] = [];
  const raised: [string, unknown][] = [];
  const windowListeners = new Map<string, (d: unknown) => void>();
  const eventListeners = new Map<string, (p: unknown) => void>();
  const find = (id: string) => tray.find((t) => t.id === id)!;
  const runner = new CatalogTaskRunner({
    invoke: be.invoke,
    tasks: {
      startTask: (name, o) => {
        const id = `t${tray.length}`;
        tray.push({ id, name, events: [], cancel: o?.onCancel });
        return id;
      },
      updateTask: (id, p) => {
        if (p.name) find(id).name = p.name;
        if (p.detail) find(id).events.push(`detail ${p.detail}`);
      },
      finishTask: (id) => find(id).events.push("finished"),
      failTask: (id, e) => find(id).events.push(`failed ${e}`),
    },
    toast: (m, t) => toasts.push([m, t]),
    raise: (n, ...d) => void raised.push([n, d[0]]),
    onWindowEvent: (n, h) => (windowListeners.set(n, h), () => windowListeners.delete(n)),
    onEvent: (n, h) => (eventListeners.set(n, h as (p: unknown) => void), () => eventListeners.delete(n)),
  });
  const windowEvent = (n: string, d?: unknown) => windowListeners.get(n)?.(d);
  return { be, runner, tray, toasts, raised, windowEvent, eventListeners, windowListeners };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  cleanup();
  setBridgeForTests(null);
});

const folders = (...labels: string[]) => labels.map((l) => ({ root: `/photos/${l}`, label: l }));

describe("ingest queue", () => {
  it("startMany runs three folders one after another", async () => {
    const running: string[] = [];
    let overlap = false;
    const h = harness({
      catalog_ingest: async (a) => {
        if (running.length) overlap = true;
        running.push(String(a.root));
        await new Promise((r) => setTimeout(r, 100));
        running.pop();
        return summary();
      },
    });
    h.runner.startMany(folders("A", "B", "C"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.toasts[0]).toEqual(["Cataloging 3 folders back-to-back — watch the tasks tray.", "info"]);
    expect(h.tray.map((t) => [t.name, t.events])).toEqual([
      ["Catalog · A", ["finished"]],
      ["Catalog · B", ["finished"]],
      ["Catalog · C", ["finished"]],
    ]);
    expect(overlap).toBe(false);
    expect(h.raised.filter(([n]) => n === "tvl:catalog-ingest-done")).toHaveLength(3);
    expect(h.toasts.slice(1, 2)).toEqual([["Cataloged Internal Disk: 2 new, 1 already known", "success"]]);
  });

  it.each([
    ["a failed ingest", () => new Error("disk gone"), ["failed disk gone"], ["Catalog ingest failed · A: disk gone", "error"]],
    ["a cancelled ingest", () => summary({ cancelled: true }), ["finished"], ["Catalog ingest cancelled · A — kept 2 new, 1 already known", "info"]],
  ])("a folder queued behind %s still starts", async (_label, first, events, toast) => {
    const gate = deferred();
    let n = 0;
    const h = harness({ catalog_ingest: async () => (n++ === 0 ? (await gate.promise, first()) : summary()) });
    void h.runner.start(folders("A")[0]);
    await vi.advanceTimersByTimeAsync(0);
    h.runner.startMany(folders("B"));
    expect(h.toasts).toEqual([["Queued 1 folder — ingests run one at a time.", "info"]]);
    gate.resolve(null);
    await vi.advanceTimersByTimeAsync(10);
    expect(h.tray.map((t) => [t.name, t.events])).toEqual([
      ["Catalog · A", events],
      ["Catalog · B", ["finished"]],
    ]);
    expect(h.toasts[1]).toEqual(toast);
    if (events[0] === "finished") expect(h.raised[0]).toEqual(["tvl:catalog-ingest-done", undefined]);
  });

  it("folders queued behind another kind of task start when it ends", async () => {
    const gate = deferred();
    const h = harness({ catalog_regenerate_previews: () => gate.promise.then(() => new Error("nope")), catalog_ingest: () => summary() });
    void h.runner.startRegenerate();
    await vi.advanceTimersByTimeAsync(0);
    h.runner.startMany(folders("A", "B"));
    expect(h.toasts).toEqual([["Queued 2 folders — ingests run one at a time.", "info"]]);
    gate.resolve(null);
    await vi.advanceTimersByTimeAsync(10);
    expect(h.tray.map((t) => t.name)).toEqual(["Catalog · regenerating previews", "Catalog · A", "Catalog · B"]);
    expect(h.runner.queued()).toEqual([]);
  });

  it.each([
    ["an ingest", (r: CatalogTaskRunner) => r.start(folders("X")[0]), INGEST_BUSY],
    ["a backup", (r: CatalogTaskRunner) => r.startBackup("/b", false), BUSY],
    ["an automatic write-back", (r: CatalogTaskRunner) => r.startFlush({ auto: true }), null],
    ["an unforced automatic backup", (r: CatalogTaskRunner) => r.runAutoBackup(false), null],
  ])("%s refused while a task runs", async (_label, op, toast) => {
    const h = harness({ catalog_ingest: () => new Promise(() => {}) });
    void h.runner.start(folders("A")[0]);
    await vi.advanceTimersByTimeAsync(0);
    await op(h.runner);
    expect(h.toasts).toEqual(toast ? [[toast, "info"]] : []);
    expect(h.tray).toHaveLength(1);
  });

  it.each([
    ["plain", {}, "2 new, 1 already known", 0],
    ["every part", { skipped_unchanged: 4, pruned_missing: 3, derivative_errors: ["a"], hash_errors: ["b", "c"] }, "2 new, 1 already known · 4 unchanged (fast-skipped) · 3 no longer on the drive (forgotten) · 3 file errors", 3],
  ])("ingest summary, %s", (_label, patch, text, errors) => {
    expect(ingestSummaryText(summary(patch))).toEqual({ text, fileErrors: errors });
  });
});

describe("cancel and progress", () => {
  it("cancel renames the tray entry and asks the back end to stop", async () => {
    const h = harness({ catalog_flush_pending: () => flush(), catalog_refresh_metadata: () => new Promise(() => {}) });
    void h.runner.startMetaRefresh();
    await vi.advanceTimersByTimeAsync(0);
    h.tray[0].cancel!();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.tray[0].name).toBe("Catalog · metadata · cancelling…");
    expect(h.be.count("catalog_ingest_cancel")).toBe(1);
    expect(h.runner.snapshot().isRunning).toBe(true);
  });

  it("progress events feed the tray entry while a task is current", async () => {
    const h = harness({ catalog_ingest: () => new Promise(() => {}) });
    h.runner.begin();
    const progress = h.eventListeners.get("catalog-ingest-progress")!;
    progress({ phase: "walk", done: 5, total: 0, current: "" });
    void h.runner.start(folders("A")[0]);
    await vi.advanceTimersByTimeAsync(0);
    progress({ phase: "ingest", done: 1000, total: 4000, current: "a.jpg" });
    await vi.advanceTimersByTimeAsync(10_000);
    progress({ phase: "ingest", done: 2000, total: 4000, current: "b.jpg" });
    expect(h.tray[0].events).toEqual(["detail 1,000 of 4,000", "detail 2,000 of 4,000 · about 20 sec left"]);
    expect(h.runner.snapshot().progress).toEqual({ phase: "ingest", done: 2000, total: 4000, current: "b.jpg" });
    h.runner.stop();
  });

  it.each([
    [3, "a few seconds left"],
    [22, "about 20 sec left"],
    [90, "about 1 min left"],
    [600, "about 10 min left"],
    [3600, "about 1 hr left"],
    [5400, "about 1 hr 30 min left"],
  ])("%i s reads %j", (s, text) => {
    expect(timeLeftText(s)).toBe(text);
  });

  it("the rate needs two samples and is dropped when the count goes back", () => {
    const m = new RateMeter();
    m.add(10, 0);
    expect(m.rate()).toBeNull();
    m.add(30, 2000);
    expect(m.rate()).toBe(10);
    m.add(5, 3000);
    expect(m.rate()).toBeNull();
    expect(progressDetail(4000, 4000, 10)).toBe("4,000 of 4,000");
  });
});

describe("automatic work", () => {
  const online = (...ids: number[]) => ids.map((id) => ({ id, label: `V${id}`, is_online: true }));

  it("a restore that switched the companion server off says so once at start", async () => {
    const h = harness({ settings_get: (a) => (a.key === SYNC_NOTICE_KEY ? "1" : null), settings_set: () => null });
    h.runner.begin();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.toasts).toEqual([[SYNC_NOTICE, "info"]]);
    expect(h.be.calls.find((c) => c.cmd === "settings_set")?.args).toEqual({ key: SYNC_NOTICE_KEY, value: null });
    h.runner.stop();
  });

  it.each([
    ["absent", null, 1],
    ["\"1\"", "1", 1],
    ["\"0\"", "0", 0],
  ])("a drive online at start with catalog_auto_sync %s", async (_label, setting, syncs) => {
    const h = harness({ catalog_volumes: () => online(1), settings_get: (a) => (a.key === "catalog_auto_sync" ? setting : null), catalog_flush_pending: () => flush(), catalog_refresh_metadata: () => refresh });
    h.runner.begin();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(h.be.count("catalog_refresh_metadata")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.be.count("catalog_refresh_metadata")).toBe(syncs);
    if (syncs) expect(h.tray[0].name).toBe("Catalog · auto-syncing metadata");
    // Nothing changed: an automatic sync stays quiet.
    expect(h.toasts).toEqual([]);
    h.runner.stop();
  });

  it("two drives connecting within 10 s start one sync; a drive already online starts none", async () => {
    let vols = online();
    const h = harness({ catalog_volumes: () => vols, settings_get: () => null, catalog_flush_pending: () => flush(), catalog_refresh_metadata: () => ({ ...refresh, refreshed: 2 }) });
    h.runner.begin();
    await vi.advanceTimersByTimeAsync(100);
    vols = online(1);
    h.windowEvent("tvl:volumes-changed");
    await vi.advanceTimersByTimeAsync(6000);
    vols = online(1, 2);
    h.windowEvent("tvl:volumes-changed");
    await vi.advanceTimersByTimeAsync(9_999);
    expect(h.be.count("catalog_refresh_metadata")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.be.count("catalog_refresh_metadata")).toBe(1);
    expect(h.toasts).toEqual([["Metadata sync — 2 updated, 0 re-read unchanged", "success"]]);
    h.windowEvent("tvl:volumes-changed");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.be.count("catalog_refresh_metadata")).toBe(1);
    h.runner.stop();
  });

  it.each([
    ["ends before the fifth retry: that retry backs up", 15_000 + 4 * 60_000 + 30_000, 1],
    ["outlasts five retries: the backup waits for a drive change", 15_000 + 5 * 60_000 + 30_000, 0],
  ])("a task that %s", async (_label, endsAt, backups) => {
    const gate = deferred();
    const h = harness({ catalog_ingest: () => gate.promise.then(() => summary()) });
    h.runner.begin();
    void h.runner.start(folders("A")[0]);
    await vi.advanceTimersByTimeAsync(endsAt);
    gate.resolve(null);
    await vi.advanceTimersByTimeAsync(15_000 + 6 * 60_000 - endsAt);
    expect(h.be.count("auto_backup_run")).toBe(backups);
    h.windowEvent("tvl:volumes-changed");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.be.count("auto_backup_run")).toBe(backups + 1);
    // The busy toast never shows for the automatic runs.
    expect(h.toasts.filter(([m]) => m === BUSY)).toEqual([]);
    h.runner.stop();
  });

  it("a busy answer from the back end is retried too, and a drive change restarts the count", async () => {
    const h = harness({ auto_backup_run: () => ({ ran: null, skipped: "busy", pruned: 0, dest_dir: null }) });
    h.runner.begin();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.be.count("auto_backup_run")).toBe(1);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(h.be.count("auto_backup_run")).toBe(6);
    h.windowEvent("tvl:volumes-changed");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.be.count("auto_backup_run")).toBe(7);
    h.runner.stop();
  });

  it("saved edits are written back 3 s later when a drive is online", async () => {
    const h = harness({ catalog_volumes: () => online(1), settings_get: () => "0", catalog_flush_pending: () => flush({ assets_flushed: 1, fields_written: 3 }) });
    h.runner.begin();
    h.windowEvent("tvl:pending-edits-changed", { reason: "save" });
    await vi.advanceTimersByTimeAsync(2000);
    h.windowEvent("tvl:pending-edits-changed", { reason: "save" });
    h.windowEvent("tvl:pending-edits-changed", { reason: "flush" });
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.be.count("catalog_flush_pending")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.be.count("catalog_flush_pending")).toBe(1);
    expect(h.toasts).toEqual([["Wrote 3 edits to 1 photo", "success"]]);
    expect(h.raised).toEqual([
      ["tvl:pending-edits-changed", { reason: "flush" }],
      ["tvl:catalog-ingest-done", undefined],
    ]);
    h.runner.stop();
  });

  it("the automatic work stops with the runner", async () => {
    const h = harness({ catalog_volumes: () => online(1), settings_get: () => null });
    h.runner.begin();
    await vi.advanceTimersByTimeAsync(100);
    h.runner.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.be.count("catalog_refresh_metadata") + h.be.count("auto_backup_run")).toBe(0);
    expect(h.windowListeners.size + h.eventListeners.size).toBe(0);
  });
});

describe("write-back and the other tasks", () => {
  it.each([
    ["explicit, nothing queued", false, flush(), [["No queued edits to write.", "info"]]],
    ["explicit, waiting for a drive", false, flush({ skipped_offline: 1 }), [["1 photo waiting — connect the drive to write these edits", "info"]]],
    ["automatic, nothing queued", true, flush(), []],
    ["some failed", true, flush({ failed: 2 }), [["Write-back failed for 2 photos — kept queued, see Pending Edits", "error"]]],
    ["written with remarks", false, flush({ assets_flushed: 2, fields_written: 1, skipped_offline: 1, failed: 1, cancelled: true }), [["Wrote 1 edit to 2 photos · 1 still waiting for a drive · 1 failed (kept queued) · cancelled partway", "info"]]],
    ["conflicts held", false, flush({ held_conflicts: 1 }), [["Edits on 1 photo need your review — Pending Edits on the Catalog page", "info"]]],
  ])("write-back: %s", async (_label, auto, answer, toasts) => {
    const h = harness({ catalog_flush_pending: () => answer });
    await h.runner.startFlush({ auto });
    expect(h.toasts).toEqual(toasts);
  });

  it.each([
    ["manual sync shows a refused write-back and goes on", false, [["Write-back failed: A catalog task is already running — watch the tasks tray.", "error"], ["Metadata sync — 0 updated, 0 re-read unchanged", "success"]]],
    ["automatic sync keeps a refusal quiet", true, []],
  ])("%s", async (_label, auto, toasts) => {
    const h = harness({ catalog_flush_pending: () => new Error(BUSY), catalog_refresh_metadata: () => refresh });
    await h.runner.startMetaRefresh(false, { auto });
    expect(h.toasts).toEqual(toasts);
    expect(h.be.count("catalog_refresh_metadata")).toBe(1);
  });

  it.each([
    ["regenerate", (r: CatalogTaskRunner) => r.startRegenerate(true), { catalog_regenerate_previews: () => ({ regenerated: 5, skipped_current: 2, skipped_offline: 0, errors: 1, cancelled: false, preview_dim: 2048, preview_quality: 80 }) }, ["Regenerated 5 previews at 2048px q80 · 2 already at these settings · 1 errors", "info"]],
    ["store move", (r: CatalogTaskRunner) => r.startMoveStore("/new"), { catalog_move_derivatives: () => ({ files_moved: 10, bytes_moved: 3 * 2 ** 30, new_dir: "/new", old_removed: false, cancelled: false }) }, ["Preview store moved — 10 files (3.0 GB) now at /new · old folder couldn't be removed — safe to delete by hand", "success"]],
    ["backup with previews", (r: CatalogTaskRunner) => r.startBackup("/b", true), { catalog_backup: () => ({ db_bytes: 5 * 2 ** 20, headshot_files: 4, preview_files: 3, preview_bytes: 2 ** 29, preview_skipped: 9, preview_removed: 1, cancelled: false }) }, ["Backed up — 5.0 MB database + 4 headshot files · previews: 3 added (0.5 GB), 9 already there, 1 removed", "success"]],
    ["forced backup, drive away", (r: CatalogTaskRunner) => r.runAutoBackup(true), { auto_backup_run: () => ({ ran: null, skipped: "drive not connected", pruned: 0, dest_dir: null }) }, ["Backup drive isn't connected.", "info"]],
    ["automatic backup that ran", (r: CatalogTaskRunner) => r.runAutoBackup(false), { auto_backup_run: () => ({ ran: { db_bytes: 0, headshot_files: 0, preview_files: 2, preview_removed: 0, cancelled: false }, skipped: null, pruned: 1, dest_dir: "/b" }) }, ["Previews synced · previews 2 added, 0 removed · 1 old backup removed", "success"]],
    ["failed automatic backup", (r: CatalogTaskRunner) => r.runAutoBackup(false), { auto_backup_run: () => new Error("no space") }, ["Automatic backup failed: no space", "error"]],
    ["restore with a manifest", (r: CatalogTaskRunner) => r.startRestore("/b"), { catalog_restore_stage: () => ({ cancelled: false, had_manifest: true, headshot_files: 4, preview_files: 2 }) }, ["Restore staged — relaunch Tarnsvale to finish. 4 headshot files and 2 previews are waiting.", "success"]],
    ["restore that dropped the backup's unanswered renames", (r: CatalogTaskRunner) => r.startRestore("/b"), { catalog_restore_stage: () => ({ cancelled: false, had_manifest: false, headshot_files: 0, preview_files: 0, paths_cleared: [], renames_dropped: 3 }) }, ["Restore staged — relaunch Tarnsvale to finish. (Older .db-only backup — headshots aren't included.) 3 files of interrupted sends in the backup will show as not sent; the restored catalog won't touch any server for them.", "success"]],
    ["restore that cleared stored paths", (r: CatalogTaskRunner) => r.startRestore("/b"), { catalog_restore_stage: () => ({ cancelled: false, had_manifest: false, headshot_files: 0, preview_files: 0, paths_cleared: ["The saved-copies folder of destination Lions FTP pointed outside your folders and was cleared", "The folder for phone uploads pointed at Tarnsvale's own files and was cleared"] }) }, ["Restore staged — relaunch Tarnsvale to finish. (Older .db-only backup — headshots aren't included.) The saved-copies folder of destination Lions FTP pointed outside your folders and was cleared. The folder for phone uploads pointed at Tarnsvale's own files and was cleared. Choose them again where you set them.", "success"]],
    ["restore of an old backup", (r: CatalogTaskRunner) => r.startRestore("/b"), { catalog_restore_stage: () => ({ cancelled: false, had_manifest: false, headshot_files: 0, preview_files: 0 }) }, ["Restore staged — relaunch Tarnsvale to finish. (Older .db-only backup — headshots aren't included.)", "success"]],
    ["failed prune", (r: CatalogTaskRunner) => r.startPrune(null, true), { catalog_prune_missing: () => new Error("locked") }, ["Find missing files failed: locked", "error"]],
  ])("%s", async (_label, op, handlers, toast) => {
    const h = harness(handlers as Parameters<typeof backEnd>[0]);
    await op(h.runner);
    expect(h.toasts).toEqual([toast]);
  });

  it("answers reach the caller: prune summary, failed backup record, restore flag", async () => {
    const prune = { volumes_checked: 1, volumes_skipped: [], instances_checked: 3, missing: 1, removed: 0, assets_removed: 0, derivative_files_removed: 0, cancelled: false, dry_run: true };
    const h = harness({ catalog_prune_missing: () => prune, auto_backup_run: () => new Error("x"), catalog_restore_stage: () => ({ cancelled: false, had_manifest: true, headshot_files: 0, preview_files: 0 }), backup_discard_staged: () => null });
    expect(await h.runner.startPrune(1, false)).toEqual(prune);
    expect(h.tray[0].name).toBe("Catalog · checking for missing files");
    expect(await h.runner.runAutoBackup(true)).toEqual({ ran: null, skipped: "failed", pruned: 0, dest_dir: null });
    expect(await h.runner.startRestore("/b")).toBe(true);
    expect(h.runner.snapshot().restoreStaged).toBe(true);
    await h.runner.discardStagedRestore();
    expect(h.runner.snapshot().restoreStaged).toBe(false);
    expect(h.toasts.at(-1)).toEqual(["Staged restore discarded — nothing was changed.", "success"]);
  });
});

describe("in the frame", () => {
  it("a task shows in the tray, and its Cancel renames it", async () => {
    const invoke = backEnd({ catalog_volumes: () => [], backup_info: () => ({ restore_staged: true }), catalog_ingest: () => new Promise(() => {}) }).invoke;
    setBridgeForTests({ listen: () => () => {} } as never);
    let api: CatalogIngestApi | null = null;
    function Probe() {
      api = useCatalogIngest();
      return <span data-testid="running">{String(api.isRunning)}</span>;
    }
    render(
      <ToastProvider>
        <TasksProvider>
          <CatalogIngestProvider invoke={invoke}>
            <Probe />
          </CatalogIngestProvider>
          <TaskTray />
        </TasksProvider>
      </ToastProvider>,
    );
    await act(async () => {
      api!.startMany(folders("Summer"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByTestId("running").textContent).toBe("true");
    expect(api!.restoreStaged).toBe(true);
    expect(screen.getByTestId("task-tray").textContent).toContain("Catalog · Summer");
    await act(async () => {
      fireEvent.click(screen.getByText("Cancel"));
    });
    expect(screen.getByTestId("task-tray").textContent).toContain("Catalog · Summer · cancelling…");
  });

  it("the hook outside its provider says so", () => {
    function Bad() {
      useCatalogIngest();
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Bad />)).toThrow("useCatalogIngest must be used inside a <CatalogIngestProvider>");
  });
});

describe("date presets", () => {
  // 1 January, 00:30 local time.
  const newYear = new Date(2027, 0, 1, 0, 30);
  const local = (...a: [number, number, number, number?, number?, number?]) => Math.floor(new Date(...a).getTime() / 1000);

  it.each([
    ["any", { date_from: null, date_to: null }],
    ["today", { date_from: local(2027, 0, 1), date_to: null }],
    ["last7", { date_from: local(2026, 11, 25), date_to: null }],
    ["last30", { date_from: local(2026, 11, 2), date_to: null }],
    ["thisYear", { date_from: local(2027, 0, 1), date_to: null }],
    ["lastYear", { date_from: local(2026, 0, 1), date_to: local(2026, 11, 31, 23, 59, 59) }],
  ] as const)("%s on 1 January at 00:30", (preset, bounds) => {
    expect(dateBounds(preset, newYear)).toEqual(bounds);
  });

  it.each([
    ["both days", { from: "2026-03-01", to: "2026-03-31" }, { date_from: local(2026, 2, 1), date_to: local(2026, 2, 31, 23, 59, 59) }],
    ["only a start", { from: "2026-03-01" }, { date_from: local(2026, 2, 1), date_to: null }],
    ["a day the calendar lacks", { from: "2026-02-31", to: "" }, { date_from: null, date_to: null }],
  ])("custom range, %s", (_label, range, bounds) => {
    expect(dateBounds("custom", newYear, range)).toEqual(bounds);
  });

  it.each([
    ["lastYear", {}, "Last year"],
    ["custom", {}, "Custom range"],
    ["custom", { from: "2026-03-01" }, `After ${new Date(2026, 2, 1).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" })}`],
    ["custom", { to: "2026-03-01" }, `Before ${new Date(2026, 2, 1).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" })}`],
  ] as const)("the button of %s %j", (preset, range, label) => {
    expect(dateButtonLabel(preset, range)).toBe(label);
  });
});
