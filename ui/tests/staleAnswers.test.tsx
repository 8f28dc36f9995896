// Screens that read through the data hook, against a scripted back end whose
// answers the test releases: an answer to a question the screen asked before
// (another folder) never shows once it asks the next, even when it comes
// last, and one that lands after the screen closed reaches nothing.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import { setBridgeForTests } from "../src/host/bridge";
import { clearCommandCache } from "../src/host/useCommand";
import { CatalogFolderDialog, FolderChooser } from "../src/screens/catalog/FolderDialogs";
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
