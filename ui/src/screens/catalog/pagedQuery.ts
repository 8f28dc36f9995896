// The catalog grid's loading: a change of the filter loads page 0 after a
// quiet spell, further pages append on demand, and an answer that is no
// longer the latest load is dropped, so a slow earlier search never
// overwrites a later one.
export const PAGE_SIZE = 200;
export const DEBOUNCE_MS = 200;

export type PageLoader<F, R> = (filter: F, offset: number, limit: number) => Promise<R[]>;
export type PagedState<R> = { rows: R[]; page: number; more: boolean; loading: boolean };

export class PagedQuery<F, R> {
  private seq = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private filter: F | null = null;
  state: PagedState<R> = { rows: [], page: 0, more: false, loading: false };

  constructor(
    private readonly load: PageLoader<F, R>,
    private readonly onChange: (s: PagedState<R>, reset: boolean) => void,
    private readonly onError: (e: unknown) => void,
  ) {}

  // A new filter: page 0 loads once no further change came for DEBOUNCE_MS.
  setFilter(filter: F): void {
    this.filter = filter;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.first();
    }, DEBOUNCE_MS);
  }

  // Page 0 at once (after an action that changed the rows).
  async first(): Promise<void> {
    if (this.filter === null) return;
    const seq = ++this.seq;
    this.set({ ...this.state, loading: true }, false);
    try {
      const rows = await this.load(this.filter, 0, PAGE_SIZE);
      if (seq !== this.seq) return;
      this.set({ rows, page: 0, more: rows.length === PAGE_SIZE, loading: false }, true);
    } catch (e) {
      if (seq !== this.seq) return;
      this.set({ ...this.state, loading: false }, false);
      this.onError(e);
    }
  }

  // The next page, when the last one was full and nothing loads.
  async next(): Promise<void> {
    if (this.filter === null || !this.state.more || this.state.loading) return;
    const seq = ++this.seq;
    const page = this.state.page + 1;
    this.set({ ...this.state, loading: true }, false);
    try {
      const rows = await this.load(this.filter, page * PAGE_SIZE, PAGE_SIZE);
      if (seq !== this.seq) return;
      this.set({ rows: [...this.state.rows, ...rows], page, more: rows.length === PAGE_SIZE, loading: false }, false);
    } catch (e) {
      if (seq !== this.seq) return;
      this.set({ ...this.state, loading: false }, false);
      this.onError(e);
    }
  }

  // Every loaded page again in one read (drives came or went, edits changed);
  // failures keep what is shown.
  async reloadLoaded(): Promise<void> {
    if (this.filter === null) return;
    const seq = ++this.seq;
    const pages = this.state.page + 1;
    try {
      const rows = await this.load(this.filter, 0, pages * PAGE_SIZE);
      if (seq !== this.seq) return;
      this.set({ rows, page: pages - 1, more: rows.length === pages * PAGE_SIZE, loading: false }, false);
    } catch {
      // a background reload that fails keeps the rows it has
    }
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.seq++;
  }

  private set(s: PagedState<R>, reset: boolean) {
    this.state = s;
    this.onChange(s, reset);
  }
}
