// The photos the gallery browser shows: pages of the open gallery or of a
// person search, one request token deciding which reply still counts (a
// reply under an older token is dropped), the 350 ms wait after typing in
// the person search, and the refresh of image tokens on old pages.
import { PAGE_SIZE, SEARCH_WAIT_MS, TOKEN_REFRESH_AGE_MS } from "./cloudRules";
import type { CloudPhoto, CloudPhotosPage } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type PageRequest = { galleryId: string; offset: number; query: string; all: boolean };
export type FeedState = {
  galleryId: string | null;
  photos: CloudPhoto[];
  total: number | null;
  loading: boolean;
  // What the shown photos were fetched with.
  query: string;
  all: boolean;
  loadedAt: number;
};

const EMPTY: FeedState = { galleryId: null, photos: [], total: null, loading: false, query: "", all: false, loadedAt: 0 };

export class PhotoFeed {
  state: FeedState = EMPTY;
  private token = 0;
  private wait: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly fetchPage: (r: PageRequest) => Promise<CloudPhotosPage>,
    private readonly onChange: (s: FeedState) => void,
    private readonly onError: (message: string) => void,
    private readonly now: () => number = Date.now,
  ) {}

  private set(patch: Partial<FeedState>) {
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }

  private cancelWait() {
    if (this.wait !== null) clearTimeout(this.wait);
    this.wait = null;
  }

  // A gallery opened (again): everything of the last one goes.
  open(galleryId: string | null) {
    this.cancelWait();
    this.token++;
    this.set({ ...EMPTY, galleryId });
    if (galleryId) void this.load(0, this.token, "", false);
  }

  // Page 0 again under a new token, with the query and mode in force.
  reload() {
    if (!this.state.galleryId) return;
    this.cancelWait();
    this.token++;
    const { query, all } = this.state;
    this.set({ photos: [], total: null });
    void this.load(0, this.token, query, all);
  }

  // The person search box changed: after the wait, page 0 of the new search.
  search(typed: string, allWanted: boolean) {
    const query = typed.trim();
    const all = allWanted && query !== "";
    this.cancelWait();
    if (!this.state.galleryId || (query === this.state.query && all === this.state.all)) return;
    this.wait = setTimeout(() => {
      this.wait = null;
      this.token++;
      this.set({ photos: [], total: null, query, all });
      void this.load(0, this.token, query, all);
    }, SEARCH_WAIT_MS);
  }

  more() {
    const s = this.state;
    if (!s.galleryId || s.loading || s.total === null || s.photos.length >= s.total) return;
    void this.load(s.photos.length, this.token, s.query, s.all);
  }

  private async load(offset: number, token: number, query: string, all: boolean) {
    const galleryId = this.state.galleryId;
    if (!galleryId) return;
    this.set({ loading: true, query, all });
    try {
      const page = await this.fetchPage({ galleryId, offset, query, all });
      if (token !== this.token) return;
      const photos = offset === 0 ? page.photos : [...this.state.photos, ...page.photos];
      this.set({ photos, total: page.total ?? photos.length, ...(offset === 0 ? { loadedAt: this.now() } : {}) });
    } catch (e) {
      if (token === this.token) this.onError(String(e));
    } finally {
      if (token === this.token) this.set({ loading: false });
    }
  }

  // Image tokens expire: twelve hours after page 0 was loaded, fetch the
  // loaded photos again and take only their new variant tokens.
  async refreshTokens(): Promise<void> {
    const s = this.state;
    if (!s.galleryId || s.photos.length === 0 || s.loading || this.now() - s.loadedAt < TOKEN_REFRESH_AGE_MS) return;
    const token = this.token;
    const before = s.loadedAt;
    this.state = { ...this.state, loadedAt: this.now() };
    const fresh = new Map<string, string | null>();
    try {
      for (let offset = 0; offset < s.photos.length; offset += PAGE_SIZE) {
        const page = await this.fetchPage({ galleryId: s.galleryId, offset, query: s.query, all: s.all });
        if (token !== this.token) return;
        for (const p of page.photos) fresh.set(p.photo_id, (p.variant_token as string | null) ?? null);
        if (page.photos.length < PAGE_SIZE) break;
      }
    } catch (e) {
      traceFailure("gallery photos")(e);
      if (token === this.token) this.state = { ...this.state, loadedAt: before };
      return;
    }
    if (token !== this.token) return;
    this.set({
      photos: this.state.photos.map((p) => (fresh.has(p.photo_id) && fresh.get(p.photo_id) !== p.variant_token ? { ...p, variant_token: fresh.get(p.photo_id) ?? null } : p)),
    });
  }

  // One photo changed by the viewer.
  replace(photo: CloudPhoto) {
    this.set({ photos: this.state.photos.map((p) => (p.photo_id === photo.photo_id ? photo : p)) });
  }

  dispose() {
    this.cancelWait();
    this.token++;
  }
}
