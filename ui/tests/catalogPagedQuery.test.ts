// The catalog grid's loading with fake timers: the quiet spell before a
// search, stale answers dropped, pages appended and reloaded.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEBOUNCE_MS, PAGE_SIZE, PagedQuery } from "../src/screens/catalog/pagedQuery";

type Load = { filter: string; offset: number; limit: number; resolve: (rows: number[]) => void; reject: (e: unknown) => void };

function harness() {
  const loads: Load[] = [];
  const errors: unknown[] = [];
  const resets: number[] = [];
  const q = new PagedQuery<string, number>(
    (filter, offset, limit) => new Promise((resolve, reject) => loads.push({ filter, offset, limit, resolve, reject })),
    (s, reset) => {
      if (reset) resets.push(s.rows.length);
    },
    (e) => errors.push(e),
  );
  return { q, loads, errors, resets };
}

const rows = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("catalog grid loading", () => {
  it("waits for a quiet spell and loads only the last of quick changes", async () => {
    const { q, loads } = harness();
    q.setFilter("a");
    vi.advanceTimersByTime(DEBOUNCE_MS - 1);
    q.setFilter("ab");
    vi.advanceTimersByTime(DEBOUNCE_MS - 1);
    expect(loads).toHaveLength(0);
    q.setFilter("abc");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    expect(loads.map((l) => [l.filter, l.offset, l.limit])).toEqual([["abc", 0, PAGE_SIZE]]);
  });

  it("drops the answer of an earlier search that arrives after a later one", async () => {
    const { q, loads } = harness();
    q.setFilter("slow");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    q.setFilter("fast");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    loads[1].resolve([2]);
    await vi.runAllTimersAsync();
    loads[0].resolve([1, 1, 1]);
    await vi.runAllTimersAsync();
    expect(q.state.rows).toEqual([2]);
    expect(q.state.loading).toBe(false);
  });

  it("drops a stale failure too, and reports a current one", async () => {
    const { q, loads, errors } = harness();
    q.setFilter("old");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    q.setFilter("new");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    loads[0].reject("stale");
    loads[1].reject("disk I/O error");
    await vi.runAllTimersAsync();
    expect(errors).toEqual(["disk I/O error"]);
  });

  it("appends full pages, stops after a short one, and reloads every loaded page at once", async () => {
    const { q, loads } = harness();
    q.setFilter("x");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    loads[0].resolve(rows(0, PAGE_SIZE));
    await vi.runAllTimersAsync();
    expect(q.state.more).toBe(true);
    void q.next();
    void q.next(); // ignored while a page loads
    expect(loads).toHaveLength(2);
    expect(loads[1].offset).toBe(PAGE_SIZE);
    loads[1].resolve(rows(PAGE_SIZE, 5));
    await vi.runAllTimersAsync();
    expect(q.state.rows).toHaveLength(PAGE_SIZE + 5);
    expect(q.state.more).toBe(false);
    void q.next();
    expect(loads).toHaveLength(2);
    void q.reloadLoaded();
    expect([loads[2].offset, loads[2].limit]).toEqual([0, 2 * PAGE_SIZE]);
    loads[2].reject("gone");
    await vi.runAllTimersAsync();
    expect(q.state.rows).toHaveLength(PAGE_SIZE + 5);
  });

  it("a new filter replaces the rows instead of appending", async () => {
    const { q, loads, resets } = harness();
    q.setFilter("one");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    loads[0].resolve([1, 2, 3]);
    await vi.runAllTimersAsync();
    q.setFilter("two");
    vi.advanceTimersByTime(DEBOUNCE_MS);
    loads[1].resolve([9]);
    await vi.runAllTimersAsync();
    expect(q.state.rows).toEqual([9]);
    expect(resets).toEqual([3, 1]);
  });
});
