import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { scriptedBrowseDeps } from "./browseDeps";
import { NavigatorRail } from "../src/screens/browse/NavigatorRail";
import type { FolderEntry } from "../src/host/contract";

function fakeDeps(tree: Record<string, FolderEntry[]>, settings: Record<string, string> = {}) {
  const stored = new Map(Object.entries(settings));
  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    switch (cmd) {
      case "browse_home_dir":
        return "/home/u";
      case "browse_list_mounts":
        return [{ name: "CARD", path: "/media/u/CARD", total_bytes: null, is_camera: true }];
      case "browse_list_directory":
        return tree[args.path as string] ?? [];
      case "settings_get":
        return stored.get(args.key as string) ?? null;
      case "settings_set":
        stored.set(args.key as string, args.value as string);
        return null;
      case "jobs_list":
        return [];
      default:
        return null;
    }
  };
  const { deps, calls, emit } = scriptedBrowseDeps(answer);
  return { deps, calls, stored, emit, tree };
}

const entry = (path: string, has_children = false): FolderEntry => ({ path, name: path.slice(path.lastIndexOf("/") + 1), has_children });

afterEach(cleanup);

describe("navigator rail", () => {
  it("a home folder without visible subfolders shows (no subfolders)", async () => {
    const be = fakeDeps({ "/home/u": [] });
    render(<NavigatorRail deps={be.deps} current={null} onOpen={() => {}} />);
    await screen.findByText("(no subfolders)");
    // With nothing stored the home folder is the expanded set, and it is stored.
    expect(be.stored.get("browse_nav_expanded_paths")).toBe('["/home/u"]');
  });

  it("hides the default home folders until Show, and opens a folder on a click", async () => {
    const be = fakeDeps({ "/home/u": [entry("/home/u/Music"), entry("/home/u/Pictures", true), entry("/home/u/videos")] });
    const opened: string[] = [];
    render(<NavigatorRail deps={be.deps} current={null} onOpen={(p) => opened.push(p)} />);
    await screen.findByText("Pictures");
    expect(screen.queryByText("Music")).toBeNull();
    expect(screen.getByText("2 hidden ·")).toBeTruthy();
    fireEvent.click(screen.getByText("Show"));
    await screen.findByText("Music");
    fireEvent.click(screen.getByText("Pictures"));
    expect(opened).toEqual(["/home/u/Pictures"]);
  });

  it("a renamed favourite stays a favourite and stays expanded under its new path", async () => {
    const be = fakeDeps(
      { "/home/u": [], "/p/old": [entry("/p/old/day1")], "/p/new": [entry("/p/new/day1")] },
      { browse_favorites: '["/p/old"]', browse_nav_fav_expanded_paths: '["/p/old"]' },
    );
    render(<NavigatorRail deps={be.deps} current={null} onOpen={() => {}} />);
    await screen.findByText("day1");
    act(() => void window.dispatchEvent(new CustomEvent("tvl:folder-followed", { detail: { from: "/p/old", to: "/p/new" } })));
    await waitFor(() => expect(be.stored.get("browse_favorites")).toBe('["/p/new"]'));
    expect(be.stored.get("browse_nav_fav_expanded_paths")).toBe('["/p/new"]');
    await screen.findByText("new");
    await waitFor(() => expect(be.calls.some((c) => c.cmd === "browse_list_directory" && c.args.path === "/p/new")).toBe(true));
  });

  it("re-lists an expanded folder quietly when the watcher reports it changed", async () => {
    const be = fakeDeps({ "/home/u": [entry("/home/u/Pictures")] });
    render(<NavigatorRail deps={be.deps} current={null} onOpen={() => {}} />);
    await screen.findByText("Pictures");
    expect(be.calls.some((c) => c.cmd === "dir_watch_subscribe" && c.args.path === "/home/u")).toBe(true);
    be.tree["/home/u"] = [entry("/home/u/Pictures"), entry("/home/u/Shoots")];
    be.emit("dir-changed", { path: "/home/u" });
    await screen.findByText("Shoots");
  });

  it("shows a folder made between the first listing and the watch once the watch is in place", async () => {
    const be = fakeDeps({ "/home/u": [entry("/home/u/Pictures")] });
    const invoke = be.deps.invoke as unknown as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
    const deps = {
      ...be.deps,
      // The folder is made just after the first listing is answered; no change event follows.
      invoke: (async (cmd: string, args: Record<string, unknown>) => {
        const answer = await invoke(cmd, args);
        if (cmd === "browse_list_directory") be.tree["/home/u"] = [entry("/home/u/Pictures"), entry("/home/u/Shoots")];
        return answer;
      }) as unknown as typeof be.deps.invoke,
    };
    render(<NavigatorRail deps={deps} current={null} onOpen={() => {}} />);
    await screen.findByText("Shoots");
  });
});
