// The pure rules of the memo screens: which memos are left to transcribe,
// the sweep's toasts, the order of a memo's hits and what the memo panel
// says for each state of its record.
import type { MemoEngineStatus, MemoHit, MemoSummary, MemoTranscript } from "../../host/contract";

export const SETTING_KEY = "voice_memo_transcribe";

// "false", "0" and "off" switch the automatic sweeps off; anything else, or a failed read, leaves them on.
export function settingOn(value: string | null | undefined): boolean {
  return !(value === "false" || value === "0" || value === "off");
}

// The bus event with which a card ingest hands a destination folder (and,
// for the protected frames copied first, the photos) to memo transcription.
export const TRANSCRIBE_FOLDER_EVENT = "tvl:transcribe-folder";

// The sweep an ingest asks for, or null when the detail is not one.
export function ingestSweep(detail: unknown): { folder: string; paths: string[] | null } | null {
  if (!detail || typeof detail !== "object") return null;
  const { folder, paths } = detail as { folder?: unknown; paths?: unknown };
  if (typeof folder !== "string" || folder === "") return null;
  if (paths === undefined || paths === null) return { folder, paths: null };
  if (!Array.isArray(paths) || !paths.every((p) => typeof p === "string")) return null;
  return { folder, paths };
}

export const ENGINE_UNKNOWN: MemoEngineStatus = { available: false, reason: "engine_missing" };

// What the settings card says when transcription cannot run: what is missing
// or refused, and where the program looked (in the detail).
export function speechUnavailableText(engine: MemoEngineStatus): string {
  const detail = engine.detail ? `: ${engine.detail}` : ".";
  if (engine.reason === "models_missing") return `The speech model isn't installed${detail}`;
  if (engine.reason === "models_unusable") return `The speech model was refused${detail}`;
  return "The speech model isn't available on this install: the face engine isn't running.";
}

// Distinct memos without a summary, or whose last run is pending or failed.
export function memosLeft(memoPaths: readonly string[], summaries: ReadonlyMap<string, MemoSummary>): number {
  let n = 0;
  for (const p of new Set(memoPaths)) {
    const s = summaries.get(p);
    if (!s || s.status === "pending" || s.status === "failed") n += 1;
  }
  return n;
}

export function waitingForConfirmation(summary: MemoSummary | undefined): boolean {
  return !!summary && summary.status === "done" && summary.pending_hits > 0;
}

export function failedToast(label: string, failed: number): string | null {
  if (failed <= 0) return null;
  return `Memo transcription · ${label}: ${failed} ${failed === 1 ? "memo" : "memos"} failed`;
}

export function isUnavailable(error: string): boolean {
  return error.startsWith("unavailable");
}

// Person hits to show: pending first, then confirmed; team hits and dismissed ones apart.
export function splitHits(hits: readonly MemoHit[]): { people: MemoHit[]; teams: MemoHit[]; hidden: MemoHit[] } {
  const persons = hits.filter((h) => h.kind !== "team");
  return {
    people: [...persons.filter((h) => h.state === "pending"), ...persons.filter((h) => h.state === "confirmed")],
    teams: hits.filter((h) => h.kind === "team"),
    hidden: persons.filter((h) => h.state === "dismissed"),
  };
}

export function hitLabel(h: MemoHit): string {
  const who = h.full_name ?? h.roster_code ?? h.text;
  return `${h.jersey ? `#${h.jersey.trim()} ` : ""}${who}${h.team ? ` · ${h.team}` : ""}`;
}

// The panel's line for a record, or null when the record shows its transcript.
export function panelStatus(engine: MemoEngineStatus | null, record: MemoTranscript | null, busy: boolean): string | null {
  if (record?.status === "done") return null;
  if (busy || record?.status === "pending") return "Transcribing…";
  if (record?.status === "no_speech") return "No speech heard.";
  if (record?.status === "failed") return `Couldn’t transcribe${record.error ? `: ${record.error}` : "."}`;
  if (engine && !engine.available) return "Transcription isn't available on this install.";
  return "Not transcribed yet — press Transcribe in the header.";
}

// Whether the Transcribe button shows: no record, a failed one, or a run in progress.
export function showTranscribe(engine: MemoEngineStatus | null, record: MemoTranscript | null, busy: boolean): boolean {
  return busy || (!!engine?.available && (!record || record.status === "failed"));
}
