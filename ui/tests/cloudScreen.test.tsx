// The Cloud screen in jsdom against a scripted back end: a member whose
// folder rights are restricted sees the actions a gallery allows, the
// typed "Delete" confirmation deletes the chosen photos, and the match
// review approves a face and tells the screen to reload.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { TasksProvider } from "../src/frame/tasks";
import { ToastProvider } from "../src/frame/toast";
import { ToastStack } from "../src/frame/ToastStack";
import { setBridgeForTests } from "../src/host/bridge";
import { CloudScreen } from "../src/screens/cloud/CloudScreen";
import { backEnd, type Handler, type Sent } from "./scriptedBackEnd";

const member = { user_id: "u-1", client_id: "c-1", email: "pat@example.org", display_name: null, role: "member", client_name: "Harbor Photo", can_upload: true, can_manage_galleries: false, can_download_originals: true };
const g = (gallery_id: string, gallery_title: string, folder_id: string | null, photo_count = 0) => ({ gallery_id, gallery_title, folder_id, event_date: null, status: null, visibility: "private", downloads_enabled: null, photo_count, athlete_count: null, cover_url: null, created_at: null, photographer_id: "u-9" });
const photo = (photo_id: string, extra: Record<string, unknown> = {}) => ({ photo_id, gallery_id: "g-2", photo_url: `galleries/g-2/${photo_id}.jpg`, display_name: `${photo_id}.jpg`, ...extra });

let sent: Sent[];
function start(handlers: Record<string, Handler> = {}) {
  localStorage.clear();
  sent = backEnd({
    cloud_get_status: () => ({ signed_in: true, email: "pat@example.org" }),
    cloud_me: () => member,
    cloud_list_accounts: () => ({ accounts: [{ client_id: "c-1", client_name: "Harbor Photo" }], active_client_id: "c-1" }),
    cloud_list_galleries: () => [g("g-1", "Top heats", null, 3), g("g-2", "Club finals", "f-1", 2)],
    cloud_list_folders: () => ({ folders: [{ folder_id: "f-1", folder_name: "Harbor club", parent_folder_id: null, sort_order: 0 }], uploadable_folder_ids: ["f-1"], managed_folder_ids: ["f-1"], manageable_folder_ids: [], folder_admin_folder_ids: [], downloadable_folder_ids: null }),
    cloud_list_photos: () => ({ photos: [photo("p-1"), photo("p-2", { pending_matches: 1 })], total: 2, named_count: null, limit: 100, offset: 0 }),
    cloud_list_matches: ({ status }) => (status === "pending" ? { matches: [pendingMatch], total: 1 } : { matches: [pendingMatch], total: 1 }),
    cloud_gallery_roster: () => [],
    ...handlers,
  });
  render(
    <ToastProvider>
      <TasksProvider>
        <CloudScreen />
        <ToastStack />
      </TasksProvider>
    </ToastProvider>,
  );
}

const pendingMatch = { match_id: "m-1", photo_id: "p-2", gallery_id: "g-2", bounding_box: { left: 0.1, top: 0.1, width: 0.2, height: 0.3 }, person_id: "per-7", similarity_score: 0.91, face_index: 0, auto_approved: false, match_method: "ai", status: "pending", person_name: "Ana Lund", person_jersey: "7" };

const calls = (cmd: string) => sent.filter((s) => s.cmd === cmd).map((s) => s.args);

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("Cloud screen", () => {
  it("keeps a failed sign-in's full reason on the form until the next try", async () => {
    const reason = "Problem reaching the sign-in server: Couldn't connect to server";
    let tries = 0;
    start({
      cloud_get_status: () => ({ signed_in: false, email: null }),
      cloud_sign_in: () => {
        tries++;
        if (tries === 1) throw reason;
        return new Promise(() => {});
      },
    });
    const form = await screen.findByRole("form", { name: "Cloud sign-in" });
    fireEvent.change(within(form).getByLabelText("Email"), { target: { value: "pat@example.org" } });
    fireEvent.change(within(form).getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.submit(form);
    expect((await within(form).findByRole("alert")).textContent).toBe(reason);
    // Long after the toast would have gone, the reason is still on the form.
    await new Promise((r) => setTimeout(r, 50));
    expect(within(form).getByRole("alert").textContent).toBe(reason);
    fireEvent.submit(form);
    await waitFor(() => expect(within(form).queryByRole("alert")).toBeNull());
  });

  // A sign-out the back end refused leaves the user signed in: the screen
  // says so and stays, rather than showing the sign-in form over a live session.
  const refuse = (): never => {
    throw "the keyring is locked";
  };
  it.each<[string, Handler, string, boolean]>([
    ["done", () => null, "Signed out of Tarnsvale Cloud", true],
    ["refused", refuse, "Couldn't sign out: the keyring is locked", false],
  ])("a sign-out that the back end %s", async (_label, answer, toast, formShown) => {
    start({ cloud_sign_out: answer });
    fireEvent.click(await screen.findByText("Sign out"));
    await screen.findByText(toast);
    expect(calls("cloud_sign_out")).toHaveLength(1);
    expect(screen.queryByRole("form", { name: "Cloud sign-in" }) !== null).toBe(formShown);
    expect(screen.queryByText("Sign out") !== null).toBe(!formShown);
  });

  it("offers upload, share and settings only where the folder rights allow", async () => {
    start();
    await screen.findByText("Harbor club");
    // The folder starts expanded; the top-level gallery sits below it.
    const tree = screen.getByTestId("gallery-tree");
    expect(within(tree).getAllByTestId("gallery-row").map((r) => r.textContent)).toEqual(["Club finals2", "Top heats3"]);
    expect(screen.queryByText("+ New gallery…")).toBeNull();

    fireEvent.click(within(tree).getByText("Top heats"));
    await screen.findByText("2 of 2 loaded");
    const actions = screen.getByTestId("gallery-actions");
    expect(within(actions).queryByText("Upload photos…")).toBeNull();
    expect(within(actions).queryByText("Share")).toBeNull();
    expect(within(actions).getByText("Download all")).toBeTruthy();

    fireEvent.click(within(tree).getByText("Club finals"));
    await waitFor(() => expect(within(screen.getByTestId("gallery-actions")).getByText("Upload photos…")).toBeTruthy());
    expect(within(screen.getByTestId("gallery-actions")).getByText("Share")).toBeTruthy();
    expect(calls("cloud_list_photos").map((a) => a.galleryId)).toEqual(["g-1", "g-2"]);
    expect(localStorage.getItem("tvl-local.cloud.lastGallery.c-1")).toBe("g-2");
  });

  it("deletes the chosen photos only after Delete is typed", async () => {
    start({ cloud_delete_photos: ({ photoIds }) => ({ deleted: (photoIds as string[]).length, failed: [] }) });
    fireEvent.click(await screen.findByText("Club finals"));
    await screen.findByText("2 of 2 loaded");
    const cards = screen.getAllByTestId("photo-card");
    fireEvent.click(cards[0]);
    fireEvent.click(cards[1], { ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Delete…" }));
    const dialog = await screen.findByRole("dialog", { name: "Confirm delete" });
    within(dialog).getByText("This permanently deletes 2 photos from Tarnsvale Cloud, including face-match data. This cannot be undone.");
    const confirm = within(dialog).getByRole("button", { name: "Delete" }) as HTMLButtonElement;
    const field = within(dialog).getByLabelText('Type "Delete" to confirm');
    for (const [typed, ok] of [["Delet", false], [" DELETE ", true]] as const) {
      fireEvent.change(field, { target: { value: typed } });
      expect(confirm.disabled).toBe(!ok);
    }
    fireEvent.click(confirm);
    await screen.findByText("Deleted 2 photos");
    expect(calls("cloud_delete_photos")).toEqual([{ galleryId: "g-2", photoIds: ["p-1", "p-2"] }]);
  });

  it("approves a pending match in the review and reloads the gallery on closing", async () => {
    start({ cloud_update_match: () => null });
    fireEvent.click(await screen.findByText("Club finals"));
    await screen.findByText("2 of 2 loaded");
    fireEvent.click(await screen.findByRole("button", { name: "Review 1" }));
    const review = await screen.findByRole("dialog", { name: "Vorlink review" });
    await within(review).findByText("Photo 1 of 1");
    expect(within(review).getByText("REVIEW")).toBeTruthy();
    expect(within(review).getByText("91%")).toBeTruthy();
    fireEvent.click(within(review).getByRole("button", { name: "Approve Ana Lund" }));
    await within(review).findByText("All reviewed");
    expect(calls("cloud_update_match")).toEqual([{ matchId: "m-1", status: "approved", personId: "per-7" }]);
    const before = calls("cloud_list_photos").length;
    fireEvent.click(within(review).getByRole("button", { name: "Done" }));
    await waitFor(() => expect(calls("cloud_list_photos").length).toBeGreaterThan(before));
  });
});
