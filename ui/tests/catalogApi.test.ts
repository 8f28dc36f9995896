// The task runner's caller when the backup service is not in the program:
// the automatic backup is skipped, any other missing command (the
// write-back included, which this program always has) reads as not
// available, and real failures pass unchanged.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { NOT_AVAILABLE, optionalCall, runnerInvoke } from "../src/screens/catalog/api";
import { backEnd } from "./scriptedBackEnd";

afterEach(() => setBridgeForTests(null));

describe("catalog callers without the neighbouring services", () => {
  it("a missing automatic backup is skipped", async () => {
    backEnd({
      auto_backup_run: () => {
        throw "Command auto_backup_run not found";
      },
    });
    await expect(runnerInvoke("auto_backup_run", { force: false })).resolves.toEqual({ ran: null, skipped: NOT_AVAILABLE, pruned: 0, dest_dir: null });
  });

  it("a missing write-back is not available rather than an empty success", async () => {
    backEnd({
      catalog_flush_pending: () => {
        throw "Command catalog_flush_pending not found";
      },
    });
    await expect(runnerInvoke("catalog_flush_pending", {})).rejects.toBe(NOT_AVAILABLE);
  });

  it("other missing commands are not available; real failures and answers pass through", async () => {
    backEnd({
      catalog_backup: () => {
        throw "Command catalog_backup not found";
      },
      catalog_flush_pending: () => {
        throw "A catalog task is already running — watch the tasks tray.";
      },
      catalog_volumes: () => [{ id: 1, label: "Card", is_online: true }],
      backup_info: () => {
        throw "Command backup_info not found";
      },
    });
    await expect(runnerInvoke("catalog_backup", { destDir: "/x", includePreviews: false })).rejects.toBe(NOT_AVAILABLE);
    await expect(runnerInvoke("catalog_flush_pending", {})).rejects.toBe("A catalog task is already running — watch the tasks tray.");
    await expect(runnerInvoke("catalog_volumes", {})).resolves.toEqual([{ id: 1, label: "Card", is_online: true }]);
    await expect(optionalCall("backup_info")).rejects.toBe(NOT_AVAILABLE);
  });
});
