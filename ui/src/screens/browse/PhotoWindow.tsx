// The photo window: one photo with its panels (tagging, crop, edit), stepping,
// zoom, culling keys and the header actions.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { raise } from "../../frame/bus";
import { anyModalOpen } from "../../frame/modalStack";
import type { BrowseInvoke } from "./api";
import { COLOR_NAMES, COLOR_SWATCH, type CullViewProps, type ViewerActions } from "./CullView";
import { COLOR_LABELS, type ColorLabel } from "./filters";
import { canAdvance, dotClick, starClick, windowKey, type ViewerAction } from "./keys";
import { dimensionsText } from "./listing";
import { extensionOf, isLayered, isRaw, isViewFormat } from "./mediaClasses";
import { browseSlots, type CaptionPanelHandle } from "./slots";
import { Stage } from "./Stage";
import type { connectPrefetch } from "./thumbEvents";
import { rotationVersions } from "./thumbScheduler";
import { useViewer, useViewerMenu } from "./useViewer";
import { storedLoop } from "./viewerState";
import { zoomCycle, zoomIn, zoomLabel, zoomOut } from "./zoom";
import { CloseIcon, MaximizeIcon, StarIcon, TrashIcon } from "../../frame/icons";
import type { ScannedFile } from "../../host/contract";

export type WindowView = "tag" | "crop" | "edit";

// RAW, view, PSD or PSB files, videos and audio have no crop or edit tool.
export function hasNoEditTools(f: ScannedFile): boolean {
  const ext = extensionOf(f.file_name);
  return f.kind === "video" || f.kind === "audio" || f.kind === "view" || isRaw(ext) || isViewFormat(ext) || isLayered(ext);
}

export type PhotoWindowProps = {
  files: readonly ScannedFile[];
  startIndex: number;
  startView: WindowView;
  rating: (path: string) => number;
  color: (path: string) => string | null;
  isProtected: (f: ScannedFile) => boolean;
  invoke: BrowseInvoke;
  actions: ViewerActions;
  advanceOnRate: boolean;
  toCull: (path: string) => void;
  // Alt + Left or Right: the neighbouring tile of the whole shown list.
  neighbour: CullViewProps["neighbour"];
  onClose: (lastPath: string | null) => void;
  // The roster the tagging view's caption panel starts on.
  rosterMode?: "iptc" | "vorlink";
  listenFn?: Parameters<typeof connectPrefetch>[1];
};

function timeText(f: ScannedFile): { text: string; title: string } | null {
  if (f.capture_at !== null) {
    // Camera clocks carry no zone: the seconds are the camera's wall-clock time.
    const d = new Date(f.capture_at * 1000);
    return { text: d.toLocaleString(undefined, { timeZone: "UTC" }), title: "When the camera took it: the camera's own clock, from the photo's EXIF" };
  }
  if (f.modified_at !== null) return { text: new Date(f.modified_at * 1000).toLocaleString(), title: "This file has no capture time; this is when it was last written" };
  return null;
}

export function PhotoWindow(props: PhotoWindowProps) {
  const { invoke, actions, onClose } = props;
  const keep = browseSlots.useWindowNarrowing();
  const files = useMemo(() => {
    const kept = keep ? props.files.filter(keep) : [];
    return kept.length > 0 ? kept : props.files;
  }, [keep, props.files]);
  const [view, setView] = useState<WindowView>(props.startView);
  const loop = storedLoop();
  const { index, file, current, close, zoom, setZoom, pixelFactor, setPixelFactor, levels, step, jumpTo, rotate, dims, placeholder } = useViewer({
    files,
    startIndex: props.startIndex,
    invoke,
    loop,
    rotateAction: actions.rotate,
    listenFn: props.listenFn,
    onClose,
  });
  const noEdit = file ? hasNoEditTools(file) : true;
  const shownView: WindowView = noEdit ? "tag" : view;
  const caption = useRef<CaptionPanelHandle | null>(null);
  const tagByCode = useCallback((code: string, source: string) => caption.current?.quickTagByCode(code, source) ?? Promise.resolve(false), []);


  // A mark goes to the photo in front when it is given (see the cull view).
  const rate = useCallback(
    (n: number) => {
      const { index, file: shown } = current();
      if (!shown) return;
      actions.rate([shown.file_path], n);
      if (n > 0 && props.advanceOnRate && canAdvance(index, files.length, loop)) step(1);
    },
    [current, actions, props.advanceOnRate, files.length, loop, step],
  );
  const setColor = useCallback(
    (label: ColorLabel | null) => {
      const shown = current().file;
      if (shown) actions.color([shown.file_path], label);
    },
    [current, actions],
  );
  const act = useCallback(
    (a: ViewerAction) => {
      const shown = current().file;
      if (!shown) return;
      const p = shown.file_path;
      switch (a.kind) {
        case "close":
          return close();
        case "toCull":
          return props.toCull(p);
        case "trash":
          return actions.trash?.([p], a.confirm);
        case "step":
          return step(a.by);
        case "neighbour": {
          const to = props.neighbour?.(p, a.by);
          if (to) jumpTo(to);
          return;
        }
        case "rotate":
          return rotate(a.dir);
        case "open":
          if (a.view === "external") return actions.external?.([p]);
          return setView(a.view);
        case "zoom":
          return setZoom((z) => (a.to === "in" ? zoomIn(levels, z) : a.to === "out" ? zoomOut(levels, z) : a.to === "cycle" ? zoomCycle(levels, z) : 1));
        case "protect":
          return actions.protect([p]);
        case "color":
          return setColor(a.label);
        case "rate":
          return rate(a.rating);
        default:
          // Undo, apply, flip and the autofocus points belong to the panels.
          raise("tvl:window-edit-action", a.kind);
          return;
      }
    },
    [current, close, props, actions, step, jumpTo, rotate, levels, setColor, rate, setZoom],
  );

  // A layout effect: the keys are the window's from its first paint.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (anyModalOpen() || !file) return;
      const t = e.target as HTMLElement | null;
      const typing = !!t && (t.tagName === "TEXTAREA" || t.isContentEditable || (t.tagName === "INPUT" && (t as HTMLInputElement).type !== "range"));
      const a = windowKey(e, { view: shownView, noEditTools: noEdit });
      // A held key turns once.
      if (!a || (a.kind === "rotate" && e.repeat)) return;
      // A slider or the tone curve keeps its arrow keys.
      if (a.kind === "step" && !e.ctrlKey && !e.metaKey && t && ((t.tagName === "INPUT" && (t as HTMLInputElement).type === "range") || t.closest?.("[data-keeps-arrows]"))) return;
      // While typing only the stepping and rating shortcuts with Ctrl or Cmd work.
      if (typing && !((a.kind === "step" || a.kind === "rate") && (e.ctrlKey || e.metaKey))) return;
      e.preventDefault();
      e.stopPropagation();
      act(a);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [act, file, shownView, noEdit]);

  const protectShown = useCallback(() => {
    const shown = current().file;
    if (shown) actions.protect([shown.file_path]);
  }, [current, actions]);
  useViewerMenu(rate, setColor, rotate, protectShown);

  if (!file) return null;
  const rating = props.rating(file.file_path);
  const label = props.color(file.file_path);
  const when = timeText(file);
  const d = dims.get(file.file_path);
  const Panel = browseSlots.windowPanels[shownView];
  const Editor = shownView !== "tag" ? browseSlots.windowEditor : null;
  const Faces = shownView === "tag" ? browseSlots.windowFaces : null;
  const FaceBoxes = shownView === "tag" ? browseSlots.windowFaceBoxes : null;
  const Memo = shownView === "tag" && file.voice_memo ? browseSlots.windowMemo : null;

  return (
    <div className="fixed inset-0 flex flex-col bg-neutral-950 text-white" style={{ zIndex: 950 }} data-testid="photo-window">
      <div className="flex flex-wrap items-center gap-3 px-3 py-2 text-sm">
        <span className="font-semibold">{file.file_name}</span>
        <span>{`${index + 1} / ${files.length}`}</span>
        {file.kind === "view" && (
          <span className="rounded bg-white/20 px-1" title="This file type is shown for viewing: its metadata can be read, but Tarnsvale never writes into it">
            View only
          </span>
        )}
        {props.isProtected(file) && (
          <span className="rounded bg-amber-600 px-1" title="Protected: set in the camera, or tagged with T here or in another culling tool. Press T to unprotect">
            Protected
          </span>
        )}
        <span className="flex gap-1" role="tablist">
          {(["tag", "crop", "edit"] as const).map((v) => (
            <button key={v} type="button" role="tab" aria-selected={shownView === v} disabled={v !== "tag" && noEdit} onClick={() => setView(v)} className={shownView === v ? "underline" : ""}>
              {v === "tag" ? "Tag" : v === "crop" ? "Crop" : "Edit"}
            </button>
          ))}
        </span>
        <span className="flex">
          {[1, 2, 3, 4, 5].map((n) => (
            <button key={n} type="button" className={n <= rating ? "text-yellow-400" : "text-white/40"} title={n === rating ? `Rated ${n} — click again to clear` : `Rate ${n} (Ctrl+${n})`} onClick={() => rate(starClick(rating, n))}>
              <StarIcon />
            </button>
          ))}
        </span>
        <span className="flex gap-1">
          {COLOR_LABELS.map((c, i) => (
            <button key={c} type="button" className={`h-4 w-4 rounded-full ${label === c ? "ring-2 ring-white" : ""}`} style={{ background: COLOR_SWATCH[c] }} title={label === c ? `${COLOR_NAMES[c]} — click to clear` : `${COLOR_NAMES[c]} (key ${i + 1})`} onClick={() => setColor(dotClick(label, c))} />
          ))}
        </span>
        <span data-testid="window-zoom">{zoomLabel(zoom, pixelFactor)}</span>
        <span className="ml-auto flex gap-2">
          <button type="button" title="Full-screen view of this photo (Ctrl+Shift+F)" onClick={() => props.toCull(file.file_path)}>
            <MaximizeIcon />
          </button>
          {actions.trash && (
            <button type="button" title="Move to Trash (Delete or Ctrl+Backspace)" onClick={() => actions.trash?.([file.file_path], true)}>
              <TrashIcon />
            </button>
          )}
          <button type="button" title="Close (Esc)" onClick={close}>
            <CloseIcon />
          </button>
        </span>
      </div>
      <div className="flex min-h-0 flex-1">
        {Editor && shownView !== "tag" ? (
          <Editor key={file.file_path} file={file} view={shownView} invoke={invoke} known={d ? { width: d.width ?? null, height: d.height ?? null } : undefined} />
        ) : (
          <>
        <div className="relative min-w-0 flex-1">
          <Stage key={`${file.file_path}|${rotationVersions.get(file.file_path)}`} file={file} invoke={invoke} zoom={zoom} onPixelFactor={setPixelFactor} placeholder={placeholder} rotationVersion={rotationVersions.get(file.file_path)} />
          {FaceBoxes && <FaceBoxes file={file} />}
          <button type="button" className="absolute left-2 top-1/2" title="Previous (←)" onClick={() => step(-1)}>
            ‹
          </button>
          <button type="button" className="absolute right-2 top-1/2" title="Next (→)" onClick={() => step(1)}>
            ›
          </button>
        </div>
        {(Panel || Faces || Memo) && (
          <div className="w-96 shrink-0 overflow-y-auto border-l border-white/10">
            {Faces && <Faces file={file} />}
            {Panel && <Panel file={file} view={shownView} rosterMode={props.rosterMode ?? "iptc"} handle={caption} />}
            {Memo && file.voice_memo && <Memo memoPath={file.voice_memo} tagByCode={tagByCode} />}
          </div>
        )}
          </>
        )}
      </div>
      <div className="flex flex-wrap gap-4 px-3 py-1 text-xs text-white/60">
        {when && <span title={when.title}>{when.text}</span>}
        <span>{dimensionsText(d?.width, d?.height)}</span>
        <span>← → / Tab / Ctrl+B Ctrl+N nav · [ ] rotate · + − zoom (¼ steps) · drag to pan</span>
        <span>1-8 color · Ctrl+0-5 rate · T protect · I/C/E views · A AF points · Esc close</span>
        {shownView !== "tag" && <span>X flips · \ before/after · Esc closes</span>}
      </div>
    </div>
  );
}
