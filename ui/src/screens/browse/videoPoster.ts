// The back end does not decode video: the page grabs a poster frame itself
// (at most 512 px, within 10 s), skipping black frames, and hands back JPEG
// bytes for browse_thumb_store.
import { convertFileSrc } from "../../host/asset";
import type { ListedFile } from "./thumbScheduler";
import { traceFailure } from "../../frame/activity";

export const POSTER_MAX_SIDE = 512;
export const POSTER_TIMEOUT_MS = 10_000;
export const FRAME_WAIT_MS = 1500;
// Where to look, as fractions of the duration; each black frame moves on.
export const POSTER_FRACTIONS = [0.1, 0.3, 0.5];

export type PosterFrame = {
  width: number;
  height: number;
  // RGBA at width × height.
  pixels: Uint8ClampedArray;
  encode: () => Promise<Uint8Array | null>;
};

export type VideoSource = {
  // The duration in seconds once known; null when the video cannot be read.
  open: () => Promise<number | null>;
  frameAt: (seconds: number) => Promise<PosterFrame | null>;
  close: () => void;
};

// At least 0.5 s in, at most 0.05 s before the end (the end wins for very
// short videos).
export function posterSeekTime(duration: number, fraction: number): number {
  const t = Math.max(duration * fraction, 0.5);
  return Math.max(0, Math.min(t, duration - 0.05));
}

export function posterSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, POSTER_MAX_SIDE / Math.max(width, height, 1));
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

// 64 samples on an 8 × 8 grid; fewer than 3 bright ones make the frame black.
export function isBlackFrame(pixels: Uint8ClampedArray, width: number, height: number): boolean {
  let bright = 0;
  for (let j = 0; j < 8; j++) {
    for (let i = 0; i < 8; i++) {
      const x = Math.floor(((i + 0.5) * width) / 8);
      const y = Math.floor(((j + 0.5) * height) / 8);
      const o = (y * width + x) * 4;
      if (pixels[o] + pixels[o + 1] + pixels[o + 2] > 45) bright++;
    }
  }
  return bright < 3;
}

export async function grabPoster(source: VideoSource, timeoutMs = POSTER_TIMEOUT_MS): Promise<Uint8Array | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), timeoutMs)));
  const work = (async () => {
    const duration = await source.open();
    if (duration === null || !Number.isFinite(duration)) return null;
    for (const fraction of POSTER_FRACTIONS) {
      const frame = await source.frameAt(posterSeekTime(duration, fraction));
      if (!frame || frame.width === 0 || frame.height === 0) return null;
      if (!isBlackFrame(frame.pixels, frame.width, frame.height)) return frame.encode();
    }
    return null;
  })().catch(traceFailure("video poster", null));
  try {
    return await Promise.race([work, timeout]);
  } finally {
    clearTimeout(timer);
    source.close();
  }
}

type FrameCallbackVideo = HTMLVideoElement & { requestVideoFrameCallback?: (cb: () => void) => number };

// A muted video element that is never attached to the page.
export function domVideoSource(url: string): VideoSource {
  const video = document.createElement("video") as FrameCallbackVideo;
  video.muted = true;
  video.preload = "auto";
  const presented = () =>
    new Promise<void>((resolve) => {
      const t = setTimeout(resolve, FRAME_WAIT_MS);
      if (!video.requestVideoFrameCallback) {
        clearTimeout(t);
        resolve();
        return;
      }
      video.requestVideoFrameCallback(() => {
        clearTimeout(t);
        resolve();
      });
    });
  const draw = (): PosterFrame | null => {
    const { width, height } = posterSize(video.videoWidth, video.videoHeight);
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    if (!ctx || width === 0 || height === 0) return { width: 0, height: 0, pixels: new Uint8ClampedArray(), encode: async () => null };
    ctx.drawImage(video, 0, 0, width, height);
    return {
      width,
      height,
      pixels: ctx.getImageData(0, 0, width, height).data,
      encode: () =>
        new Promise((resolve) =>
          canvas.toBlob((blob) => (blob ? blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), (e) => (traceFailure("poster frame bytes")(e), resolve(null))) : resolve(null)), "image/jpeg", 0.8),
        ),
    };
  };
  return {
    open: () =>
      new Promise((resolve) => {
        video.addEventListener("loadedmetadata", () => resolve(video.duration), { once: true });
        video.addEventListener("error", () => resolve(null), { once: true });
        video.src = url;
      }),
    frameAt: (seconds) =>
      new Promise((resolve) => {
        video.addEventListener(
          "seeked",
          () => {
            presented().then(() => {
              try {
                resolve(draw());
              } catch (e) {
                traceFailure("drawing the poster frame")(e);
                resolve(null);
              }
            });
          },
          { once: true },
        );
        video.addEventListener("error", () => resolve(null), { once: true });
        video.currentTime = seconds;
      }),
    close: () => {
      video.removeAttribute("src");
      video.load();
    },
  };
}

export function grabVideoPoster(file: Pick<ListedFile, "file_path">): Promise<Uint8Array | null> {
  return grabPoster(domVideoSource(convertFileSrc(file.file_path)));
}
