// The live sent marks follow the files while a send runs: a photo renamed in
// place under its thumbnail, names swapped in one batch and a renamed folder
// take their marks along; trashed files, a trashed folder and drives that
// leave or arrive lose them, so the send's late result marks nothing there.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { raise } from "../src/frame/bus";
import { ToastProvider, type ToastApi } from "../src/frame/toast";
import { followFiles } from "../src/screens/delivery/followFiles";
import { SendTracker, mergeMarks, stateOf } from "../src/screens/delivery/tracker";
import { raiseRenamed, raiseTrashed } from "../src/screens/files/fileEvents";
import { trashFiles } from "../src/screens/files/FileDialogs";
import { TileName } from "../src/screens/files/InlineRename";
import { backEnd } from "./scriptedBackEnd";

const outcome = (over: Record<string, unknown>) => ({
  total: 0,
  succeeded: 0,
  failed: [],
  renamed: 0,
  skipped: 0,
  destination_folder: "/p",
  final_paths: [],
  stamped_paths: [],
  stamp_refused: 0,
  disk_full: null,
  cancelled: false,
  cancelled_sources: [],
  ...over,
});

let stops: (() => void)[] = [];
afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  cleanup();
});

function tracking(paths: string[]): SendTracker {
  const t = new SendTracker();
  stops.push(followFiles(t));
  t.start("s", paths);
  return t;
}

const everyOk = (paths: string[]) => paths.map((source_path) => ({ source_path, ok: true }));
const marked = (t: SendTracker) => Object.fromEntries([...t.status].map(([p, m]) => [p, m.ok]));

describe("the live marks of a running send", () => {
  it("follow a photo renamed in place under its thumbnail, and stay on a file that failed to rename", async () => {
    const sent = backEnd({
      files_rename_check: () => null,
      files_rename_batch: () => outcome({ total: 2, succeeded: 1, failed: [{ source: "/p/a.nef", error: "busy" }], final_paths: ["/p/final.jpg"] }),
    });
    const t = tracking(["/p/a.jpg", "/p/a.nef", "/p/b.jpg"]);
    const a = { file_path: "/p/a.jpg", file_name: "a.jpg" };
    render(
      <ToastProvider>
        <TileName file={a} group={[a, { file_path: "/p/a.nef", file_name: "a.nef" }]} />
      </ToastProvider>,
    );
    fireEvent.doubleClick(screen.getByTestId("tile-name"));
    const field = screen.getByLabelText("New name");
    fireEvent.change(field, { target: { value: "final" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(t.carries(["/p/final.jpg"])).toBe(true));
    expect(sent.find((s) => s.cmd === "files_rename_batch")?.args).toEqual({ paths: ["/p/a.jpg", "/p/a.nef"], targetNames: ["final.jpg", "final.nef"] });
    expect(t.carries(["/p/a.jpg"])).toBe(false);
    t.finish("s", [
      { source_path: "/p/a.jpg", ok: true },
      { source_path: "/p/a.nef", ok: false },
      { source_path: "/p/b.jpg", ok: true },
    ]);
    expect(marked(t)).toEqual({ "/p/final.jpg": true, "/p/a.nef": false, "/p/b.jpg": true });
    expect(stateOf(mergeMarks([{ key: "/p/final.jpg", paths: ["/p/final.jpg"] }], null, t).get("/p/final.jpg"))).toBe("sent");
  });

  it("land on swapped names, on a renamed folder's files, and on a photo renamed twice", () => {
    const t = tracking(["/p/a.jpg", "/p/b.jpg", "/p/sub/c.jpg", "/other/d.jpg"]);
    raiseRenamed([
      ["/p/a.jpg", "/p/b.jpg"],
      ["/p/b.jpg", "/p/a.jpg"],
    ]);
    raise("tvl:folder-followed", { from: "/p/sub/", to: "/p/Game 4" });
    raiseRenamed([["/other/d.jpg", "/other/d1.jpg"]]);
    raiseRenamed([["/other/d1.jpg", "/moved/d2.jpg"]]);
    t.finish("s", [
      { source_path: "/p/a.jpg", ok: true },
      { source_path: "/p/b.jpg", ok: false },
      { source_path: "/p/sub/c.jpg", ok: true },
      { source_path: "/other/d.jpg", ok: true },
    ]);
    expect(marked(t)).toEqual({ "/p/b.jpg": true, "/p/a.jpg": false, "/p/Game 4/c.jpg": true, "/moved/d2.jpg": true });
  });

  it("move with the photos after the send finished", () => {
    const t = new SendTracker();
    stops.push(followFiles(t));
    t.start("s", ["/p/a.jpg"]);
    t.finish("s", everyOk(["/p/a.jpg"]));
    raise("tvl:folder-followed", { from: "/p", to: "/q" });
    expect(marked(t)).toEqual({ "/q/a.jpg": true });
  });

  it.each([
    ["a trashed folder", () => raiseTrashed({ folders: ["/p/sub"] }), ["/p/a.jpg", "/card/DCIM/e.jpg", "/net/f.jpg"]],
    ["an ejected card", () => raise("tvl:mounts-changed", { added: [], left: ["/card/"] }), ["/p/a.jpg", "/p/sub/c.jpg", "/net/f.jpg"]],
    ["a newly mounted share", () => raise("tvl:mounts-changed", { added: ["/net"] }), ["/p/a.jpg", "/p/sub/c.jpg", "/card/DCIM/e.jpg"]],
    ["a move that names nothing", () => raise("tvl:photos-renamed", {}), ["/p/a.jpg", "/p/sub/c.jpg", "/card/DCIM/e.jpg", "/net/f.jpg"]],
  ])("are dropped under %s, and the late result marks nothing there", (_, event, kept) => {
    const all = ["/p/a.jpg", "/p/sub/c.jpg", "/card/DCIM/e.jpg", "/net/f.jpg"];
    const t = tracking(all);
    event();
    expect(all.filter((p) => t.carries([p]))).toEqual(kept);
    t.finish("s", everyOk(all));
    expect(Object.keys(marked(t))).toEqual(kept);
  });

  it("are dropped for the files the Trash took, not for the ones it refused", async () => {
    backEnd({
      files_move_to_trash: (a) => {
        const paths = a.paths as string[];
        return { total: paths.length, succeeded: 1, failed: 1, outcomes: paths.map((p, i) => ({ source_path: p, ok: i === 0, error: i === 0 ? null : "locked" })) };
      },
    });
    const t = tracking(["/p/a.jpg", "/p/b.jpg"]);
    const toasts: string[] = [];
    const toast = { showToast: (m: string) => toasts.push(m), dismissToast: () => {} } as unknown as ToastApi;
    expect(await trashFiles(["/p/a.jpg", "/p/b.jpg"], 2, toast)).toEqual(["/p/a.jpg"]);
    expect(toasts).toEqual(["Partial — 1 trashed, 1 failed"]);
    t.finish("s", everyOk(["/p/a.jpg", "/p/b.jpg"]));
    expect(marked(t)).toEqual({ "/p/b.jpg": true });
  });
});
