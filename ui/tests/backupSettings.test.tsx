// Settings → Backup & Restore in jsdom against a scripted back end: every
// configure call carries the whole input from the last status, and the
// pre-restore copies go only after the confirmation.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { TasksProvider } from "../src/frame/tasks";
import { ToastProvider } from "../src/frame/toast";
import { ToastStack } from "../src/frame/ToastStack";
import { runnerInvoke } from "../src/screens/catalog/api";
import { BackupSettings, tabSize } from "../src/screens/catalog/BackupSettings";
import { CatalogIngestProvider } from "../src/screens/catalog/CatalogIngestProvider";
import { backEnd } from "./scriptedBackEnd";

const STATUS = {
  enabled: true,
  volume_uuid: "uuid:1",
  volume_label: "Field Drive",
  rel_dir: "Backups",
  include_previews: false,
  interval_hours: 24,
  keep: 5,
  last_at: null,
  last_result: null,
  drive_online: true,
  dest_dir: "/media/field/Backups",
  backups_present: 1,
  mirror_present: false,
};
const INFO = {
  data_dir: "/home/a/.local/share/com.tarnsvale.local",
  db_bytes: 3 * 2 ** 20,
  headshot_files: 1234,
  headshot_bytes: 2048,
  restore_staged: false,
  pre_restore_entries: ["tarnsvale-local.db.pre-restore-17"],
  pre_restore_bytes: 2 ** 20,
};
const ESTIMATE = { dest_dir: STATUS.dest_dir, avail_bytes: 2 ** 40, block_bytes: 4096, base_footprint: 2 ** 21, preview_files: 0, preview_bytes: 0, preview_footprint: 0, preview_store_online: true };

function renderTab(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const sent = backEnd({
    backup_info: () => INFO,
    catalog_store_info: () => ({ dir: "/s", is_default: true, exists: true, files: 0, bytes: 0 }),
    auto_backup_status: () => STATUS,
    backup_space_estimate: () => ESTIMATE,
    catalog_volumes: () => [],
    settings_get: () => null,
    auto_backup_run: () => ({ ran: null, skipped: "recent", pruned: 0, dest_dir: null }),
    backup_list: () => ({ dest_dir: STATUS.dest_dir, backups: [] }),
    ...handlers,
  });
  render(
    <ToastProvider>
      <TasksProvider>
        <CatalogIngestProvider invoke={runnerInvoke}>
          <BackupSettings />
        </CatalogIngestProvider>
        <ToastStack />
      </TasksProvider>
    </ToastProvider>,
  );
  return sent;
}

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("Backup & Restore tab", () => {
  it("shows the drive and sends the whole input when one option changes", async () => {
    const sent = renderTab({ auto_backup_configure: (a) => ({ ...STATUS, keep: (a.input as { keep: number }).keep }) });
    await screen.findByText(/1 backup there/);
    expect(screen.getByTestId("backup-sizes").textContent).toBe("Database 3.0 MB · headshots 2 KB (1,234 files)");
    fireEvent.change(screen.getByRole("combobox", { name: /Keep last/ }), { target: { value: "10" } });
    await waitFor(() => expect(sent.some((s) => s.cmd === "auto_backup_configure")).toBe(true));
    expect(sent.find((s) => s.cmd === "auto_backup_configure")?.args).toEqual({
      input: { enabled: true, include_previews: false, interval_hours: 24, keep: 10, dest_dir: null },
    });
  });

  it("removes the pre-restore copies only after the confirmation", async () => {
    const sent = renderTab({ backup_discard_pre_restore: () => 2 ** 20 });
    fireEvent.click(await screen.findByRole("button", { name: "Remove pre-restore copies (1.0 MB)" }));
    expect(sent.some((s) => s.cmd === "backup_discard_pre_restore")).toBe(false);
    screen.getByText("Remove 1.0 MB? You can't roll back to them afterwards.");
    fireEvent.click(screen.getByRole("button", { name: "Yes, remove" }));
    await waitFor(() => expect(sent.some((s) => s.cmd === "backup_discard_pre_restore")).toBe(true));
    // The tab reloads what it shows afterwards.
    await waitFor(() => expect(sent.filter((s) => s.cmd === "backup_info").length).toBeGreaterThan(1));
  });

  // A chooser that cannot open is not a cancel: the user is told, and
  // nothing starts.
  it("says why the folder chooser did not open for Back Up…", async () => {
    const sent = renderTab({
      "dialog.open": () => {
        throw "the file chooser portal is gone";
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Back Up…" }));
    await screen.findByText("Could not open the chooser: the file chooser portal is gone");
    expect(sent.filter((s) => s.cmd === "dialog.open")).toHaveLength(1);
    expect(sent.some((s) => s.cmd === "catalog_backup")).toBe(false);
  });

  it("lists an unfinished backup on the drive and deletes it", async () => {
    let backups = [
      { name: "Tarnsvale-Backup-20261201-100000", dir: "/media/field/Backups/Tarnsvale-Backup-20261201-100000", complete: true, label: "Backup" },
      { name: "Tarnsvale-Backup-20261202-100000", dir: "/media/field/Backups/Tarnsvale-Backup-20261202-100000", complete: false, label: "Unfinished backup" },
    ];
    const sent = renderTab({
      backup_list: () => ({ dest_dir: STATUS.dest_dir, backups }),
      backup_delete_unfinished: () => {
        backups = backups.filter((b) => b.complete);
        return 3;
      },
    });
    const list = await screen.findByTestId("unfinished-backups");
    expect(list.textContent).toContain("Unfinished backup");
    expect(list.textContent).toContain("Tarnsvale-Backup-20261202-100000");
    expect(list.textContent).not.toContain("20261201");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByTestId("unfinished-backups")).toBeNull());
    expect(sent.find((s) => s.cmd === "backup_delete_unfinished")?.args).toEqual({ backupDir: "/media/field/Backups/Tarnsvale-Backup-20261202-100000" });
  });

  it("sizes step by 1024 with the tab's decimals", () => {
    expect([512, 1536, 5 * 2 ** 20 + 2 ** 19, 3 * 2 ** 30].map(tabSize)).toEqual(["512 B", "2 KB", "5.5 MB", "3.00 GB"]);
  });
});
