// The collapsible activity strip at the foot of the Browse screen's rail.
import { useEffect, useState, useSyncExternalStore } from "react";
import { callCommand } from "../host/callCommand";
import { activitySnapshot, activityVersion, clearActivity, copyText, markActivityRead, subscribeActivity } from "./activity";
import { TaskCard } from "./TaskTray";
import { useToast } from "./toast";
import { useTasks } from "./tasks";
import { InfoIcon } from "./icons";

const OPEN_KEY = "tvl-local.browse.activityOpen";
const pad = (n: number) => String(n).padStart(2, "0");
const hm = (t: number) => {
  const d = new Date(t);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};
const hms = (t: number) => {
  const d = new Date(t);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};

export function ActivityPanel() {
  useSyncExternalStore(subscribeActivity, activityVersion);
  const snap = activitySnapshot();
  const { showToast } = useToast();
  const { tasks, dismissTask, panelMounted } = useTasks();
  const [open, setOpen] = useState(() => {
    try {
      return localStorage.getItem(OPEN_KEY) === "1";
    } catch {
      // storage unavailable: the default
      return false;
    }
  });

  useEffect(() => panelMounted(), [panelMounted]);
  useEffect(() => {
    if (open) markActivityRead();
  }, [open, snap.version]);

  const toggle = () => {
    const next = !open;
    setOpen(next);
    try {
      localStorage.setItem(OPEN_KEY, next ? "1" : "0");
    } catch {
      // storage refused (full or turned off): the panel's state stays for this run
    }
  };
  const copy = async (text: string, label: string) => {
    if (await copyText(text)) showToast(`Copied the ${label} to the clipboard`, "success", { log: false, durationMs: 1500 });
    else showToast(`Couldn't copy the ${label} to the clipboard`, "error", { log: false });
  };
  const reveal = async () => {
    try {
      const path = await callCommand("activity_log_path");
      await callCommand("shell_reveal_in_finder", { path });
    } catch (e) {
      showToast(`Couldn't reveal the log: ${typeof e === "string" ? e : e instanceof Error ? e.message : String(e)}`, "error");
    }
  };
  const running = tasks.filter((t) => t.status === "running").length;
  const waiting = tasks.filter((t) => t.status === "queued").length;
  const taskSummary = running > 0 ? `${running} running${waiting > 0 ? ` · ${waiting} waiting` : ""}` : waiting > 0 ? `${waiting} waiting` : `${tasks.length}`;
  const newest = snap.entries[0];
  return (
    <div className="tl-activity border-t text-xs" data-testid="activity-panel">
      {tasks.length > 0 && (
        <div className="p-2">
          <div className="mb-1 font-semibold">
            Tasks <span className="tl-muted">{taskSummary}</span>
          </div>
          {tasks.map((t) => (
            <TaskCard key={t.id} task={t} compact onDismiss={() => dismissTask(t.id)} />
          ))}
        </div>
      )}
      <div className="flex items-center gap-2 px-2 py-1">
        <button type="button" className="font-semibold" title={open ? "Hide the activity log" : "Show the activity log"} onClick={toggle}>
          Activity
        </button>
        <span className="tl-icon-button" title="Messages from this session, newest at the top. Red lines are errors. Alt+click a line to copy its text.">
          <InfoIcon />
        </span>
        {open ? (
          <span className="tl-muted">{snap.entries.length}</span>
        ) : (
          <>
            {snap.unseenErrors > 0 && (
              <span className="tl-badge rounded px-1" title={`${snap.unseenErrors} ${snap.unseenErrors === 1 ? "error" : "errors"} since you last looked`}>
                {snap.unseenErrors}
              </span>
            )}
            {newest && <span className={`truncate ${newest.level === "error" ? "tl-danger" : ""}`}>{newest.message}</span>}
          </>
        )}
      </div>
      {open && (
        <div>
          <div className="max-h-48 overflow-auto px-2">
            {snap.entries.length === 0 ? (
              <p className="tl-muted">Nothing yet. Messages stay here after they fade.</p>
            ) : (
              snap.entries.map((e) => (
                <p
                  key={e.id}
                  className={`whitespace-pre-wrap ${e.level === "error" ? "tl-danger" : ""}`}
                  title={`${hm(e.t)} · Alt+click to copy this line's text`}
                  onClick={(ev) => {
                    if (ev.altKey) void copy(e.message, "log line");
                  }}
                >
                  <span className={`tl-dot tl-dot-${e.level} mr-1 inline-block h-2 w-2 rounded-full`} />
                  {e.message}
                </p>
              ))
            )}
          </div>
          <div className="flex gap-2 px-2 py-1">
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              disabled={snap.entries.length === 0}
              onClick={() => void copy([...snap.entries].reverse().map((e) => `${hms(e.t)} ${e.level.toUpperCase()} ${e.message}`).join("\n"), "activity log")}
            >
              Copy all
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" title="Clears this list only — the log file on disk keeps everything" onClick={clearActivity}>
              Clear
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" title="Show today's log file" onClick={reveal}>
              Reveal file
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
