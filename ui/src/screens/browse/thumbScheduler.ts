// How the browse grid asks the back end for thumbnails: the visiting order,
// four workers, retries of failed files, video posters, and refreshes when the
// back end says renders changed. Commands go through an injected caller typed
// by the command contract, so that tests can hand in their own.
import { convertFileSrc } from "../../host/asset";
import type { ScopedInvoke } from "../../host/commands";
import { uiTrace } from "../../frame/activity";
import { baseName, errorText } from "../common/text";

export type ThumbCommandName = "browse_thumbnail" | "browse_thumb_store" | "browse_preview" | "browse_fit_preview" | "browse_managed_preview";
export type ThumbInvoke = ScopedInvoke<ThumbCommandName>;

// The fields of a listed file (browse_list_photos) these requests look at.
export type ListedFile = {
  file_path: string;
  file_name: string;
  file_size: number;
  modified_at: number | null;
  capture_at: number | null;
  capture_subsec_ms: number | null;
  kind: "direct" | "raw" | "video" | "audio" | "view";
};

export type Trace = (category: string, message: string) => void;

export function withParam(url: string, key: string, value: string | number): string {
  return `${url}${url.includes("?") ? "&" : "?"}${key}=${value}`;
}

// Rotation versions start at 0 and rise by one for every path of a
// "photos-rotated" event, so turned photos and their renders load afresh.
export class RotationVersions {
  private versions = new Map<string, number>();
  get(path: string): number {
    return this.versions.get(path) ?? 0;
  }
  bump(paths: readonly string[]): void {
    for (const p of paths) this.versions.set(p, this.get(p) + 1);
  }
}

export const rotationVersions = new RotationVersions();

// `shown` is the file itself or a render answered for it; the version is the
// file's.
export function imageAddress(
  shown: string,
  file: string,
  rotation: RotationVersions = rotationVersions,
  toUrl: (p: string) => string = convertFileSrc,
): string {
  const url = toUrl(shown);
  const v = rotation.get(file);
  return v === 0 ? url : withParam(url, "t", v);
}

export function fileVersion(f: ListedFile): string {
  return `${f.modified_at ?? 0}:${f.file_size}`;
}

// An answer is reused while this stays the same: the version, and the capture
// time with sub-seconds or, without one, the size.
function answerKey(f: ListedFile): string {
  const capture = f.capture_at === null ? `s${f.file_size}` : `c${f.capture_at}.${f.capture_subsec_ms ?? ""}`;
  return `${fileVersion(f)}|${capture}`;
}

export type GridView = {
  files: readonly ListedFile[];
  columns: number;
  // Visible rows; null before the grid has measured itself.
  firstRow: number | null;
  lastRow: number | null;
  // The direction of the last scroll; null before any.
  scroll: "down" | "up" | null;
  epoch: number;
  // A card ingest is landing files in the shown folder (or a sub-folder of a
  // recursive view).
  ingestLanding: boolean;
};

// Indices of `files` in the order they are asked for.
export function visitingOrder(view: GridView): number[] {
  const n = view.files.length;
  const cols = Math.max(1, Math.floor(view.columns));
  const first = view.firstRow ?? 0;
  const last = view.lastRow ?? 30;
  const start = Math.min(n, Math.max(0, first) * cols);
  const end = Math.min(n, Math.max(start, (last + 1) * cols));
  const order: number[] = [];
  const taken = new Uint8Array(n);
  const take = (i: number) => {
    if (!taken[i]) {
      taken[i] = 1;
      order.push(i);
    }
  };
  for (let i = start; i < end; i++) take(i);
  if (!view.ingestLanding) {
    const ahead = Math.max(6 * cols, 3 * (end - start));
    if (view.scroll === "up") for (let i = start - 1; i >= Math.max(0, start - ahead); i--) take(i);
    else for (let i = end; i < Math.min(n, end + ahead); i++) take(i);
  }
  let after = end;
  let before = start - 1;
  while (after < n || before >= 0) {
    while (after < n && taken[after]) after++;
    if (after < n) take(after++);
    while (before >= 0 && taken[before]) before--;
    if (before >= 0) take(before--);
  }
  return order;
}

// At most `size` holders at once; the others wait in line.
export class Slots {
  private free: number;
  private waiting: (() => void)[] = [];
  constructor(size: number) {
    this.free = size;
  }
  async take(): Promise<() => void> {
    if (this.free > 0) this.free--;
    else await new Promise<void>((resolve) => this.waiting.push(resolve));
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const next = this.waiting.shift();
      if (next) next();
      else this.free++;
    };
  }
}

export const WORKERS = 4;
export const BATCH_MS = 120;
export const REPASS_MS = 120;
export const INVALIDATED_PASS_MS = 40;
// The back end's words for a file that holds no drawable preview.
const NO_PREVIEW = /\bno embedded preview in |\bno preview for /;

export const FAST_RETRY_MS = 2500;
export const SLOW_RETRY_MS = 8000;
export const FAST_RETRIES = 3;
export const LAST_RETRY = 12;
export const MAX_ANSWERS = 8000;

export type GridDeps = {
  invoke: ThumbInvoke;
  // New or changed answers: an image address, or "" for a file-type tile.
  onBatch: (answers: ReadonlyMap<string, string>) => void;
  // JPEG bytes of a usable frame of the video, or null.
  grabPoster: (file: ListedFile) => Promise<Uint8Array | null>;
  rotation?: RotationVersions;
  toUrl?: (path: string) => string;
  trace?: Trace;
};

export class GridThumbScheduler {
  private answers = new Map<string, { value: string; key: string }>();
  private attempts = new Map<string, number>();
  private forced = new Set<string>();
  private view: GridView | null = null;
  private byPath = new Map<string, ListedFile>();
  private lastPass: { files: readonly ListedFile[]; epoch: number } | null = null;
  private pass = 0;
  private slots = new Slots(WORKERS);
  private pending = new Map<string, string>();
  private timers: Record<TimerName, Timer> = { trigger: null, retry: null, refresh: null, batch: null };
  private disposed = false;
  private readonly rotation: RotationVersions;
  private readonly toUrl: (path: string) => string;
  private readonly trace: Trace;

  constructor(private deps: GridDeps) {
    this.rotation = deps.rotation ?? rotationVersions;
    this.toUrl = deps.toUrl ?? convertFileSrc;
    this.trace = deps.trace ?? uiTrace;
  }

  // The listed files, the visible rows or the scroll epoch changed.
  setView(view: GridView): void {
    if (this.disposed) return;
    this.view = view;
    this.byPath = new Map(view.files.map((f) => [f.file_path, f]));
    this.clear("trigger");
    if (this.lastPass && this.lastPass.epoch === view.epoch && samePaths(this.lastPass.files, view.files)) {
      this.timers.trigger = setTimeout(() => {
        this.timers.trigger = null;
        this.runPass();
      }, REPASS_MS);
    } else {
      this.runPass();
    }
  }

  answer(path: string): string | undefined {
    return this.answers.get(path)?.value;
  }

  // The cell's image failed to load.
  imageFailed(path: string, address: string): void {
    this.trace("warn", `img onError ${baseName(path)} src=${address}`);
    const n = this.countAttempt(path);
    if (n <= FAST_RETRIES) {
      this.forced.add(path);
      const f = this.byPath.get(path);
      if (f) void this.visit(f);
    } else if (n <= LAST_RETRY) {
      this.forced.add(path);
      this.scheduleRetry(SLOW_RETRY_MS);
    }
  }

  imageLoaded(path: string): void {
    this.attempts.delete(path);
  }

  // "browse-thumbs-invalidated": the renders of these paths changed.
  invalidated(paths: readonly string[]): void {
    for (const p of paths) {
      this.attempts.delete(p);
      this.forced.add(p);
    }
    this.refreshSoon();
  }

  // "ratings-xmp-written": these files changed on disk.
  filesRewritten(paths: readonly string[]): void {
    for (const p of paths) this.forced.add(p);
    this.refreshSoon();
  }

  dispose(): void {
    this.disposed = true;
    this.pass++;
    for (const k of TIMER_NAMES) this.clear(k);
  }

  private clear(k: TimerName) {
    const t = this.timers[k];
    if (t !== null) clearTimeout(t);
    this.timers[k] = null;
  }

  private refreshSoon() {
    if (this.disposed) return;
    this.clear("refresh");
    this.timers.refresh = setTimeout(() => {
      this.timers.refresh = null;
      this.runPass();
    }, INVALIDATED_PASS_MS);
  }

  // An earlier scheduled pass stays.
  private scheduleRetry(ms: number) {
    if (this.disposed || this.timers.retry !== null) return;
    this.timers.retry = setTimeout(() => {
      this.timers.retry = null;
      this.runPass();
    }, ms);
  }

  private runPass() {
    const view = this.view;
    if (this.disposed || !view) return;
    const id = ++this.pass;
    this.lastPass = { files: view.files, epoch: view.epoch };
    const order = visitingOrder(view);
    let cursor = 0;
    const worker = async () => {
      while (id === this.pass && cursor < order.length) await this.visit(view.files[order[cursor++]]);
    };
    for (let i = 0; i < WORKERS; i++) void worker();
  }

  private countAttempt(path: string): number {
    const n = (this.attempts.get(path) ?? 0) + 1;
    this.attempts.set(path, n);
    return n;
  }

  private async visit(f: ListedFile): Promise<void> {
    const path = f.file_path;
    const key = answerKey(f);
    const known = this.answers.get(path);
    if (known && known.key === key && !this.forced.has(path)) return;
    if (f.kind === "audio") {
      this.forced.delete(path);
      this.setAnswer(path, "", key);
      return;
    }
    const release = await this.slots.take();
    try {
      // Another worker may have answered it while this one waited.
      const now = this.answers.get(path);
      if (now && now.key === key && !this.forced.has(path)) return;
      this.forced.delete(path);
      let thumb: string;
      try {
        thumb = await this.deps.invoke("browse_thumbnail", { filePath: path });
      } catch (e) {
        release();
        await this.failed(f, key, errorText(e));
        return;
      }
      const n = this.attempts.get(path) ?? 0;
      const addr = imageAddress(thumb, path, this.rotation, this.toUrl);
      this.setAnswer(path, n > 0 ? withParam(addr, "r", n) : addr, key);
    } finally {
      release();
    }
  }

  private async failed(f: ListedFile, key: string, error: string): Promise<void> {
    const path = f.file_path;
    const name = baseName(path);
    if (error === "no-thumbnail:audio" || error === "no-thumbnail:view") {
      this.setAnswer(path, "", key);
      return;
    }
    if (error === "no-thumbnail:video") {
      const bytes = await this.deps.grabPoster(f).catch((e) => (this.trace("warn", `video poster ${name}: ${errorText(e)}`), null));
      if (!bytes) {
        this.trace("thumb", `video poster ${name}: no frame (undecodable or black)`);
        this.setAnswer(path, "", key);
        return;
      }
      this.trace("thumb", `video poster ${name}: ${bytes.length} bytes`);
      try {
        const stored = await this.deps.invoke("browse_thumb_store", { filePath: path, bytes: Array.from(bytes) });
        this.setAnswer(path, this.toUrl(stored), key);
      } catch (e) {
        this.trace("warn", `poster store failed ${name}: ${errorText(e)}`);
        this.setAnswer(path, "", key);
      }
      return;
    }
    // A RAW or layout file without a preview the back end can draw: asking
    // again finds none, so its tile says so at once instead of staying blank.
    if (NO_PREVIEW.test(error)) {
      this.trace("thumb", `no preview ${name}`);
      this.setAnswer(path, "", key);
      return;
    }
    const n = this.countAttempt(path);
    this.trace("warn", `thumb resolve failed (attempt ${n}) ${name}: ${error}`);
    if (n > LAST_RETRY) {
      this.setAnswer(path, "", key);
      return;
    }
    this.answers.delete(path);
    this.scheduleRetry(n <= FAST_RETRIES ? FAST_RETRY_MS : SLOW_RETRY_MS);
  }

  private setAnswer(path: string, value: string, key: string) {
    if (this.disposed) return;
    this.answers.set(path, { value, key });
    if (this.answers.size > MAX_ANSWERS) {
      for (const p of this.answers.keys()) if (!this.byPath.has(p)) this.answers.delete(p);
    }
    this.pending.set(path, value);
    if (this.timers.batch === null) {
      this.timers.batch = setTimeout(() => {
        this.timers.batch = null;
        const batch = this.pending;
        this.pending = new Map();
        this.deps.onBatch(batch);
      }, BATCH_MS);
    }
  }
}

type Timer = ReturnType<typeof setTimeout> | null;
const TIMER_NAMES = ["trigger", "retry", "refresh", "batch"] as const;
type TimerName = (typeof TIMER_NAMES)[number];

function samePaths(a: readonly ListedFile[], b: readonly ListedFile[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].file_path !== b[i].file_path) return false;
  return true;
}
