import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import { BrowseScreenView } from "../src/screens/browse/BrowseScreen";
import type { BrowseDeps } from "../src/screens/browse/deps";
import { listedFile as file, scriptedBrowseDeps } from "./browseDeps";
import { browseSlots } from "../src/screens/browse/slots";
import type { RatingRow, ScannedFile } from "../src/host/contract";

// A back end held in memory: folder listings, ratings, and events sent on demand.
function fakeBackEnd(folders: Record<string, ScannedFile[]>) {
  const ratings = new Map<string, RatingRow>();
  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    switch (cmd) {
      case "browse_list_photos":
        return folders[args.folder as string] ?? [];
      case "browse_thumbnail":
        // A RAW named "nopreview" holds nothing the back end can draw.
        if ((args.filePath as string).includes("nopreview")) throw new Error(`no embedded preview in ${args.filePath as string} that ExifTool can extract and decode, and no system renderer to fall back on`);
        return args.filePath;
      case "ratings_get_batch":
      case "ratings_import_from_xmp":
        return (args.paths as string[]).flatMap((p) => (ratings.has(p) ? [ratings.get(p)!] : []));
      case "ratings_set_rating_batch":
        for (const p of args.paths as string[]) ratings.set(p, { file_path: p, rating: args.rating as number, color_label: ratings.get(p)?.color_label ?? null });
        return null;
      case "ratings_set_color_batch":
        for (const p of args.paths as string[]) ratings.set(p, { file_path: p, rating: ratings.get(p)?.rating ?? 0, color_label: args.colorLabel as string | null });
        return null;
      case "browse_home_dir":
        return "/home/u";
      case "browse_list_mounts":
      case "browse_list_directory":
      case "photo_dimensions_batch":
      case "jobs_list":
        return [];
      case "browse_fit_preview":
      case "settings_get":
        return null;
      default:
        return null;
    }
  };
  const { deps, calls, emit } = scriptedBrowseDeps(answer);
  return { deps, calls, ratings, emit, folders };
}

function show(deps: BrowseDeps) {
  return render(
    <ToastProvider>
      <BrowseScreenView deps={deps} />
    </ToastProvider>,
  );
}

const tileNames = () => screen.queryAllByTestId("tile").map((t) => t.getAttribute("data-path"));
const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => act(() => void fireEvent.keyDown(window, { key: k, ...extra }));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tvl-local.browse.tabs", JSON.stringify([{ id: "t1", kind: "folder", folder: "/s" }, { id: "t2", kind: "folder", folder: "/t" }]));
  localStorage.setItem("tvl-local.browse.activeTab", "t1");
  localStorage.setItem("tvl-local.browse.sortKey", "name");
});

afterEach(() => {
  cleanup();
  browseSlots.rotate = null;
});

describe("browse screen", () => {
  it("a RAW without a preview shows its type and a note on its tile at once", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/nopreview.CR2"), file("/s/b.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toEqual(["/s/b.jpg", "/s/nopreview.CR2"]));
    const [jpeg, raw] = screen.getAllByTestId("tile");
    await waitFor(() => expect(within(raw).getByTestId("tile-no-preview").textContent).toBe("No preview in this file"));
    expect(within(raw).getByText("CR2")).toBeTruthy();
    expect(within(jpeg).queryByTestId("tile-no-preview")).toBeNull();
    // Asked once: a file without a preview is not asked again and again.
    expect(be.calls.filter((c) => c.cmd === "browse_thumbnail" && c.args.filePath === "/s/nopreview.CR2")).toHaveLength(1);
  });

  it("shows A.CR2 with a.jpg as one RAW+JPG tile and lists with a walk scan id", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/A.CR2"), file("/s/a.jpg"), file("/s/b.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg", "/s/b.jpg"]));
    expect(within(screen.getAllByTestId("tile")[0]).getByTestId("badge").textContent).toBe("RAW+JPG");
    const list = be.calls.find((c) => c.cmd === "browse_list_photos")!;
    expect(list.args).toMatchObject({ folder: "/s", recursive: false });
    expect(String(list.args.scanId)).toMatch(/^tvl-walk-/);
    expect(screen.getByTestId("browse-footer").textContent).toContain("Selected 0 of 2");
  });

  it("lists the folder again without a scan id when the watcher reports a change", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/a.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg"]));
    // The watch starts once the listing has landed, which may be a render after the tiles,
    // and one quiet re-list follows once it is in place.
    const lists = () => be.calls.filter((c) => c.cmd === "browse_list_photos");
    await waitFor(() => expect(lists()).toHaveLength(2));
    be.folders["/s"] = [file("/s/a.jpg"), file("/s/dropped.jpg")];
    be.emit("dir-changed", { path: "/other" });
    be.emit("dir-changed", { path: "/s/" });
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg", "/s/dropped.jpg"]));
    const quiet = lists().slice(1);
    expect(quiet).toHaveLength(2);
    for (const c of quiet) expect(c.args.scanId).toBeUndefined();
  });

  it("lists a file that came between the listing and the watch once the watch is in place", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/a.jpg")] });
    // The file lands after the first listing was answered, before any change event could be sent.
    const invoke = be.deps.invoke as unknown as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
    const deps = {
      ...be.deps,
      invoke: (async (cmd: string, args: Record<string, unknown>) => {
        const answer = await invoke(cmd, args);
        if (cmd === "browse_list_photos") be.folders["/s"] = [file("/s/a.jpg"), file("/s/early.jpg")];
        return answer;
      }) as unknown as BrowseDeps["invoke"],
    };
    show(deps);
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg", "/s/early.jpg"]));
  });

  it("counts the tabs more than half out of view in a button that lists them all", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/a.jpg")], "/t": [file("/t/x.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg"]));
    expect(screen.queryByText(/^\+\d+ ▾$/)).toBeNull();
    // A strip 150 pixels wide showing tab s whole and a third of tab t.
    const spans: Record<string, [number, number]> = { t1: [0, 100], t2: [100, 200] };
    const strip = screen.getByTestId("tab-strip");
    const box = (left: number, right: number) => ({ left, right, top: 0, bottom: 20, width: right - left, height: 20, x: left, y: 0, toJSON: () => ({}) });
    strip.getBoundingClientRect = () => box(0, 130);
    for (const t of screen.getAllByTestId("browse-tab")) t.getBoundingClientRect = () => box(...spans[t.getAttribute("data-tab-id")!]);
    fireEvent.scroll(strip);
    fireEvent.click(screen.getByText("+1 ▾"));
    const list = screen.getByTestId("tab-list");
    expect(within(list).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["s", "t"]);
    fireEvent.click(within(list).getByText("t"));
    await waitFor(() => expect(tileNames()).toEqual(["/t/x.jpg"]));
    expect(screen.queryByTestId("tab-list")).toBeNull();
    // Scrolled so that both show: no button.
    spans.t2 = [70, 130];
    fireEvent.scroll(strip);
    expect(screen.queryByText(/^\+\d+ ▾$/)).toBeNull();
  });

  it("returning to a folder restores its filters and selection", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/A.CR2"), file("/s/a.jpg"), file("/s/b.jpg")], "/t": [file("/t/x.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(2));
    fireEvent.click(screen.getAllByTestId("tile")[1]);
    fireEvent.change(screen.getByDisplayValue("All"), { target: { value: "raw" } });
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg"]));
    fireEvent.click(screen.getAllByTestId("browse-tab")[1]);
    await waitFor(() => expect(tileNames()).toEqual(["/t/x.jpg"]));
    fireEvent.click(screen.getAllByTestId("browse-tab")[0]);
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg"]));
    expect(screen.getByTestId("browse-footer").textContent).toContain("(2 total)");
    fireEvent.change(screen.getByDisplayValue("RAW"), { target: { value: "all" } });
    await waitFor(() => expect(screen.getAllByTestId("tile")[1].getAttribute("data-selected")).toBe("true"));
  });
});

describe("cull view", () => {
  it("Alt + arrows step through the selection to its neighbours and keep the last one reached", async () => {
    const be = fakeBackEnd({ "/s": ["a", "b", "c", "d"].map((n) => file(`/s/${n}.jpg`)) });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(4));
    fireEvent.click(screen.getAllByTestId("tile")[0]);
    fireEvent.click(screen.getAllByTestId("tile")[2], { ctrlKey: true });
    key("f");
    const view = await screen.findByTestId("cull-view");
    const at = () => `${screen.getByTestId("cull-position").textContent} ${within(view).getByText(/\.jpg$/).textContent}`;
    expect(at()).toBe("2 / 2 c.jpg");
    const steps: [Partial<KeyboardEventInit>, string][] = [
      [{ key: "ArrowRight", altKey: true }, "3 / 3 d.jpg"],
      // The end of the shown list: nothing further.
      [{ key: "ArrowRight", altKey: true }, "3 / 3 d.jpg"],
      // Back into the selection: d is no longer the tile stepped to last.
      [{ key: "ArrowLeft", altKey: true }, "2 / 2 c.jpg"],
      [{ key: "ArrowLeft", altKey: true }, "2 / 3 b.jpg"],
      [{ key: "ArrowLeft" }, "1 / 3 a.jpg"],
    ];
    for (const [k, want] of steps) {
      key(k.key!, k);
      await waitFor(() => expect(at()).toBe(want));
    }
    key("Escape");
    await waitFor(() => expect(screen.queryByTestId("cull-view")).toBeNull());
    expect(screen.getAllByTestId("tile")[0].getAttribute("data-selected")).toBe("true");
  });

  it("rates, advances, and clears the rating when the current star is clicked again", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/a.jpg"), file("/s/b.jpg"), file("/s/c.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(3));
    fireEvent.click(screen.getAllByTestId("tile")[0]);
    key("f");
    await screen.findByTestId("cull-view");
    fireEvent.click(screen.getByTestId("star-3"));
    await waitFor(() => expect(screen.getByTestId("cull-position").textContent).toBe("2 / 3"));
    expect(be.ratings.get("/s/a.jpg")?.rating).toBe(3);
    key("ArrowLeft");
    await waitFor(() => expect(screen.getByTestId("star-3").title).toBe("Rated 3 — click again to clear"));
    // The star and colour buttons are named for assistive technology, and say which one is on.
    expect(screen.getByRole("button", { name: "Rate 3 stars" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Rate 1 star" }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Rate 3 stars" }));
    await waitFor(() => expect(be.ratings.get("/s/a.jpg")?.rating).toBe(0));
    expect(screen.getByTestId("cull-position").textContent).toBe("1 / 3");
    fireEvent.click(screen.getByRole("button", { name: "Red label" }));
    await waitFor(() => expect(be.ratings.get("/s/a.jpg")?.color_label).toBe("red"));
    // A colour moves on, as a star does; back on the first photo its dot reads as on.
    await waitFor(() => expect(screen.getByTestId("cull-position").textContent).toBe("2 / 3"));
    key("ArrowLeft");
    await waitFor(() => expect(screen.getByRole("button", { name: "Red label" }).getAttribute("aria-pressed")).toBe("true"));
    key("Escape");
    await waitFor(() => expect(screen.queryByTestId("cull-view")).toBeNull());
    expect(screen.getAllByTestId("tile")[0].getAttribute("data-selected")).toBe("true");
  });

  it("Alt + arrows in the photo window step to the neighbouring tile", async () => {
    const be = fakeBackEnd({ "/s": ["a", "b", "c"].map((n) => file(`/s/${n}.jpg`)) });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(3));
    fireEvent.click(screen.getAllByTestId("tile")[1]);
    key("Enter");
    const win = await screen.findByTestId("photo-window");
    within(win).getByText("2 / 3");
    key("ArrowRight", { altKey: true });
    await waitFor(() => within(win).getByText("3 / 3"));
    within(win).getByText("c.jpg");
    key("ArrowRight", { altKey: true });
    within(win).getByText("3 / 3");
  });

  it("zooms to a rectangle drawn at Fit and pans above it", async () => {
    const be = fakeBackEnd({ "/s": [file("/s/a.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(1));
    key(" ");
    await screen.findByTestId("cull-view");
    const stage = screen.getByTestId("stage");
    stage.getBoundingClientRect = () => ({ left: 0, top: 0, width: 800, height: 600, right: 800, bottom: 600, x: 0, y: 0, toJSON: () => ({}) });
    const image = await screen.findByTestId("stage-image");
    const drag = (from: [number, number], to: [number, number]) => {
      fireEvent.pointerDown(stage, { clientX: from[0], clientY: from[1], pointerId: 1 });
      fireEvent.pointerMove(stage, { clientX: to[0], clientY: to[1], pointerId: 1 });
      fireEvent.pointerUp(stage, { clientX: to[0], clientY: to[1], pointerId: 1 });
    };
    // A click at Fit is no rectangle.
    drag([100, 100], [102, 101]);
    expect(screen.getByTestId("zoom-label").textContent).toBe("Fit");
    fireEvent.pointerDown(stage, { clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(stage, { clientX: 300, clientY: 250, pointerId: 1 });
    expect(screen.getByTestId("zoom-rect").style.width).toBe("200px");
    fireEvent.pointerUp(stage, { clientX: 300, clientY: 250, pointerId: 1 });
    expect(screen.queryByTestId("zoom-rect")).toBeNull();
    // 200 × 150 of an 800 × 600 stage: four times, its centre (200, 175) moved to (400, 300).
    expect(screen.getByTestId("zoom-label").textContent).toBe("400%");
    expect(image.style.transform).toBe("translate(800px, 500px) scale(4)");
    // Above Fit a drag pans.
    drag([300, 300], [340, 290]);
    expect(screen.getByTestId("zoom-label").textContent).toBe("400%");
    expect(image.style.transform).toBe("translate(840px, 490px) scale(4)");
  });

  it("returns a zoomed photo to Fit before turning it", async () => {
    const turned: { paths: string[]; dir: string }[] = [];
    browseSlots.rotate = async (paths, dir) => void turned.push({ paths, dir });
    const be = fakeBackEnd({ "/s": [file("/s/a.jpg")] });
    show(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(1));
    key(" ");
    await screen.findByTestId("cull-view");
    key("=");
    key("+");
    expect(screen.getByTestId("zoom-label").textContent).toBe("150%");
    key("]");
    expect(screen.getByTestId("zoom-label").textContent).toBe("Fit");
    expect(turned).toEqual([{ paths: ["/s/a.jpg"], dir: "right" }]);
  });
});
