// Images of the photo window and the full-screen cull view: the thumbnail
// prefetch around the current file (drawn under the main image while it
// loads), the main image itself, and the fit and managed previews, asked one
// at a time.
import { convertFileSrc } from "../../host/asset";
import { errorText } from "../common/text";
import { extensionOf, needsBackendPreview, skipsViewerExtras } from "./mediaClasses";
import { imageAddress, rotationVersions, type ListedFile, type RotationVersions, type ThumbInvoke } from "./thumbScheduler";
import { traceFailure } from "../../frame/activity";

const AHEAD = 12;
const BEHIND = 6;

type ViewerFile = Pick<ListedFile, "file_path" | "file_name" | "kind">;

const plainPhoto = (f: ViewerFile) => f.kind !== "video" && f.kind !== "audio" && !skipsViewerExtras(extensionOf(f.file_name));

export type PrefetchDeps = {
  invoke: ThumbInvoke;
  // The current file's placeholder became available.
  onCurrent: (path: string, address: string) => void;
  // Decodes an address in the background so it shows at once when drawn.
  decode?: (address: string) => void;
  rotation?: RotationVersions;
  toUrl?: (path: string) => string;
};

function decodeInBackground(address: string) {
  const img = new Image();
  img.src = address;
  img.decode?.().catch(traceFailure("decode"));
}

export class ViewerThumbPrefetch {
  private asked = new Set<string>();
  private kept = new Map<string, string>();
  private files: readonly ViewerFile[] = [];
  private index = -1;

  constructor(private deps: PrefetchDeps) {}

  placeholder(path: string): string | undefined {
    return this.kept.get(path);
  }

  // The viewer shows files[index]: ask for it and its neighbours.
  show(files: readonly ViewerFile[], index: number): void {
    this.files = files;
    this.index = index;
    const wanted: ViewerFile[] = [];
    if (files[index]) wanted.push(files[index]);
    for (let i = index + 1; i <= index + AHEAD && i < files.length; i++) wanted.push(files[i]);
    for (let i = index - 1; i >= index - BEHIND && i >= 0; i--) wanted.push(files[i]);
    for (const f of wanted) if (plainPhoto(f) && !this.asked.has(f.file_path)) void this.ask(f.file_path);
  }

  // "browse-thumbs-invalidated": ask these again.
  invalidated(paths: readonly string[]): void {
    for (const p of paths) this.asked.delete(p);
    if (this.index >= 0) this.show(this.files, this.index);
  }

  // "photos-rotated": the kept renders show the old orientation.
  rotated(paths: readonly string[]): void {
    for (const p of paths) {
      this.asked.delete(p);
      this.kept.delete(p);
    }
  }

  private async ask(path: string) {
    this.asked.add(path);
    let answer: string;
    try {
      answer = await this.deps.invoke("browse_thumbnail", { filePath: path });
    } catch (e) {
      traceFailure("browse_thumbnail")(e);
      this.asked.delete(path);
      return;
    }
    if (!answer || answer === path) return;
    const address = imageAddress(answer, path, this.deps.rotation ?? rotationVersions, this.deps.toUrl ?? convertFileSrc);
    this.kept.set(path, address);
    (this.deps.decode ?? decodeInBackground)(address);
    if (this.files[this.index]?.file_path === path) this.deps.onCurrent(path, address);
  }
}

export type MainImage = { kind: "image"; address: string } | { kind: "error"; error: string; heicHelp: boolean };

// Asked again by the viewer whenever the file's rotation version changes.
export async function mainImage(
  file: ViewerFile,
  invoke: ThumbInvoke,
  rotation: RotationVersions = rotationVersions,
  toUrl: (path: string) => string = convertFileSrc,
): Promise<MainImage> {
  if (!needsBackendPreview(extensionOf(file.file_name))) return { kind: "image", address: imageAddress(file.file_path, file.file_path, rotation, toUrl) };
  try {
    const preview = await invoke("browse_preview", { filePath: file.file_path });
    return { kind: "image", address: imageAddress(preview, file.file_path, rotation, toUrl) };
  } catch (e) {
    const error = errorText(e);
    return { kind: "error", error, heicHelp: error.includes("heic-codec-missing") };
  }
}

type PreviewJob = { cmd: "browse_fit_preview" | "browse_managed_preview"; path: string };

export type PreviewQueueDeps = {
  invoke: ThumbInvoke;
  // A preview that should take the placeholder's place.
  onPreview: (path: string, kind: "fit" | "managed", address: string) => void;
  toUrl?: (path: string) => string;
};

// Fit (and, in the photo window, managed) previews of one view, strictly one
// call after another; files no longer wanted are passed over.
export class FitPreviewQueue {
  private jobs: PreviewJob[] = [];
  private wanted = new Set<string>();
  private busy = false;

  constructor(
    private view: "window" | "cull",
    private deps: PreviewQueueDeps,
  ) {}

  show(files: readonly ViewerFile[], index: number): void {
    const current = files[index];
    const near = [current, ...files.slice(index + 1, index + 1 + (this.view === "window" ? 3 : 2))];
    if (this.view === "window" && index > 0) near.push(files[index - 1]);
    const photos = near.filter((f): f is ViewerFile => f !== undefined && plainPhoto(f));
    this.wanted = new Set(photos.map((f) => f.file_path));
    this.jobs = this.jobs.filter((j) => this.wanted.has(j.path));
    const queue = (job: PreviewJob) => {
      if (!this.jobs.some((j) => j.cmd === job.cmd && j.path === job.path)) this.jobs.push(job);
    };
    if (this.view === "window" && current && plainPhoto(current)) queue({ cmd: "browse_managed_preview", path: current.file_path });
    for (const f of photos) queue({ cmd: "browse_fit_preview", path: f.file_path });
    void this.drain();
  }

  private async drain() {
    if (this.busy) return;
    this.busy = true;
    try {
      for (let job = this.jobs.shift(); job; job = this.jobs.shift()) {
        if (!this.wanted.has(job.path)) continue;
        const answer = await this.deps.invoke(job.cmd, { filePath: job.path }).catch(traceFailure(job.cmd, null));
        if (answer && this.wanted.has(job.path)) this.deps.onPreview(job.path, job.cmd === "browse_fit_preview" ? "fit" : "managed", (this.deps.toUrl ?? convertFileSrc)(answer));
      }
    } finally {
      this.busy = false;
    }
  }
}
