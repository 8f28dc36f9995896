import { describe, expect, it } from "vitest";
import { planOpen, queuePendingOpen, onPendingOpen, takePendingOpen } from "../src/frame/pendingOpen";

describe("paths handed to the program to open", () => {
  it.each([
    ["one photo", [{ path: "/p/a/1.jpg", is_dir: false }], { folders: ["/p/a"], reveal: ["/p/a/1.jpg"] }],
    ["a folder", [{ path: "/p/b", is_dir: true }], { folders: ["/p/b"], reveal: null }],
    [
      "photos of two folders and a folder: the first photos' folder leads, only its photos are picked",
      [
        { path: "/p/b", is_dir: true },
        { path: "/p/a/1.jpg", is_dir: false },
        { path: "/p/c/9.jpg", is_dir: false },
        { path: "/p/a/2.jpg", is_dir: false },
      ],
      { folders: ["/p/a", "/p/b", "/p/c"], reveal: ["/p/a/1.jpg", "/p/a/2.jpg"] },
    ],
    ["a photo at the root", [{ path: "/x.jpg", is_dir: false }], { folders: ["/"], reveal: ["/x.jpg"] }],
  ])("%s", (_label, entries, plan) => {
    expect(planOpen(entries)).toEqual(plan);
  });

  it("keeps entries that arrive before Browse mounts, and tells a mounted Browse of later ones", () => {
    queuePendingOpen([{ path: "/p/a", is_dir: true }]);
    let told = 0;
    const stop = onPendingOpen(() => told++);
    queuePendingOpen([{ path: "/p/b", is_dir: true }]);
    stop();
    queuePendingOpen([]);
    expect(told).toBe(1);
    expect(takePendingOpen().map((e) => e.path)).toEqual(["/p/a", "/p/b"]);
    expect(takePendingOpen()).toEqual([]);
  });
});
