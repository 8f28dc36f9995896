// The delivery layer of the browse screen: the Sent and Failed marks of the
// shown photos (recorded in the delivery log, with the live results of the
// running sends over them), the FTP status menu with the marks reset, the
// last-send pill and the queues of the destinations' watch folders.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { raise } from "../../frame/bus";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import type { SentMark, SentView } from "../browse/filters";
import type { Tile } from "../browse/pairs";
import { counted, isRawPath } from "./sendRules";
import { badgeTitle, mergeMarks, sendTracker, stateOf, type KeyMark, type Recorded } from "./tracker";
import { WatchFolders, type WatchQueue } from "./watchFolders";
import { ChevronDownIcon, CloseIcon } from "../../frame/icons";
import { traceFailure } from "../../frame/activity";

// Raised with a delivery set to open the Send to FTP dialog on it.
export const SEND_SET = "tvl:send-to-ftp-set";
// The menu items' events, raised by the toolbar buttons as well.
export const SEND_TO_FTP = "tvl:send-to-ftp";
export const EXPORT_ZIP = "tvl:export-zip";

// Whether a ZIP export started from the browse screen runs.
let exporting = false;
export function setExporting(on: boolean): void {
  exporting = on;
  for (const l of [...pillListeners]) l();
}

// Whether the Send to FTP dialog is open: the watch-folder queues hide meanwhile.
let sendDialogOpen = false;
export function setSendDialogOpen(on: boolean): void {
  sendDialogOpen = on;
  for (const l of [...pillListeners]) l();
}

export type LastSend = { status: "sending" | "success" | "partial" | "failed"; ok: number; failed: number; total: number; token: string };
let lastSend: LastSend | null = null;
const pillListeners = new Set<() => void>();
export function setLastSend(s: LastSend | null): void {
  lastSend = s;
  for (const l of [...pillListeners]) l();
}

// The records of files last listed, to notice a file replaced under the same name.
type FileRecord = { size: number; capture: number | null; subsec: number | null };
const lastSeen = new Map<string, FileRecord>();

function useTracker(): number {
  const [gen, setGen] = useState(0);
  useEffect(() => sendTracker.subscribe(() => setGen((g) => g + 1)), []);
  return gen;
}

export type DeliveryInputs = {
  tiles: readonly Tile[];
  // The tiles that pass the screen's other filters, for the menu's counts.
  passing: readonly Tile[];
  folder: string | null;
  view: SentView;
  setView: (v: SentView) => void;
  // How many photos are selected, for the send and export buttons.
  selected: number;
};

export type DeliveryLayer = { mark: (path: string) => SentMark; title: (path: string) => string; bar: ReactNode };

const VIEW_LABELS: Record<SentView, string> = { all: "Hide sent", hide: "Sent hidden", sent: "Sent only", unsent: "Unsent", failed: "Failed", unmarked: "Not marked" };
const VIEW_NAMES: Record<SentView, string> = { all: "all photos", hide: "unsent", sent: "sent", unsent: "unsent", failed: "failed", unmarked: "photos not marked" };
const MENU: [SentView, string, string][] = [
  ["all", "All photos", "Sent or not"],
  ["hide", "Hide sent", "What's left to send, failed ones included"],
  ["sent", "Sent", "The last send went through"],
  ["unsent", "Unsent", "On a running send, not gone through yet"],
  ["failed", "Failed", "The last send didn't go through"],
  ["unmarked", "Not marked", "Never put on a send, or reset"],
];

export function useSentMarks({ tiles, passing, folder, view, setView, selected }: DeliveryInputs): DeliveryLayer {
  const { showToast } = useToast();
  const gen = useTracker();
  const [recorded, setRecorded] = useState<{ rec: Recorded; after: Set<string> } | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [menu, setMenu] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [, setPillGen] = useState(0);
  const [queues, setQueues] = useState<WatchQueue[]>([]);

  const photos = useMemo(() => tiles.map((t) => ({ key: t.file.file_path, paths: t.group.files.map((f) => f.file_path) })), [tiles]);
  const allPaths = useMemo(() => [...new Set(photos.flatMap((p) => p.paths))], [photos]);
  const pathsKey = allPaths.join("\n");

  // A file replaced under its name loses its marks, until the log is read
  // again for it.
  const changed = useMemo(() => {
    const out = new Set<string>();
    for (const t of tiles) {
      for (const f of t.group.files) {
        const now: FileRecord = { size: f.file_size, capture: f.capture_at, subsec: f.capture_subsec_ms };
        const before = lastSeen.get(f.file_path);
        lastSeen.set(f.file_path, now);
        if (!before) continue;
        const differs =
          before.capture !== null && now.capture !== null ? before.capture !== now.capture || (before.subsec !== null && now.subsec !== null && before.subsec !== now.subsec) : before.size !== now.size;
        if (differs) out.add(f.file_path);
      }
    }
    return out;
  }, [tiles]);
  useEffect(() => {
    if (changed.size > 0) sendTracker.forget((p) => changed.has(p));
  }, [changed]);

  const finished = sendTracker.finished;
  const latestRequest = useRef(0);
  useEffect(() => {
    const list = pathsKey === "" ? [] : pathsKey.split("\n");
    if (list.length === 0) return;
    const id = ++latestRequest.current;
    callCommand("ftp_delivery_state", { paths: list }).then(
      (rec) => {
        if (id === latestRequest.current) setRecorded({ rec, after: changed });
      },
      traceFailure("sent marks"),
    );
  }, [pathsKey, refresh, finished, changed]);

  useEffect(() => {
    const l = () => setPillGen((g) => g + 1);
    pillListeners.add(l);
    return () => void pillListeners.delete(l);
  }, []);

  // Watch folders, for this mount of the screen.
  const watchRef = useRef<WatchFolders | null>(null);
  useEffect(() => {
    const w = new WatchFolders({
      list: (f) => callCommand("browse_list_photos", { folder: f, recursive: false }),
      subscribe: (f) => void callCommand("dir_watch_subscribe", { path: f }).catch(traceFailure("dir_watch_subscribe")),
      unsubscribe: (f) => void callCommand("dir_watch_unsubscribe", { path: f }).catch(traceFailure("dir_watch_unsubscribe")),
      onQueues: setQueues,
    });
    watchRef.current = w;
    let stop: (() => void) | null = null;
    callCommand("ftp_destinations_list").then(
      (ds) => void w.add(ds),
      traceFailure("ftp_destinations_list"),
    );
    try {
      stop = listen("dir-changed", (p) => w.changed(p.path));
    } catch {
      // change events that cannot be heard: the queue stays empty
    }
    return () => {
      stop?.();
      w.stop();
      watchRef.current = null;
      setQueues([]);
    };
  }, []);
  const marks = useMemo(
    () => {
      let rec = pathsKey === "" ? null : (recorded?.rec ?? null);
      if (rec && recorded && recorded.after !== changed && changed.size > 0) {
        rec = { sent: Object.fromEntries(Object.entries(rec.sent).filter(([p]) => !changed.has(p))), failed: Object.fromEntries(Object.entries(rec.failed).filter(([p]) => !changed.has(p))) };
      }
      return mergeMarks(photos, rec, sendTracker);
    },
    // the tracker changes in place; its generation tells when
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [photos, recorded, gen, changed, pathsKey],
  );
  const mark = useCallback((p: string): SentMark => stateOf(marks.get(p)), [marks]);
  const title = useCallback((p: string) => {
    const m: KeyMark | undefined = marks.get(p);
    return m && m.status ? badgeTitle(m) : "";
  }, [marks]);

  const count = (v: SentView) => passing.filter((t) => (v === "all" ? true : v === "hide" ? mark(t.file.file_path) !== "sent" : mark(t.file.file_path) === v)).length;
  const states = tiles.map((t) => mark(t.file.file_path));
  const anyMarked = states.some((s) => s === "sent" || s === "failed");
  const inFlight = allPaths.length > 0 && sendTracker.carries(allPaths);
  const showMenu = anyMarked || states.includes("unsent") || view !== "all" || inFlight;
  const sentCount = count("sent");

  const reset = async () => {
    setConfirm(false);
    try {
      await callCommand("ftp_marks_reset", { paths: allPaths });
    } catch (e) {
      showToast(`Couldn't reset the sent marks: ${String(e)}`, "error");
      return;
    }
    setView("all");
    const set = new Set(allPaths);
    sendTracker.forget((p) => set.has(p));
    setRecorded(null);
    setRefresh((n) => n + 1);
    showToast("Sent marks reset. Your Delivery log keeps the full history.", "success");
  };

  const pill = lastSend;
  const live = pill?.status === "sending" ? sendTracker.counters(pill.token) : null;
  const queueShown = sendDialogOpen ? [] : queues.filter((q) => q.paths.length > 0);

  const bar = (
    <>
      <button type="button" title={selected === 0 ? "Select photos to send" : `Send ${selected} file(s) to a saved FTP destination`} onClick={() => selected > 0 && raise(SEND_TO_FTP)}>
        FTP
      </button>
      <button type="button" disabled={selected === 0 || exporting} title={selected === 0 ? "Select photos to package" : `Bundle ${selected} file(s) into a ZIP archive`} onClick={() => raise(EXPORT_ZIP)}>
        {exporting ? "Exporting…" : "ZIP"}
      </button>
      {showMenu && (
        <span className="relative inline-flex items-center gap-1" data-testid="ftp-status">
          <button
            type="button"
            className="rounded border px-1"
            title={view === "all" ? `Hide the ${counted(sentCount, "photo")} already sent by FTP` : view === "hide" ? `${counted(sentCount, "photo")} sent and hidden. Click to show all` : `Showing ${VIEW_NAMES[view]} only. Click to show all`}
            onClick={() => setView(view === "all" ? "hide" : "all")}
          >
            {VIEW_LABELS[view]} <span className="tl-muted">{view === "all" || view === "hide" ? sentCount : count(view)}</span>
          </button>
          <button type="button" aria-label="Show by FTP status" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
            <ChevronDownIcon />
          </button>
          {menu && (
            <div role="menu" aria-label="Show by FTP status" className="tl-menu absolute left-0 top-full z-50 w-72 rounded border bg-white p-1 text-sm shadow" onMouseLeave={() => setMenu(false)}>
              <div className="px-2 text-xs font-medium tl-muted">Show by FTP status</div>
              {MENU.map(([v, label, help]) => (
                <button
                  key={v}
                  type="button"
                  role="menuitemradio"
                  aria-checked={view === v}
                  className="block w-full px-2 text-left"
                  onClick={() => {
                    setView(v);
                    setMenu(false);
                  }}
                >
                  <span className="flex justify-between">
                    <span>{label}</span>
                    <span className="tl-muted">{count(v)}</span>
                  </span>
                  <span className="block text-xs tl-muted">{help}</span>
                </button>
              ))}
              {folder && (
                <button
                  type="button"
                  role="menuitem"
                  className="block w-full border-t px-2 text-left"
                  disabled={inFlight || !anyMarked}
                  onClick={() => {
                    setMenu(false);
                    setConfirm(true);
                  }}
                >
                  {inFlight ? "Reset sent marks (wait for the send to finish)" : "Reset sent marks…"}
                </button>
              )}
              <button
                type="button"
                role="menuitem"
                className="block w-full px-2 text-left"
                onClick={() => {
                  setMenu(false);
                  raise("tvl:help-open", "browse");
                }}
              >
                How sent marks work
              </button>
            </div>
          )}
        </span>
      )}
      {pill && (
        <span className="inline-flex items-center gap-1 rounded border px-1" data-testid="last-send" title={pill.status === "sending" ? "FTP send in progress — each photo is marked as it lands" : `Last FTP send — status: ${pill.status}`}>
          <span>
          {pill.status === "sending" && live
            ? `Sent ${live.ok}/${pill.total}${live.failed > 0 ? ` · ${live.failed} failed` : ""}`
            : pill.status === "success"
              ? `Sent ${pill.ok}`
              : pill.status === "partial"
                ? `Partial ${pill.ok}/${pill.ok + pill.failed}`
                : `Failed ${pill.failed}`}
          </span>
          <button type="button" aria-label="Dismiss" onClick={() => setLastSend(null)}>
            <CloseIcon />
          </button>
        </span>
      )}
      {queueShown.map((q) => (
        <span key={q.destinationId} className="inline-flex items-center gap-1 rounded border border-sky-600 px-1" data-testid="watch-queue">
          {`${counted(q.paths.length, "new file")} in ${q.folder.replace(/\/+$/, "").split("/").pop()} · ${q.destinationName}`}
          <button
            type="button"
            className="tl-link"
            onClick={() => {
              const paths = q.paths;
              watchRef.current?.take(q.destinationId, paths);
              const raw = paths.filter((p) => isRawPath(p));
              raise(SEND_SET, { both: paths, raw, jpeg: paths.filter((p) => !raw.includes(p)) });
            }}
          >
            Review & send
          </button>
          <button type="button" className="tl-link" title="Drop these from the queue without sending" onClick={() => watchRef.current?.take(q.destinationId, q.paths)}>
            Dismiss
          </button>
        </span>
      ))}
      {confirm && (
        <ModalDialog
          open
          onClose={() => setConfirm(false)}
          title="Reset sent marks?"
          actions={
            <>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setConfirm(false)}>
                Cancel
              </button>
              <button type="button" className="tl-btn tl-btn-danger" onClick={() => void reset()}>
                Reset marks
              </button>
            </>
          }
        >
          <p className="text-sm">{`${counted(tiles.length, "photo")} in this folder will lose their sent and failed marks, so Hide sent starts over for your next send.`}</p>
          <p className="mt-2 text-sm tl-muted">Your Delivery log keeps the full history. This can't be undone.</p>
        </ModalDialog>
      )}
    </>
  );
  return { mark, title, bar };
}
