// The full-screen cull view: one photo at a time with ratings, colour labels,
// protection, rotation, focus flags, zoom and stepping.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { convertFileSrc } from "../../host/asset";
import { anyModalOpen } from "../../frame/modalStack";
import type { BrowseInvoke } from "./api";
import { COLOR_LABELS, type ColorLabel } from "./filters";
import { canAdvance, cullKey, dotClick, starClick, type ViewerAction } from "./keys";
import { dimensionsText, sizeText } from "./listing";
import { extensionOf, isRaw } from "./mediaClasses";
import type { FocusRecord } from "./slots";
import { Stage } from "./Stage";
import { rotationVersions } from "./thumbScheduler";
import type { connectPrefetch } from "./thumbEvents";
import { useViewer, useViewerMenu } from "./useViewer";
import {
  ADVANCE_COLOR_KEY,
  ADVANCE_STAR_KEY,
  storeFlag,
  storedLoop,
  storedOn,
} from "./viewerState";
import { sliderStops, zoomIn, zoomLabel, zoomOut } from "./zoom";
import { CloseIcon, StarIcon } from "../../frame/icons";
import type { ScannedFile } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type ViewerActions = {
  rate: (paths: string[], rating: number) => void;
  color: (paths: string[], label: ColorLabel | null) => void;
  protect: (paths: string[]) => void;
  rotate: ((paths: string[], dir: "left" | "right" | "half") => void) | null;
  trash: ((paths: string[], confirm: boolean) => void) | null;
  external: ((paths: string[]) => void) | null;
  setFocus: ((paths: string[], status: "hidden" | "kept") => void) | null;
};

export type CullViewProps = {
  files: readonly ScannedFile[];
  startIndex: number;
  rating: (path: string) => number;
  color: (path: string) => string | null;
  isProtected: (f: ScannedFile) => boolean;
  focus: (path: string) => FocusRecord | null;
  invoke: BrowseInvoke;
  actions: ViewerActions;
  // Alt + Left or Right: the neighbouring tile of the whole shown list, null
  // at its ends; the list handed in then holds it.
  neighbour: ((path: string, by: 1 | -1) => string | null) | null;
  openView: (path: string, view: "tag" | "crop" | "edit") => void;
  onClose: (lastPath: string | null) => void;
  listenFn?: Parameters<typeof connectPrefetch>[1];
};

export const COLOR_NAMES: Readonly<Record<ColorLabel, string>> = {
  green: "Green",
  red: "Red",
  orange: "Orange",
  yellow: "Yellow",
  purple: "Purple",
  cyan: "Cyan",
  blue: "Blue",
  trash: "Trash",
};

export const COLOR_SWATCH: Readonly<Record<ColorLabel, string>> = {
  green: "#22c55e",
  red: "#ef4444",
  orange: "#f97316",
  yellow: "#eab308",
  purple: "#a855f7",
  cyan: "#06b6d4",
  blue: "#3b82f6",
  trash: "#6b7280",
};

// Plays the photo's voice memo; a new photo brings a new button, which stops the old sound.
export function MemoButton({ memo }: { memo: string }) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  useEffect(() => () => audio.current?.pause(), []);
  const toggle = () => {
    if (!audio.current) {
      audio.current = new Audio(convertFileSrc(memo));
      audio.current.addEventListener("ended", () => setPlaying(false));
    }
    if (playing) {
      audio.current.pause();
      audio.current.currentTime = 0;
      setPlaying(false);
    } else {
      void audio.current.play().then(() => setPlaying(true), (e) => (traceFailure("audio play")(e), setPlaying(false)));
    }
  };
  return (
    <button type="button" onClick={toggle} title={playing ? "Stop the voice memo" : "Play the voice memo recorded in-camera for this frame"}>
      {playing ? "Stop" : "Play memo"}
    </button>
  );
}

export function CullView(props: CullViewProps) {
  const { files, invoke, actions, onClose } = props;
  const [loop, setLoop] = useState(storedLoop);
  const [advanceStar, setAdvanceStar] = useState(() => storedOn(ADVANCE_STAR_KEY));
  const [advanceColor, setAdvanceColor] = useState(() => storedOn(ADVANCE_COLOR_KEY));
  const { index, file, current, close, zoom, setZoom, pixelFactor, setPixelFactor, levels, step, jumpTo, rotate, dims, placeholder } = useViewer({
    files,
    startIndex: props.startIndex,
    invoke,
    loop,
    rotateAction: actions.rotate,
    listenFn: props.listenFn,
    onClose,
  });
  // Each mark goes to the photo in front when it is given, then steps on:
  // read at that moment, not from the last redraw.
  const advance = useCallback(() => {
    if (canAdvance(current().index, files.length, loop)) step(1);
  }, [current, files.length, loop, step]);

  const rate = useCallback(
    (n: number) => {
      const shown = current().file;
      if (!shown) return;
      actions.rate([shown.file_path], n);
      if (n > 0 && advanceStar) advance();
    },
    [current, actions, advanceStar, advance],
  );
  const setColor = useCallback(
    (label: ColorLabel | null) => {
      const shown = current().file;
      if (!shown) return;
      actions.color([shown.file_path], label);
      if (label !== null && advanceColor) advance();
    },
    [current, actions, advanceColor, advance],
  );

  const act = useCallback(
    (a: ViewerAction) => {
      const shown = current().file;
      if (!shown) return;
      const p = shown.file_path;
      switch (a.kind) {
        case "close":
          return close();
        case "trash":
          return actions.trash?.([p], a.confirm);
        case "step":
          return step(a.by);
        case "neighbour": {
          const to = props.neighbour?.(p, a.by);
          if (to) jumpTo(to);
          return;
        }
        case "zoom":
          return setZoom((z) => (a.to === "in" ? zoomIn(levels, z) : a.to === "out" ? zoomOut(levels, z) : 1));
        case "rotate":
          return rotate(a.dir);
        case "protect":
          return actions.protect([p]);
        case "focus": {
          const s = props.focus(p)?.blur_status;
          if (s === "flagged" || s === "soft") actions.setFocus?.([p], a.status);
          return;
        }
        case "color":
          return setColor(a.label);
        case "rate":
          return rate(a.rating);
        case "open":
          if (a.view === "external") return actions.external?.([p]);
          return props.openView(p, a.view);
      }
    },
    [current, close, actions, step, jumpTo, props, levels, rotate, setColor, rate, setZoom],
  );

  // A layout effect: the keys are the view's from its first paint.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (anyModalOpen()) return;
      const shown = current().file;
      const a = cullKey(e, { raw: !!shown && isRaw(extensionOf(shown.file_name)) });
      // No other key reaches the page while the view is open, except the
      // menu's other Ctrl or Cmd shortcuts.
      if (!a && (e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      e.stopPropagation();
      // A held key turns once.
      if (a && !(a.kind === "rotate" && e.repeat)) act(a);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [act, current]);

  const protectShown = useCallback(() => {
    const shown = current().file;
    if (shown) actions.protect([shown.file_path]);
  }, [current, actions]);
  useViewerMenu(rate, setColor, rotate, protectShown);

  if (!file) return null;
  const rating = props.rating(file.file_path);
  const label = props.color(file.file_path);
  const prot = props.isProtected(file);
  const focus = props.focus(file.file_path);
  const flagged = focus?.blur_status === "flagged" || focus?.blur_status === "soft";
  const d = dims.get(file.file_path);
  const stops = sliderStops(levels, pixelFactor);
  const stopIndex = stops.reduce((best, s, i) => (Math.abs(s - zoom) < Math.abs(stops[best] - zoom) ? i : best), 0);
  const toggle = (key: string, on: boolean, set: (v: boolean) => void) => {
    set(on);
    storeFlag(key, on);
  };

  return (
    <div className="fixed inset-0 flex flex-col bg-black text-white" style={{ zIndex: 950 }} data-testid="cull-view">
      <div className="flex flex-wrap items-center gap-3 px-3 py-2 text-sm">
        <input
          type="range"
          min={0}
          max={stops.length - 1}
          value={stopIndex}
          title="Zoom in 5% steps, up to 400%. Left end is Fit (+ / − step, R resets)"
          onChange={(e) => setZoom(stops[Number(e.target.value)] ?? 1)}
        />
        <span data-testid="zoom-label">{zoomLabel(zoom, pixelFactor)}</span>
        <span data-testid="cull-position">{`${index + 1} / ${files.length}`}</span>
        {prot && (
          <span className="rounded bg-amber-600 px-1" title="Protected: set in the camera, or tagged with T here or in another culling tool. Press T to unprotect">
            Protected
          </span>
        )}
        <span className="flex">
          {[1, 2, 3, 4, 5].map((n) => (
            <button
              key={n}
              type="button"
              data-testid={`star-${n}`}
              aria-label={n === 1 ? "Rate 1 star" : `Rate ${n} stars`}
              aria-pressed={n === rating}
              className={n <= rating ? "text-yellow-400" : "text-white/40"}
              title={n === rating ? `Rated ${n} — click again to clear` : `Rate ${n} (Ctrl+${n})`}
              onClick={() => rate(starClick(rating, n))}
            >
              <StarIcon />
            </button>
          ))}
        </span>
        <span className="flex gap-1">
          {COLOR_LABELS.map((c, i) => (
            <button
              key={c}
              type="button"
              data-testid={`dot-${c}`}
              aria-label={`${COLOR_NAMES[c]} label`}
              aria-pressed={label === c}
              className={`h-4 w-4 rounded-full ${label === c ? "ring-2 ring-white" : ""}`}
              style={{ background: COLOR_SWATCH[c] }}
              title={label === c ? `${COLOR_NAMES[c]} — click to clear` : `${COLOR_NAMES[c]} (key ${i + 1})`}
              onClick={() => setColor(dotClick(label, c))}
            />
          ))}
        </span>
        <button type="button" onClick={() => actions.protect([file.file_path])}>
          {prot ? "Unprotect" : "Protect"}
        </button>
        {file.voice_memo && <MemoButton key={file.file_path} memo={file.voice_memo} />}
        <label>
          <input type="checkbox" checked={advanceStar} onChange={(e) => toggle(ADVANCE_STAR_KEY, e.target.checked, setAdvanceStar)} /> Star → next
        </label>
        <label>
          <input type="checkbox" checked={advanceColor} onChange={(e) => toggle(ADVANCE_COLOR_KEY, e.target.checked, setAdvanceColor)} /> Color → next
        </label>
        <label>
          <input type="checkbox" checked={loop} onChange={(e) => toggle("tvl-local.nav.loop", e.target.checked, setLoop)} /> Loop
        </label>
        <button type="button" className="ml-auto" title="Close (Esc)" onClick={close}>
          <CloseIcon />
        </button>
      </div>
      <div className="px-3 text-xs text-white/60">
        1–8 color (0 clears) · Ctrl+0–5 rate · T protect · [ ] rotate · A AF points · ← → Ctrl+B Ctrl+N nav · Alt+← Alt+→ neighbor frame · + − or drag to zoom · R reset · Esc close
      </div>
      {flagged && (
        <div className="px-3 text-sm" data-testid="focus-badge">
          {`${focus!.blur_status === "soft" ? "SOFT" : "BLUR"} ${Math.round((focus!.blur_status === "soft" ? focus!.face_score : focus!.frame_score) ?? 0)} K keep · H hide`}
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        <Stage
          file={file}
          invoke={invoke}
          zoom={zoom}
          onPixelFactor={setPixelFactor}
          placeholder={placeholder}
          key={`${file.file_path}|${rotationVersions.get(file.file_path)}`}
          rotationVersion={rotationVersions.get(file.file_path)}
          zoomToRect={{ max: levels[levels.length - 1], onZoom: setZoom }}
        />
      </div>
      <div className="flex gap-4 px-3 py-1 text-xs text-white/70">
        <span>{file.file_name}</span>
        <span data-testid="cull-dimensions">{dimensionsText(d?.width, d?.height)}</span>
        <span>{sizeText(file.file_size)}</span>
      </div>
    </div>
  );
}
