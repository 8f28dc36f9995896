// The catalog callers: the task runner's registered commands pass their
// answers and failures unchanged.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { runnerInvoke } from "../src/screens/catalog/api";
import { backEnd } from "./scriptedBackEnd";

afterEach(() => setBridgeForTests(null));

describe("catalog callers", () => {
  it("failures and answers pass through", async () => {
    backEnd({
      catalog_backup: () => {
        throw "A catalog task is already running — watch the tasks tray.";
      },
      auto_backup_run: () => ({ ran: null, skipped: "disabled", pruned: 0, dest_dir: null }),
    });
    await expect(runnerInvoke("catalog_backup", { destDir: "/x", includePreviews: false })).rejects.toBe("A catalog task is already running — watch the tasks tray.");
    await expect(runnerInvoke("auto_backup_run", { force: false })).resolves.toEqual({ ran: null, skipped: "disabled", pruned: 0, dest_dir: null });
  });
});
