// Screens that read through the data hook, against a scripted back end whose
// answers the test releases: an answer to a question the screen asked before
// (another folder) never shows once it asks the next, even when it comes
// last, and one that lands after the screen closed reaches nothing. The
// report's Refresh races a change of organization the same way.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import { setBridgeForTests } from "../src/host/bridge";
import { clearCommandCache } from "../src/host/useCommand";
import { CatalogFolderDialog, FolderChooser } from "../src/screens/catalog/FolderDialogs";
import ReportsScreen from "../src/screens/reports/ReportsScreen";
import { backEnd, type Handler } from "./scriptedBackEnd";

const estimate = (groups: number) => ({
  files_seen: groups,
  groups,
  sampled: 1,
  avg_preview_bytes: 1000,
  avg_thumb_bytes: 100,
  est_total_bytes: 0,
  preview_dim: 2048,
  preview_quality: 80,
});

type Case = {
  name: string;
  // The command whose answers the test holds back, by the folder asked.
  held: string;
  // The answer for a folder.
  answer: (root: string) => unknown;
  others: Record<string, Handler>;
  view: (root: string | null) => ReactElement;
  // Text that shows only once the answer for this folder is in.
  shows: (root: string) => RegExp;
};

const folder = (root: string | null) => (root === null ? null : { root, label: root.slice(1) });

const CASES: Case[] = [
  {
    name: "the catalog dialog's space estimate",
    held: "catalog_estimate_previews",
    answer: (root) => estimate(root === "/a" ? 111 : 222),
    others: { settings_get: () => null, catalog_preview_stats: () => ({ total: 0, matching: 0 }) },
    view: (root) => <CatalogFolderDialog folder={folder(root)} busy={false} onClose={() => {}} onStart={() => {}} onChooseSubfolders={() => {}} />,
    shows: (root) => new RegExp(`for ${root === "/a" ? 111 : 222} photos`),
  },
  {
    name: "the subfolder chooser's scan",
    held: "catalog_scan_dirs",
    answer: (root) => [{ rel_path: `${root.slice(1)}-games`, name: `${root.slice(1)}-games`, depth: 1 }],
    others: {},
    view: (root) => <FolderChooser folder={folder(root)} onClose={() => {}} onAdd={() => {}} />,
    shows: (root) => new RegExp(`^${root.slice(1)}-games$`),
  },
];

// Answers of the held command, released by the test per folder.
function holdBack(c: Case) {
  const release: Record<string, () => void> = {};
  const sent = backEnd({
    ...c.others,
    [c.held]: (args) => new Promise((resolve) => (release[String(args.root)] = () => resolve(c.answer(String(args.root))))),
  });
  return { release, sent };
}

const inToasts = (view: ReactElement) => <ToastProvider>{view}</ToastProvider>;

afterEach(() => {
  cleanup();
  clearCommandCache();
  setBridgeForTests(null);
});

describe.each(CASES)("$name", (c) => {
  it("shows the folder asked last, though the one before answers after it", async () => {
    const { release } = holdBack(c);
    const { rerender } = render(inToasts(c.view("/a")));
    await waitFor(() => expect(release["/a"]).toBeDefined());
    rerender(inToasts(c.view("/b")));
    await waitFor(() => expect(release["/b"]).toBeDefined());
    await act(async () => release["/b"]());
    await screen.findByText(c.shows("/b"));
    await act(async () => release["/a"]());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.queryByText(c.shows("/a"))).toBeNull();
    expect(screen.getByText(c.shows("/b"))).toBeTruthy();
  });

  it("shows nothing of the folder before while the next one is read", async () => {
    const { release } = holdBack(c);
    const { rerender } = render(inToasts(c.view("/a")));
    await waitFor(() => expect(release["/a"]).toBeDefined());
    await act(async () => release["/a"]());
    await screen.findByText(c.shows("/a"));
    rerender(inToasts(c.view("/b")));
    await waitFor(() => expect(release["/b"]).toBeDefined());
    expect(screen.queryByText(c.shows("/a"))).toBeNull();
  });

  it("an answer that lands after the dialog closed reaches nothing", async () => {
    const { release } = holdBack(c);
    const { unmount } = render(inToasts(c.view("/a")));
    await waitFor(() => expect(release["/a"]).toBeDefined());
    unmount();
    await act(async () => release["/a"]());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(document.body.textContent).toBe("");
  });
});

describe("the photos-per-person report", () => {
  const org = (id: number, name: string) => ({ id, name, org_type: null, notes: null, stamp_templates: null, created_at: "", updated_at: "", cloud_client_id: null });
  const row = (name: string) => ({ subject_id: 1, external_id: "P1", display_name: name, team_or_group: null, jersey_number: null, is_staff: false, photo_count: 3, job_count: 1, last_seen: null });

  it("a Refresh that answers after another organization was chosen is dropped", async () => {
    localStorage.setItem("tvl-local.selected-org-id", "1");
    const held: (() => void)[] = [];
    let reads = 0;
    backEnd({
      organizations_list: () => [org(1, "Owls"), org(2, "Hawks")],
      reports_photos_per_subject: (a) => {
        const answer = [row(a.organizationId === 1 ? `Owl read ${++reads}` : "Hawk")];
        // The first read of each answers at once; the Owls' Refresh waits.
        if (a.organizationId === 1 && reads > 1) return new Promise((resolve) => held.push(() => resolve(answer)));
        return answer;
      },
    });
    render(
      <ToastProvider>
        <MemoryRouter>
          <ReportsScreen />
        </MemoryRouter>
      </ToastProvider>,
    );
    await screen.findByText("Owl read 1");
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(held).toHaveLength(1));
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "2" } });
    await screen.findByText("Hawk");
    await act(async () => held[0]());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.queryByText("Owl read 2")).toBeNull();
    expect(screen.getByText("Hawk")).toBeTruthy();
    localStorage.clear();
  });
});
