// The rules of the send and export dialogs, apart from their screens: the
// values a send resolves to, the keys it sends, the progress texts of the
// task tray and the remembered export choices.
import type { CommandArgs } from "../../host/commands";
import type { FtpDestination, SendRow, SendSummary } from "../../host/contract";

export type Kind = "both" | "jpeg" | "raw";
export type DeliverySet = { both: string[]; jpeg: string[]; raw: string[] };

export const SEND_STATUS_LABELS: Record<string, string> = { success: "Success", partial: "Partial", failed: "Failed", running: "Running", cancelled: "Cancelled" };

type SendCounts = Pick<SendRow, "status" | "file_count" | "success_count" | "failure_count">;

// A send's counts as its delivery log row shows them: what arrived of the
// files asked, what failed, and what a cancel left unsent.
export function sendCountsText(s: SendCounts): string {
  const parts = [`${s.success_count}/${s.file_count} ok`];
  if (s.failure_count > 0) parts.push(`${s.failure_count} failed`);
  const unsent = s.file_count - s.success_count - s.failure_count;
  if (s.status === "cancelled" && unsent > 0) parts.push(`${unsent} cancelled`);
  return parts.join(" · ");
}

// The record a send's lines are told from: its delivery log row, or, for a
// send that never got one, its own answer over the files asked.
export function sendCounts(summary: SendSummary, asked: number, rows: readonly SendRow[]): SendCounts {
  const row = summary.send_id > 0 ? rows.find((r) => r.id === summary.send_id) : undefined;
  return row ?? { status: summary.status, file_count: asked, success_count: summary.success_count, failure_count: summary.failure_count };
}

// The activity line of a finished send, told from its record: the
// destination and folder label that name the send, what arrived of the
// files asked, and what failed or a cancel left unsent; `error` is the
// send's own reason.
export function sendActivityText(name: string, folder: string, s: SendCounts, error: string | null): { level: "success" | "error"; text: string } {
  const sent = `sent ${s.success_count}/${s.file_count} to ${name} · ${folder}`;
  const unsent = s.file_count - s.success_count - s.failure_count;
  const failed = s.failure_count > 0 ? ` · ${s.failure_count} failed` : "";
  const why = error ? ` · ${error}` : "";
  switch (s.status) {
    case "success":
      return { level: "success", text: `FTP: ${sent}` };
    case "cancelled":
      return { level: "success", text: `FTP: cancelled · ${sent}${failed}${unsent > 0 ? ` · ${unsent} cancelled` : ""}` };
    case "partial":
      return { level: "error", text: `FTP: ${sent}${failed}${why}` };
    default:
      return { level: "error", text: `FTP: send to ${name} · ${folder} failed · ${error ?? `all ${s.failure_count} files failed`}` };
  }
}

// A plural noun after a count: singular for 1.
export function counted(n: number, noun: string): string {
  return `${n} ${n === 1 ? noun : `${noun}s`}`;
}

const RAW = new Set(["arw", "cr2", "cr3", "crw", "dng", "erf", "kdc", "mef", "mos", "mrw", "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f", "3fr", "iiq"]);
export function isRawPath(path: string): boolean {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 && RAW.has(name.slice(dot + 1).toLowerCase());
}

// Every file of the chosen photos, a pair counting as its files; "JPEG only"
// and "RAW only" hold the files of that kind, paired or not, so a lone RAW
// never goes with the JPEGs.
type GroupFile = { file_path: string; kind?: string };
export function deliverySet(paths: readonly string[], groups: readonly { files: readonly GroupFile[] }[]): DeliverySet {
  const byPath = new Map<string, readonly GroupFile[]>();
  for (const g of groups) for (const f of g.files) byPath.set(f.file_path, g.files);
  const out: DeliverySet = { both: [], jpeg: [], raw: [] };
  const seen = new Set<string>();
  for (const p of paths) {
    const members = byPath.get(p) ?? [{ file_path: p }];
    for (const f of members) {
      if (seen.has(f.file_path)) continue;
      seen.add(f.file_path);
      out.both.push(f.file_path);
      const raw = f.kind === "raw" || isRawPath(f.file_path);
      (raw ? out.raw : out.jpeg).push(f.file_path);
    }
  }
  return out;
}

// Whether the set holds JPEG and RAW files, so the kind can be chosen.
export function mixedKinds(set: DeliverySet): boolean {
  return set.both.some(isRawPath) && set.both.some((p) => !isRawPath(p));
}

export function normalizeFolder(text: string): string {
  const parts = text.split("/").map((p) => p.trim()).filter((p) => p !== "");
  return (text.trimStart().startsWith("/") ? "/" : "") + parts.join("/");
}

// The per-send overrides, each undefined until the user changes it.
export type Overrides = {
  longEdge?: string;
  dontEnlarge?: boolean;
  quality?: string;
  sizeLimit?: string;
  sharpen?: string;
  watermark?: string;
  includeSidecars?: boolean;
  applyEdits: boolean;
  // The rename pattern of this send, and numbering restarted at a number.
  pattern?: string;
  restart?: boolean;
  restartAt?: number;
};

const int = (text: string): number => {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : Number.NaN;
};

export type Effective = { longEdge: number; dontEnlarge: boolean; quality: number; sizeLimit: number; sharpen: string; watermark: string; includeSidecars: boolean; pattern: string };

export function effective(o: Overrides, d: Partial<FtpDestination> | null): Effective {
  const le = o.longEdge !== undefined ? Math.max(0, int(o.longEdge) || 0) : d?.max_long_edge ?? 0;
  const q = o.quality !== undefined ? (Number.isNaN(int(o.quality)) ? 85 : Math.min(100, Math.max(1, int(o.quality)))) : d?.jpeg_quality ?? 85;
  const sl = o.sizeLimit !== undefined ? Math.max(0, int(o.sizeLimit) || 0) : d?.max_file_size_kb ?? 0;
  return {
    longEdge: le,
    dontEnlarge: o.dontEnlarge ?? d?.dont_enlarge ?? true,
    quality: q,
    sizeLimit: sl,
    sharpen: o.sharpen ?? d?.sharpen ?? "off",
    watermark: o.watermark ?? (d?.watermark_preset_id != null ? String(d.watermark_preset_id) : ""),
    includeSidecars: o.includeSidecars ?? d?.embed_metadata ?? true,
    pattern: (o.pattern ?? d?.filename_pattern ?? "").trim(),
  };
}

export function reencodes(e: Effective): boolean {
  return e.longEdge > 0 || e.sizeLimit > 0 || e.sharpen !== "off" || e.watermark !== "";
}

// The arguments of `ftp_send`: the send's own choices only where they differ
// from the destination, so the destination's later edits still apply to a
// re-run of the recipe.
export function sendArgs(
  d: FtpDestination,
  o: Overrides,
  files: string[],
  token: string,
  remoteDirs?: string[],
  remoteNames?: string[],
): CommandArgs<"ftp_send"> {
  const e = effective(o, d);
  const args: CommandArgs<"ftp_send"> = { destinationId: d.id, filePaths: files, applyEdits: o.applyEdits, progressToken: token };
  if (o.includeSidecars !== undefined) args.includeSidecars = o.includeSidecars;
  if (remoteDirs) args.remoteDirs = remoteDirs;
  if (remoteNames) args.remoteNames = remoteNames;
  if (e.watermark === "") args.applyWatermark = false;
  else args.watermarkPresetId = Number(e.watermark);
  if (o.sharpen !== undefined) args.sharpen = o.sharpen;
  if (e.longEdge !== (d.max_long_edge ?? 0)) args.maxLongEdge = e.longEdge;
  if (e.dontEnlarge !== (d.dont_enlarge ?? true)) args.dontEnlarge = e.dontEnlarge;
  if (e.quality !== (d.jpeg_quality ?? 85)) args.jpegQuality = e.quality;
  if (e.sizeLimit !== (d.max_file_size_kb ?? 0)) args.maxFileSizeKb = e.sizeLimit;
  return args;
}

// The destination a fresh opening picks: the remembered one when listed, else
// the last tested fine, then by order and name.
export function pickDestination(list: FtpDestination[], rememberedId: string | null): FtpDestination | null {
  const remembered = list.find((d) => String(d.id) === rememberedId);
  if (remembered) return remembered;
  const sorted = [...list].sort((a, b) => Number(b.last_test_ok) - Number(a.last_test_ok) || a.sort_index - b.sort_index || a.name.localeCompare(b.name));
  return sorted[0] ?? null;
}

// "tvl-local.ftp.lastPaths": the folder typed per destination, valid while the
// destination's own folder is what it was then.
export const LAST_PATHS = "tvl-local.ftp.lastPaths";
type LastPaths = Record<string, { path: string; base: string }>;

function readLastPaths(text: string | null): LastPaths {
  try {
    const v: unknown = JSON.parse(text ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: LastPaths = {};
    for (const [k, e] of Object.entries(v as Record<string, unknown>)) {
      const r = e as { path?: unknown; base?: unknown } | null;
      if (r && typeof r.path === "string" && typeof r.base === "string") out[k] = { path: r.path, base: r.base };
    }
    return out;
  } catch {
    // text that does not parse reads as the fallback
    return {};
  }
}

export function rememberedFolder(text: string | null, d: FtpDestination): string {
  const e = readLastPaths(text)[String(d.id)];
  return e && e.base.trim() === d.remote_path.trim() ? e.path : d.remote_path;
}

export function rememberFolder(text: string | null, d: FtpDestination, folder: string): string {
  const all = readLastPaths(text);
  if (folder.trim() === d.remote_path.trim()) delete all[String(d.id)];
  else all[String(d.id)] = { path: folder, base: d.remote_path };
  return JSON.stringify(all);
}

// Byte-rate samples of the last six seconds.
export type Sample = { t: number; bytes: number };
export function addSample(samples: Sample[], s: Sample): Sample[] {
  const last = samples[samples.length - 1];
  const next = last && s.bytes < last.bytes ? [s] : [...samples, s];
  while (next.length > 2 && s.t - next[0].t > 6000) next.shift();
  return next;
}

export function rateOf(samples: Sample[]): number | null {
  if (samples.length < 2) return null;
  const a = samples[0];
  const b = samples[samples.length - 1];
  const span = b.t - a.t;
  if (span < 800) return null;
  const r = ((b.bytes - a.bytes) * 1000) / span;
  return r > 0 ? r : null;
}

export function rateText(bytesPerSec: number): string {
  const kb = bytesPerSec / 1000;
  if (kb < 1000) return `${Math.max(1, Math.round(kb))} KB/s`;
  const mb = kb / 1000;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB/s`;
}

export function timeLeftText(seconds: number): string {
  if (seconds < 8) return "a few seconds left";
  if (seconds < 55) return `about ${Math.round(seconds / 5) * 5} sec left`;
  if (seconds < 120) return "about 1 min left";
  if (seconds < 3600) return `about ${Math.round(seconds / 60)} min left`;
  const total = Math.round(seconds / 60 / 5) * 5;
  const h = Math.floor(total / 60);
  const m = total % 60;
  return m === 0 ? `about ${h} hr left` : `about ${h} hr ${m} min left`;
}

export type SendProgress = { token: string | null; file_idx: number; files_total: number; bytes_sent: number; bytes_total: number; done: boolean; retrying?: number; waiting?: string | null };

export function progressDetail(p: SendProgress, rate: number | null): { detail: string; fraction: number } {
  const fraction = p.done ? 1 : p.bytes_total <= 0 ? 0 : Math.min(0.99, p.bytes_sent / p.bytes_total);
  if (p.waiting) return { detail: p.waiting, fraction };
  if (p.file_idx === 0) return { detail: "connecting…", fraction };
  let detail = `file ${Math.min(p.file_idx, p.files_total)} of ${p.files_total}`;
  if (!p.done && (p.retrying ?? 0) > 0) return { detail: `${detail} · retrying`, fraction };
  if (!p.done && rate !== null) {
    detail += ` · ${rateText(rate)}`;
    const left = p.bytes_total - p.bytes_sent;
    if (p.bytes_sent > 0 && left > 0) detail += ` · ${timeLeftText(left / rate)}`;
  }
  return { detail, fraction };
}

// The delivery marks of the browse screen: the outcome of the newest send that
// touched a file wins, whatever order the answers come back in.
export type Mark = { ok: boolean; seq: number };
export function applyOutcome(marks: Map<string, Mark>, path: string, ok: boolean, seq: number): Map<string, Mark> {
  const prev = marks.get(path);
  if (prev && prev.seq > seq) return marks;
  const next = new Map(marks);
  next.set(path, { ok, seq });
  return next;
}

// The export dialog's remembered choices.
export const LONG_EDGES: [number, string][] = [
  [0, "Original"],
  [800, "800 px"],
  [1200, "1200 px"],
  [1600, "1600 px"],
  [2000, "2000 px (web)"],
  [2400, "2400 px"],
  [3200, "3200 px"],
  [-1, "Custom…"],
];

export type ZipChoices = { longEdge: number; custom: string; dontEnlarge: boolean; quality: number; sizeLimit: string; embedMetadata: boolean; sharpen: string };

export function readZipChoices(get: (key: string) => string | null): ZipChoices {
  const le = Number(get("tvl-local.zip.lastLongEdge"));
  const q = Number(get("tvl-local.zip.lastQuality"));
  const sharpen = get("tvl-local.zip.lastSharpen");
  return {
    longEdge: LONG_EDGES.some(([v]) => v === le) ? le : 0,
    custom: get("tvl-local.zip.lastCustomLongEdge") ?? "",
    dontEnlarge: get("tvl-local.zip.lastDontEnlarge") !== "false",
    quality: Math.min(100, Math.max(60, !q || Number.isNaN(q) ? 92 : q)),
    sizeLimit: get("tvl-local.zip.lastMaxFileSizeKb") ?? "",
    embedMetadata: get("tvl-local.zip.lastEmbedMetadata") !== "false",
    sharpen: sharpen === "low" || sharpen === "standard" || sharpen === "high" ? sharpen : "off",
  };
}

export function writeZipChoices(c: ZipChoices, set: (key: string, value: string) => void): void {
  set("tvl-local.zip.lastSharpen", c.sharpen);
  set("tvl-local.zip.lastLongEdge", String(c.longEdge));
  set("tvl-local.zip.lastCustomLongEdge", c.custom);
  set("tvl-local.zip.lastDontEnlarge", String(c.dontEnlarge));
  set("tvl-local.zip.lastQuality", String(c.quality));
  set("tvl-local.zip.lastMaxFileSizeKb", c.sizeLimit);
  set("tvl-local.zip.lastEmbedMetadata", String(c.embedMetadata));
}

export type ZipOptions = { maxLongEdge: number; dontEnlarge: boolean; jpegQuality: number; maxFileSizeKb: number; embedMetadata: boolean; watermarkPresetId: number | null; sharpen: string };

export function zipOptions(c: ZipChoices, watermarkId: number | null, editedInList: boolean): ZipOptions {
  const custom = Number.parseInt(c.custom, 10);
  const maxLongEdge = c.longEdge === -1 ? (custom > 0 ? custom : 0) : c.longEdge;
  const size = Number.parseInt(c.sizeLimit, 10);
  const maxFileSizeKb = size > 0 ? size : 0;
  const reencode = maxLongEdge > 0 || maxFileSizeKb > 0 || editedInList || watermarkId !== null || c.sharpen !== "off";
  return { maxLongEdge, dontEnlarge: c.dontEnlarge, jpegQuality: reencode ? c.quality : 0, maxFileSizeKb, embedMetadata: c.embedMetadata, watermarkPresetId: watermarkId, sharpen: c.sharpen };
}

const pad = (n: number) => String(n).padStart(2, "0");
export function zipFileName(folder: string | null, now: Date): string {
  const last = (folder ?? "").replace(/[\\/]+$/, "").split(/[\\/]/).pop()?.trim() ?? "";
  const base = (last === "" ? "delivery" : last).replace(/[\\/:*?"<>|]/g, "-").slice(0, 80);
  const date = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  return `${base}_${date}_${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}.zip`;
}
