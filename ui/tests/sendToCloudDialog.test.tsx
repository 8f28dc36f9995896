// The Send to Cloud dialog in jsdom against a scripted back end: a Public
// gallery whose visibility update fails stays chosen and is told Private;
// choosing a gallery sets the new gallery's folder until one is picked; an
// account switched inside the dialog is switched back on closing; a stopped
// send ends in the dialog with its summary and "Send the other".
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { TasksProvider } from "../src/frame/tasks";
import { ToastProvider } from "../src/frame/toast";
import { ToastStack } from "../src/frame/ToastStack";
import { setBridgeForTests } from "../src/host/bridge";
import { SendToCloudDialog } from "../src/screens/cloud/SendToCloudDialog";
import { backEnd, type Handler, type Sent } from "./scriptedBackEnd";

const me = { user_id: "u-1", client_id: "c-1", email: "pat@example.org", display_name: null, role: "client_admin", client_name: "Harbor Photo", can_upload: true, can_manage_galleries: null, can_download_originals: null };
const g = (gallery_id: string, gallery_title: string, folder_id: string | null) => ({ gallery_id, gallery_title, folder_id, event_date: null, status: null, visibility: "private", downloads_enabled: null, photo_count: 0, athlete_count: null, cover_url: null, created_at: null, photographer_id: null });
const set = { both: ["/s/a.jpg", "/s/b.jpg"], jpeg: ["/s/a.jpg", "/s/b.jpg"], raw: ["/s/a.jpg", "/s/b.jpg"] };
const photoOf = (path: string) => ({ file_path: path, file_name: path.slice(3), extension: "jpg", capture_at: null, capture_subsec_ms: null, modified_at: null });

let sent: Sent[];
function open(handlers: Record<string, Handler> = {}) {
  sent = backEnd({
    cloud_get_status: () => ({ signed_in: true, email: "pat@example.org" }),
    cloud_me: () => me,
    cloud_list_accounts: () => ({ accounts: [{ client_id: "c-1", client_name: "Harbor Photo" }, { client_id: "c-2", client_name: "Ridge League" }], active_client_id: "c-1" }),
    cloud_list_galleries: () => [g("g-1", "Finals", "f-1")],
    cloud_list_folders: () => ({ folders: [{ folder_id: "f-1", folder_name: "Club", parent_folder_id: null, sort_order: 0 }, { folder_id: "f-2", folder_name: "Other", parent_folder_id: null, sort_order: 1 }], manageable_folder_ids: null }),
    cloud_select_account: ({ clientId }) => ({ ...me, client_id: clientId }),
    ...handlers,
  });
  const onClose = vi.fn();
  render(
    <ToastProvider>
      <TasksProvider>
        <SendToCloudDialog set={set} defaultKind="both" photoOf={photoOf} onClose={onClose} />
        <ToastStack />
      </TasksProvider>
    </ToastProvider>,
  );
  return onClose;
}
const calls = (cmd: string) => sent.filter((s) => s.cmd === cmd).map((s) => s.args);

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("Send to Cloud dialog", () => {
  it("keeps a created gallery chosen when making it Public fails, in the folder of the gallery chosen before", async () => {
    open({
      cloud_create_gallery: ({ input }) => g("g-9", (input as { title: string }).title, (input as { folder_id: string | null }).folder_id),
      cloud_update_gallery: () => {
        throw "Forbidden";
      },
    });
    const dialog = await screen.findByRole("dialog", { name: "Send 2 photos to Cloud" });
    fireEvent.click(await within(dialog).findByRole("radio", { name: /Finals/ }));
    fireEvent.change(within(dialog).getByLabelText("Or create a new gallery"), { target: { value: "  Semis  " } });
    fireEvent.click(within(dialog).getByLabelText("Public"));
    expect(within(within(dialog).getByRole("radiogroup", { name: "Create inside" })).getByRole("radio", { name: "Club" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    await screen.findByText(`Created "Semis" but couldn't make it public — it's Private. Change it in the Cloud view. (Forbidden)`);
    expect(calls("cloud_create_gallery")).toEqual([{ input: { title: "Semis", folder_id: "f-1" } }]);
    expect(calls("cloud_update_gallery")).toEqual([{ galleryId: "g-9", input: { visibility: "public" } }]);
    await waitFor(() => expect(within(dialog).getByRole("radio", { name: /Semis/ }).getAttribute("aria-checked")).toBe("true"));
  });

  it("switches back to the account it opened with when it closes", async () => {
    const onClose = open();
    const dialog = await screen.findByRole("dialog", { name: "Send 2 photos to Cloud" });
    fireEvent.change(await within(dialog).findByLabelText("Cloud account"), { target: { value: "c-2" } });
    await within(dialog).findByText("Switches back when this dialog closes.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalled();
    await waitFor(() => expect(calls("cloud_select_account")).toEqual([{ clientId: "c-2" }, { clientId: "c-1" }]));
  });

  it("ends a stopped send in the dialog with its summary and offers the rest again", async () => {
    const onClose = open({ cloud_upload_files: () => ({ uploaded: 1, photos_added: 1, failed: [], already_there: 0, unsaved: 0, unsaved_error: null, stopped: true }) });
    const dialog = await screen.findByRole("dialog", { name: "Send 2 photos to Cloud" });
    fireEvent.click(await within(dialog).findByRole("radio", { name: /Finals/ }));
    fireEvent.click(within(dialog).getByLabelText("Run Vorlink on these photos"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Send 2 →" }));
    const ended = await screen.findByRole("dialog", { name: "Send stopped" });
    within(ended).getByText("1 of 2 photos is in “Finals”.");
    within(ended).getByText("1 photo wasn't sent.");
    const [args] = calls("cloud_upload_files");
    expect(args).toMatchObject({ galleryId: "g-1", paths: set.both, skipProcessing: false, applyEdits: true });
    expect(typeof args.runId).toBe("string");
    fireEvent.click(within(ended).getByRole("button", { name: "Send the other photo →" }));
    await waitFor(() => expect(calls("cloud_upload_files")).toHaveLength(2));
    expect(onClose).not.toHaveBeenCalled();
  });
});
