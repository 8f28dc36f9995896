import { useRef, useState } from "react";
import type { Video } from "./catalogue";

// Tutorial videos play from the video service; posters are local.
export const VIDEO_SERVICE = "https://media.tarnsvale.example/tutorials/";
export const VIDEO_HOST = new URL(VIDEO_SERVICE).host;

export function VideoPlayer({ video }: { video: Video }) {
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState(false);
  const ref = useRef<HTMLVideoElement>(null);
  const play = () => {
    setFailed(false);
    setPlaying(true);
    setTimeout(() => {
      ref.current?.load();
      void ref.current?.play().catch(() => {});
    }, 0);
  };
  return (
    <figure className="tl-video">
      {playing ? (
        <video ref={ref} controls preload="none" className="w-full rounded" poster={`/help/video-${video.slug}.jpg`} onError={() => setFailed(true)}>
          <source src={`${VIDEO_SERVICE}${video.slug}.mp4`} type="video/mp4" onError={() => setFailed(true)} />
        </video>
      ) : (
        <button type="button" className="tl-video-poster flex aspect-video w-full items-center justify-center rounded" onClick={play} aria-label={`Play ${video.title}`}>
          ▶
        </button>
      )}
      <figcaption className="mt-1 text-xs">
        {video.title} · {video.duration}
        {failed && (
          <>
            {" "}
            This video didn’t load. It plays from {VIDEO_HOST}, so it needs an internet connection. The guide below works offline.{" "}
            <button type="button" className="underline" onClick={play}>
              Try again
            </button>
          </>
        )}
      </figcaption>
    </figure>
  );
}
