// The diagnostic report: what the back end probes plus what only the page can
// see, as one plain text to copy and send.
import { useState } from "react";
import { usePromised } from "../host/useCommand";
import { callCommand } from "../host/callCommand";
import { convertFileSrc } from "../host/asset";
import { activityLines, copyText, uiTraceEntries, type TraceEntry } from "../frame/activity";
import { useToast } from "../frame/toast";
import { frameSlots } from "../frame/slots";
import { BlurCalibrationPanel } from "./labs/BlurCalibrationPanel";
import type { DiagnosticsReport } from "../host/contract";

type Report = DiagnosticsReport;

// Folder listings of this run, recorded by the browser screen when it lands.
export const folderWalks: string[] = [];

const pad = (n: number) => String(n).padStart(2, "0");
const timeOfDay = (t: number) => {
  const d = new Date(t);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
export const traceLine = (e: TraceEntry) => `${timeOfDay(e.t)} [${e.cat}] ${e.msg}`;

function imageTest(url: string): Promise<string> {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve("TIMEOUT (5s) — asset:// never resolved"), 5000);
    img.onload = () => {
      clearTimeout(timer);
      resolve(`LOADED ${img.naturalWidth}x${img.naturalHeight} — asset:// renders OK`);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve("onerror — asset:// failed to load/decode");
    };
    img.src = url;
  });
}

async function fetchTest(url: string): Promise<string> {
  try {
    const r = await fetch(url);
    return `status ${r.status} ${r.statusText}, content-type ${r.headers.get("content-type") ?? "?"}`;
  } catch (e) {
    return `fetch threw: ${String(e)}`;
  }
}

export function cssProbe(): string[] {
  const lines = [`stylesheets loaded: ${document.styleSheets.length}`];
  lines.push(`devicePixelRatio: ${window.devicePixelRatio}   viewport: ${window.innerWidth}x${window.innerHeight}`);
  const box = document.createElement("div");
  box.style.cssText = "position:absolute;left:-10000px;top:0;width:200px;visibility:hidden";
  const el = document.createElement("div");
  el.className = "w-full aspect-[4/3] grid bg-surface-2 object-contain";
  box.appendChild(el);
  document.body.appendChild(box);
  try {
    const cs = getComputedStyle(el);
    lines.push(`probe in 200px box: w-full -> width:${cs.width} (expect 200px)`);
    lines.push(`aspect-[4/3] -> aspect-ratio:${cs.aspectRatio || "(none)"}  offsetH:${el.offsetHeight} (expect 150)`);
    lines.push(`grid -> display:${cs.display} (expect grid)`);
    lines.push(`bg-surface-2 -> background-color:${cs.backgroundColor} (expect non-transparent)`);
  } finally {
    box.remove();
  }
  return lines;
}

export async function buildReport(): Promise<string> {
  const L: string[] = [];
  L.push("=== Tarnsvale Veverur — Diagnostic Report ===");
  L.push(`Generated: ${new Date().toISOString()}`);
  L.push(`User agent: ${navigator.userAgent}`);
  L.push(`Origin: ${location.origin}`);
  L.push(`Secure context: ${window.isSecureContext}`);
  L.push("");
  let report: Report | null = null;
  try {
    report = await callCommand("diagnostics_report");
  } catch (e) {
    L.push(`diagnostics_report FAILED: ${typeof e === "string" ? e : String(e)}`);
    L.push("");
  }
  if (report) {
    const r = report;
    L.push("--- Environment ---");
    L.push(`App version: ${r.app_version}`);
    L.push(`Build: ${r.build_profile}`);
    L.push(`Linux: ${r.macos_version} (${r.arch})`);
    L.push(`Identifier: ${r.identifier}`);
    L.push(`HOME: ${r.home}`);
    L.push(`Thumbnail cache dir: ${r.cache_dir}`);
    L.push(`  exists: ${r.cache_exists}   files: ${r.cache_count}   bytes: ${r.cache_bytes}`);
    L.push(`exiftool: ${r.exiftool_path}   exists: ${r.exiftool_exists}`);
    L.push(`exiftool exec: ${r.exiftool_ver}`);
    L.push("");
    L.push("--- Face engine (Vorlink) ---");
    L.push(`Available: ${r.engine_available}   Accelerator: ${r.engine_accelerated}`);
    L.push(`Recognizer: ${r.engine_recognizer}`);
    if (r.engine_init_error) L.push(`Init note/error: ${r.engine_init_error}`);
    L.push(`Self-test: ${r.engine_selftest}`);
    if (r.engine_models) {
      if (r.engine_models.line) L.push(r.engine_models.line);
      L.push(`Model folders, in order: ${r.engine_models.folders.join(" · ")}`);
      for (const m of r.engine_models.models) L.push(`  ${m.role}: ${m.file} in ${m.folder ?? "(not found)"} — ${m.state}`);
    }
    L.push("");
    L.push("--- Database ---");
    L.push(`Writable: ${r.db_writable}`);
    if (r.db_error) L.push(`DB error: ${r.db_error}`);
    L.push(`Subjects: ${r.subjects_count}   Categories: ${r.categories_count}`);
    L.push("");
    L.push("--- asset:// self-test (the key test) ---");
    if (r.sample_thumb) {
      const url = convertFileSrc(r.sample_thumb);
      L.push(`Sample cached thumb: ${r.sample_thumb}`);
      L.push(url);
      const [img, fetched] = await Promise.all([imageTest(url), fetchTest(url)]);
      L.push(`<img> load: ${img}`);
      L.push(`fetch(): ${fetched}`);
    } else {
      L.push("No cached thumbnail available to test — browse a folder first, then reopen this report.");
    }
    L.push("");
    const tail = Array.isArray(r.native_log_tail) ? r.native_log_tail : [];
    L.push(`--- Native log (${r.native_log_path || "stderr only"}, last ${tail.length} lines) ---`);
    if (tail.length === 0) L.push("(empty)");
    L.push(...tail);
    L.push("");
  }
  L.push("--- Browse folder walks (this session, newest last) ---");
  L.push(...folderWalks);
  L.push("");
  L.push("--- Activity log (this session, newest last) ---");
  L.push(...activityLines());
  L.push("");
  L.push("--- CSS sanity probe ---");
  try {
    L.push(...cssProbe());
  } catch (e) {
    L.push(`cssProbe FAILED: ${String(e)}`);
  }
  L.push("");
  const trace = uiTraceEntries();
  L.push("--- Errors / warnings (most important) ---");
  const important = trace.filter((e) => e.cat === "error" || e.cat === "js-error" || e.cat === "warn");
  if (important.length === 0) L.push("(none captured)");
  else L.push(...important.map(traceLine));
  L.push("");
  L.push("--- Runtime log ---");
  const counts = new Map<string, number>();
  for (const e of trace) counts.set(e.cat, (counts.get(e.cat) ?? 0) + 1);
  L.push(`event counts: ${counts.size === 0 ? "(none)" : [...counts].map(([k, n]) => `${k}=${n}`).join("  ")}`);
  const rest = trace.filter((e) => !["geo", "geo*", "thumb", "img"].includes(e.cat)).slice(-80);
  if (rest.length === 0) L.push("(no non-thumbnail events — reproduce the issue, then reopen this report)");
  else L.push(...rest.map(traceLine));
  return L.join("\n");
}

export default function Diagnostics() {
  const [copied, setCopied] = useState(false);
  const { showToast } = useToast();
  const text = usePromised(() => buildReport().catch((e: unknown) => String(e)), []) ?? null;
  const Calibration = frameSlots.screens["diagnostics-calibration"];
  return (
    <div className="flex h-full min-h-0 flex-col gap-3 overflow-auto p-6">
      <div className="flex items-center gap-3">
        <h1 className="text-lg font-semibold">Diagnostic Report</h1>
        <button
          type="button"
          className="tl-btn tl-btn-primary"
          disabled={text === null}
          onClick={async () => {
            if (text === null) return;
            if (!(await copyText(text))) {
              showToast("Couldn't copy the report: the clipboard refused it. Select the report below and copy it yourself.", "error");
              return;
            }
            showToast("Report copied to the clipboard", "success", { log: false });
            setCopied(true);
            setTimeout(() => setCopied(false), 2000);
          }}
        >
          {copied ? "Copied!" : "Copy report"}
        </button>
      </div>
      <p className="text-sm">
        If thumbnails don't render: open the folder that fails first, then come here so the runtime log captures it.
        Click <b>Copy report</b> and send it over.
      </p>
      <BlurCalibrationPanel />
      {Calibration && <Calibration />}
      {text === null ? (
        <p className="text-sm">Gathering diagnostics…</p>
      ) : (
        <pre data-testid="diagnostics-report" className="tl-code-block overflow-auto whitespace-pre-wrap rounded p-3 font-mono text-xs">
          {text}
        </pre>
      )}
    </div>
  );
}
