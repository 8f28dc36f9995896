import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import { BrowseScreenView } from "../src/screens/browse/BrowseScreen";
import { headerText, indexQuery, resultFile, statusLine, type IndexedPhoto } from "../src/screens/browse/search";
import { scriptedBrowseDeps } from "./browseDeps";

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
    expect(statusLine({ roots: [], total_photos: 0 })).toBe("No photos indexed yet.");
  });
});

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
    const pending: ((v: IndexedPhoto[]) => void)[] = [];
    const { deps, calls } = scriptedBrowseDeps((cmd) => {
      if (cmd === "search_index") return new Promise((resolve) => pending.push(resolve));
      if (cmd === "index_status") return { roots: [], total_photos: 2 };
      return cmd === "settings_get" || cmd === "browse_thumbnail" ? null : [];
    });
    localStorage.setItem("tvl-local.browse.createSearchTabOnMount", "1");
    render(
      <ToastProvider>
        <BrowseScreenView deps={deps} />
      </ToastProvider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(10));
    const name = screen.getByPlaceholderText("Type a name…");
    fireEvent.change(name, { target: { value: "An" } });
    await act(() => vi.advanceTimersByTimeAsync(100));
    fireEvent.change(name, { target: { value: "Ann" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    fireEvent.change(name, { target: { value: "Anna" } });
    await act(() => vi.advanceTimersByTimeAsync(200));
    const searches = calls.filter((c) => c.cmd === "search_index").map((c) => (c.args.query as { anywhere: string }).anywhere);
    expect(searches).toEqual(["Ann", "Anna"]);

    // The newer answer first, then the older one: the older is ignored.
    await act(async () => {
      pending[1]([{ ...photo("/p/anna.jpg"), persons: "Anna" }]);
      await vi.advanceTimersByTimeAsync(10);
      pending[0]([{ ...photo("/p/ann.jpg"), persons: "Ann" }]);
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(screen.getByTestId("search-header").textContent).toBe("Search results: Anna (1)");
    expect(screen.getAllByTestId("tile").map((t) => t.getAttribute("data-path"))).toEqual(["/p/anna.jpg"]);
    expect(screen.getByTestId("index-status").textContent).toBe("2 photos indexed");
  });
});
