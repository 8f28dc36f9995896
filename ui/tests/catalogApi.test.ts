// The catalog callers: a command of a service this program lacks reads as
// not available, the task runner's registered commands pass their answers
// and failures unchanged.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { NOT_AVAILABLE, optionalCall, runnerInvoke } from "../src/screens/catalog/api";
import { backEnd } from "./scriptedBackEnd";

afterEach(() => setBridgeForTests(null));

describe("catalog callers", () => {
  it("a missing service is not available; real failures and answers pass through", async () => {
    backEnd({
      license_team_sync: () => {
        throw "Command license_team_sync not found";
      },
      catalog_backup: () => {
        throw "A catalog task is already running — watch the tasks tray.";
      },
      auto_backup_run: () => ({ ran: null, skipped: "disabled", pruned: 0, dest_dir: null }),
    });
    await expect(optionalCall("license_team_sync")).rejects.toBe(NOT_AVAILABLE);
    await expect(runnerInvoke("catalog_backup", { destDir: "/x", includePreviews: false })).rejects.toBe("A catalog task is already running — watch the tasks tray.");
    await expect(runnerInvoke("auto_backup_run", { force: false })).resolves.toEqual({ ran: null, skipped: "disabled", pruned: 0, dest_dir: null });
  });
});
