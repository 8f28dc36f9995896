// The gallery browser's photo feed under fake timers: the person search
// waits 350 ms after the last keystroke, a search erased within the wait
// loads nothing, All needs a query, a reply under an older request token
// is dropped, and the image-token refresh changes only variant tokens.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PhotoFeed, type FeedState, type PageRequest } from "../src/screens/cloud/photoFeed";
import type { CloudPhotosPage } from "../src/host/contract";

type Pending = { req: PageRequest; resolve: (p: CloudPhotosPage) => void; reject: (e: unknown) => void };

function harness(now = () => 0) {
  const asked: Pending[] = [];
  const errors: string[] = [];
  let state: FeedState | null = null;
  const feed = new PhotoFeed(
    (req) => new Promise<CloudPhotosPage>((resolve, reject) => asked.push({ req, resolve, reject })),
    (s) => (state = s),
    (m) => errors.push(m),
    now,
  );
  return { feed, asked, errors, state: () => state as FeedState };
}

const page = (ids: string[], total: number, token: string | null = null): CloudPhotosPage => ({ photos: ids.map((photo_id) => ({ photo_id, variant_token: token })), total, named_count: null, limit: 100, offset: 0 });
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("person search", () => {
  it("loads once, 350 ms after the last keystroke", async () => {
    const h = harness();
    h.feed.open("g-1");
    h.asked[0].resolve(page(["a", "b"], 2));
    await settle();
    h.feed.search("A", false);
    await vi.advanceTimersByTimeAsync(300);
    h.feed.search("An", false);
    await vi.advanceTimersByTimeAsync(300);
    h.feed.search("Ana ", false);
    await vi.advanceTimersByTimeAsync(349);
    expect(h.asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.asked.map((p) => p.req)).toEqual([
      { galleryId: "g-1", offset: 0, query: "", all: false },
      { galleryId: "g-1", offset: 0, query: "Ana", all: false },
    ]);
    // The grid empties at once and shows the search when it answers.
    expect(h.state().photos).toEqual([]);
    h.asked[1].resolve(page(["b"], 1));
    await settle();
    expect(h.state()).toMatchObject({ query: "Ana", total: 1, loading: false });
  });

  it("loads nothing when the search is erased within the wait, or All is chosen without a query", async () => {
    const h = harness();
    h.feed.open("g-1");
    h.asked[0].resolve(page(["a"], 1));
    await settle();
    h.feed.search("Bo", false);
    await vi.advanceTimersByTimeAsync(200);
    h.feed.search("", false);
    h.feed.search("   ", true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.asked).toHaveLength(1);
    h.feed.search("Bo", true);
    await vi.advanceTimersByTimeAsync(350);
    expect(h.asked[1].req).toEqual({ galleryId: "g-1", offset: 0, query: "Bo", all: true });
  });

  it("drops a reply whose request token is no longer current", async () => {
    const h = harness();
    h.feed.open("g-1");
    h.feed.search("Ana", false);
    await vi.advanceTimersByTimeAsync(350);
    // The first page and the first search are both in flight; a second
    // search starts and answers first; the older replies come late.
    h.feed.search("Bo", false);
    await vi.advanceTimersByTimeAsync(350);
    expect(h.asked.map((p) => p.req.query)).toEqual(["", "Ana", "Bo"]);
    h.asked[2].resolve(page(["bo-1"], 1));
    await settle();
    h.asked[1].resolve(page(["ana-1", "ana-2"], 2));
    h.asked[0].reject("network down");
    await settle();
    expect(h.state()).toMatchObject({ query: "Bo", total: 1, loading: false });
    expect(h.state().photos.map((p) => p.photo_id)).toEqual(["bo-1"]);
    expect(h.errors).toEqual([]);
  });

  it("a page of a gallery left meanwhile changes nothing", async () => {
    const h = harness();
    h.feed.open("g-1");
    h.feed.open("g-2");
    h.asked[0].resolve(page(["old"], 1));
    await settle();
    expect(h.state()).toMatchObject({ galleryId: "g-2", photos: [], loading: true });
    h.asked[1].reject("Gallery not found");
    await settle();
    expect(h.errors).toEqual(["Gallery not found"]);
    expect(h.state().loading).toBe(false);
  });

  it("pages on with the query in force and appends", async () => {
    const h = harness();
    h.feed.open("g-1");
    h.asked[0].resolve(page(["a"], 3));
    await settle();
    h.feed.more();
    h.feed.more();
    expect(h.asked).toHaveLength(2);
    expect(h.asked[1].req.offset).toBe(1);
    h.asked[1].resolve(page(["b", "c"], 3));
    await settle();
    expect(h.state().photos.map((p) => p.photo_id)).toEqual(["a", "b", "c"]);
    h.feed.more();
    expect(h.asked).toHaveLength(2);
  });
});

describe("image-token refresh", () => {
  it("waits twelve hours, then takes only the new variant tokens", async () => {
    let t = 0;
    const h = harness(() => t);
    h.feed.open("g-1");
    h.asked[0].resolve(page(["a", "b"], 2, "old"));
    await settle();
    t = 11 * 3600_000;
    await h.feed.refreshTokens();
    expect(h.asked).toHaveLength(1);
    t = 12 * 3600_000;
    const done = h.feed.refreshTokens();
    h.asked[1].resolve({ ...page(["b", "a"], 2, "new"), photos: [{ photo_id: "b", variant_token: "new", display_name: "changed" }, { photo_id: "a", variant_token: "old" }] });
    await done;
    expect(h.state().photos).toEqual([
      { photo_id: "a", variant_token: "old" },
      { photo_id: "b", variant_token: "new" },
    ]);
  });
});
