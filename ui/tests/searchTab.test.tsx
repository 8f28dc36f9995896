import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import { BrowseScreenView } from "../src/screens/browse/BrowseScreen";
import { headerText, indexQuery, resultFile, rootLine, statusLine } from "../src/screens/browse/search";
import { scriptedBrowseDeps } from "./browseDeps";
import type { IndexedPhoto, SearchPage } from "../src/host/contract";

const empty = { name: "", folder: "", dateFrom: "", dateTo: "" };

describe("the query a search tab sends", () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedTz;
  });

  it("bounds picked days in UTC whatever the machine's zone, as capture times are stored", () => {
    for (const tz of ["UTC", "America/New_York", "Asia/Tokyo"]) {
      process.env.TZ = tz;
      expect(indexQuery({ ...empty, dateFrom: "2024-05-06", dateTo: "2024-05-06" }), tz).toEqual({
        anywhere: null,
        folder: null,
        date_from: 1714953600,
        date_to: 1715039999,
      });
    }
  });

  it("sends trimmed texts, and nothing at all when nothing narrows", () => {
    expect(indexQuery(empty)).toBeNull();
    expect(indexQuery({ ...empty, name: "   " })).toBeNull();
    expect(indexQuery({ ...empty, name: " Jane ", folder: " /p " })).toEqual({ anywhere: "Jane", folder: "/p", date_from: null, date_to: null });
  });
});

const photo = (file_path: string): IndexedPhoto => ({
    file_path,
    file_name: "",
    mtime: 7,
    file_size: 9,
    capture_at: null,
    persons: null,
    keywords: null,
    title: null,
    headline: null,
  description: null,
});

describe("search results in the grid", () => {
  it.each([
    ["/p/a.JPG", "a.JPG", "jpg", "direct"],
    ["/p/b.CR2", "b.CR2", "cr2", "raw"],
    ["/p/noext", "noext", "/p/noext", "direct"],
  ])("%s", (path, name, extension, kind) => {
    expect(resultFile(photo(path))).toMatchObject({ file_path: path, file_name: name, extension, kind, modified_at: 7, file_size: 9, protected: false });
  });

  it("captions the band and the status line", () => {
    expect(headerText({ ...empty, name: " Ann " }, 3, false)).toBe("Search results: Ann (3) — click to edit filters");
    expect(headerText(empty, 0, true)).toBe("New search — type a name in the sidebar");
    expect(statusLine({ roots: [], total_photos: 0, photos: 0 })).toBe("No photos indexed yet.");
    expect(statusLine({ roots: [], total_photos: 1, photos: 1 })).toBe("1 photo indexed");
    // A RAW+JPEG pair is one photo of two files.
    expect(statusLine({ roots: [], total_photos: 95, photos: 92 })).toBe("92 photos indexed (95 files)");
    expect(rootLine({ root_path: "/p/saved", last_indexed_at: "t", photo_count: 5, photos: 4 })).toEqual({ text: "/p/saved (4)", title: "4 photos, 5 files, last indexed t" });
    expect(rootLine({ root_path: "/p/saved", last_indexed_at: "t", photo_count: 1, photos: 1 }).title).toBe("1 photo, last indexed t");
  });
});

// The browse screen opened on a new search tab; `search` answers search_index_page, the index holds `indexed` photos.
async function openSearchTab(search: (cmd: string, args: Record<string, unknown>) => Promise<SearchPage>, indexed: number) {
  const { deps, calls } = scriptedBrowseDeps((cmd, args) => {
    if (cmd === "search_index_page") return search(cmd, args);
    if (cmd === "index_status") return { roots: [], total_photos: indexed, photos: indexed };
    return cmd === "settings_get" || cmd === "browse_thumbnail" ? null : [];
  });
  localStorage.setItem("tvl-local.browse.createSearchTabOnMount", "1");
  render(
    <ToastProvider>
      <BrowseScreenView deps={deps} />
    </ToastProvider>,
  );
  await act(() => vi.advanceTimersByTimeAsync(10));
  return calls;
}

describe("the search panel", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("sends one search per pause in typing and keeps only the newest answer", async () => {
    const pending: ((v: SearchPage) => void)[] = [];
    const calls = await openSearchTab(() => new Promise((resolve) => pending.push(resolve)), 2);
    const name = screen.getByPlaceholderText("Type a name…");
    fireEvent.change(name, { target: { value: "An" } });
    await act(() => vi.advanceTimersByTimeAsync(100));
    fireEvent.change(name, { target: { value: "Ann" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    fireEvent.change(name, { target: { value: "Anna" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    const searches = calls.filter((c) => c.cmd === "search_index_page").map((c) => (c.args.query as { anywhere: string }).anywhere);
    expect(searches).toEqual(["Ann", "Anna"]);

    // The newer answer first, then the older one: the older is ignored.
    await act(async () => {
      pending[1]({ rows: [{ ...photo("/p/anna.jpg"), persons: "Anna" }], total: 1, total_capped: false, next: null });
      await vi.advanceTimersByTimeAsync(10);
      pending[0]({ rows: [{ ...photo("/p/ann.jpg"), persons: "Ann" }], total: 1, total_capped: false, next: null });
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(screen.getByTestId("search-header").textContent).toBe("Search results: Anna (1)");
    expect(screen.getAllByTestId("tile").map((t) => t.getAttribute("data-path"))).toEqual(["/p/anna.jpg"]);
    expect(screen.getByTestId("index-status").textContent).toBe("2 photos indexed");
  });

  it("loads the next page after the last one shown, counts every hit, and drops a page the query has moved on from", async () => {
    const pending: { args: Record<string, unknown>; resolve: (v: SearchPage) => void }[] = [];
    await openSearchTab((_cmd, args) => new Promise((resolve) => pending.push({ args, resolve })), 5);
    fireEvent.change(screen.getByPlaceholderText("Type a name…"), { target: { value: "Ann" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(pending.map((p) => p.args)).toEqual([{ query: { anywhere: "Ann", folder: null, date_from: null, date_to: null }, after: null, pageSize: 200 }]);
    const cursor = { at: 50, file_path: "/p/b.jpg" };
    await act(async () => {
      pending[0].resolve({ rows: [photo("/p/a.jpg"), photo("/p/b.jpg")], total: 5, total_capped: true, next: cursor });
      await vi.advanceTimersByTimeAsync(10);
    });
    // A count the back end stopped early is a lower bound.
    expect(screen.getByTestId("search-header").textContent).toBe("Search results: Ann (5+)");
    expect(screen.getByTestId("search-more").textContent).toContain("Showing 2 of 5+");

    fireEvent.click(screen.getByRole("button", { name: "Show more" }));
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(pending[1].args).toMatchObject({ after: cursor, pageSize: 200 });
    await act(async () => {
      // A photo met again on the next page is shown once.
      pending[1].resolve({ rows: [photo("/p/b.jpg"), photo("/p/c.jpg"), photo("/p/d.jpg")], total: 5, total_capped: false, next: { at: 20, file_path: "/p/d.jpg" } });
      await vi.advanceTimersByTimeAsync(10);
    });
    const shown = () => screen.getAllByTestId("tile").map((t) => t.getAttribute("data-path")).sort();
    expect(shown()).toEqual(["/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"]);

    // The query changes while a further page is on its way: that page is not added.
    fireEvent.click(screen.getByRole("button", { name: "Show more" }));
    fireEvent.change(screen.getByPlaceholderText("Type a name…"), { target: { value: "Bo" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    await act(async () => {
      pending[3].resolve({ rows: [photo("/p/bo.jpg")], total: 1, total_capped: false, next: null });
      await vi.advanceTimersByTimeAsync(10);
      pending[2].resolve({ rows: [photo("/p/e.jpg")], total: 5, total_capped: false, next: null });
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(shown()).toEqual(["/p/bo.jpg"]);
    expect(screen.getByTestId("search-header").textContent).toBe("Search results: Bo (1)");
    expect(screen.queryByTestId("search-more")).toBeNull();
  });
});
