import { useRef, useState } from "react";
import { GUIDES, type Video } from "./catalogue";
import { richText } from "./GuideBody";
import { GUIDE_PAGES } from "./guides";
import { PlayIcon } from "../frame/icons";
import { traceFailure } from "../frame/activity";

// Tutorial videos play from the video service; before Play a drawn poster
// stands in. The page's media policy admits this host (the bridge's
// content-security policy).
export const VIDEO_SERVICE = "https://videos.tarnsvale.cloud/tutorials/";
export const VIDEO_HOST = new URL(VIDEO_SERVICE).host;

// The guide a video belongs to, told in text when the video cannot play; the
// welcome video tells how the program works.
function guideOf(slug: string): string {
  return GUIDES.find((g) => g.videos.some((v) => v.slug === slug))?.tab ?? "overview";
}

export function VideoPlayer({ video }: { video: Video }) {
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState(false);
  const ref = useRef<HTMLVideoElement>(null);
  // Only a press of Play finds out whether the video loads: a window that
  // reports itself offline (the desktop's web view may) says so then, not
  // before. Once the video failed, its place shows the guide in text.
  const unavailable = failed;
  const play = () => {
    if (!navigator.onLine) {
      setFailed(true);
      return;
    }
    setFailed(false);
    setPlaying(true);
    setTimeout(() => {
      ref.current?.load();
      void ref.current?.play().catch(traceFailure("play"));
    }, 0);
  };
  return (
    <figure className="tl-video">
      {playing && !unavailable ? (
        <video ref={ref} controls preload="none" className="w-full rounded" onError={() => setFailed(true)}>
          <source src={`${VIDEO_SERVICE}${video.slug}.mp4`} type="video/mp4" onError={() => setFailed(true)} />
        </video>
      ) : (
        <button type="button" className="tl-video-poster flex aspect-video w-full items-center justify-center rounded" onClick={play} aria-label={`Play ${video.title}`}>
          <PlayIcon />
        </button>
      )}
      <figcaption className="mt-1 text-xs">
        {video.title} · {video.duration}
        {unavailable && (
          <>
            {" "}
            This video didn’t load. It plays from {VIDEO_HOST}, so it needs an internet connection. The guide below works offline.{" "}
            <button type="button" className="underline" onClick={play}>
              Try again
            </button>
          </>
        )}
      </figcaption>
      {unavailable && GUIDE_PAGES[guideOf(video.slug)] && (
        <ol className="mt-2 list-decimal space-y-1 pl-5 text-sm" data-testid="video-in-text">
          {GUIDE_PAGES[guideOf(video.slug)].steps.map((s) => (
            <li key={s}>{richText(s)}</li>
          ))}
        </ol>
      )}
    </figure>
  );
}
