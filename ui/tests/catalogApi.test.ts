// The task runner's caller when the preview, edit and backup services are
// not in the program: the write-back finds nothing, the automatic backup is
// skipped, any other missing command reads as not available, and real
// failures pass unchanged.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { NOT_AVAILABLE, optionalCall, runnerInvoke } from "../src/screens/catalog/api";
import { backEnd } from "./scriptedBackEnd";

afterEach(() => setBridgeForTests(null));

describe("catalog callers without the neighbouring services", () => {
  it.each([
    ["write-back has nothing to write", "catalog_flush_pending", { assets_flushed: 0, fields_written: 0, skipped_offline: 0, failed: 0, held_conflicts: 0, cancelled: false }],
    ["automatic backup is skipped", "auto_backup_run", { ran: null, skipped: NOT_AVAILABLE, pruned: 0, dest_dir: null }],
  ] as const)("%s", async (_label, cmd, answer) => {
    backEnd({
      [cmd]: () => {
        throw `Command ${cmd} not found`;
      },
    });
    await expect(runnerInvoke(cmd, cmd === "auto_backup_run" ? { force: false } : {})).resolves.toEqual(answer);
  });

  it("other missing commands are not available; real failures and answers pass through", async () => {
    backEnd({
      catalog_regenerate_previews: () => {
        throw "Command catalog_regenerate_previews not found";
      },
      catalog_flush_pending: () => {
        throw "A catalog task is already running — watch the tasks tray.";
      },
      catalog_volumes: () => [{ id: 1, label: "Card", is_online: true }],
      catalog_estimate_previews: () => {
        throw "Command catalog_estimate_previews not found";
      },
    });
    await expect(runnerInvoke("catalog_regenerate_previews", { force: false })).rejects.toBe(NOT_AVAILABLE);
    await expect(runnerInvoke("catalog_flush_pending", {})).rejects.toBe("A catalog task is already running — watch the tasks tray.");
    await expect(runnerInvoke("catalog_volumes", {})).resolves.toEqual([{ id: 1, label: "Card", is_online: true }]);
    await expect(optionalCall("catalog_estimate_previews", { root: "/x" })).rejects.toBe(NOT_AVAILABLE);
  });
});
