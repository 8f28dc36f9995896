// The voice memo family of the command map: transcription of one memo or a
// folder, the transcript queries, the hit decisions and the engine status.
// Records keep the back end's snake_case keys.
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;

export type MemoStatus = "pending" | "done" | "no_speech" | "failed";
export type MemoHitKind = "jersey" | "name" | "jersey_name" | "team";
export type MemoHitState = "pending" | "dismissed" | "confirmed";

export type MemoHit = {
  hit_key: string;
  kind: MemoHitKind;
  text: string;
  span: [number, number];
  roster_id: number | null;
  roster_code: string | null;
  jersey: string | null;
  full_name: string | null;
  team: string | null;
  confidence: number | null;
  state: MemoHitState;
};

export type MemoTranscript = {
  memo_path: string;
  status: MemoStatus;
  transcript: string | null;
  duration_ms: number | null;
  truncated: boolean;
  no_speech_prob: number | null;
  error: string | null;
  model_id: string;
  roster_id: number | null;
  roster_version_id: number | null;
  hits: MemoHit[];
  pending_hits: number;
};

export type MemoSummary = { memo_path: string; status: MemoStatus; pending_hits: number; updated_at: string };
export type MemoSweepResult = {
  total: number;
  transcribed: number;
  already: number;
  no_speech: number;
  failed: number;
  cancelled: boolean;
  elapsed_ms: number;
};
export type MemoEngineStatus = {
  available: boolean;
  reason: "ok" | "engine_missing" | "models_missing" | "models_unusable";
  detail?: string | null;
};
export type MemoTranscribedEvent = { memo_path: string; status: MemoStatus; pending_hits: number };
export type MemoProgressEvent = { done: number; total: number };

export const MEMO_TRANSCRIBED_EVENT = "memo-transcribed";
export const MEMO_PROGRESS_EVENT = "memo-transcribe-progress";

export const MEMO_COMMANDS = {
  memo_transcribe: command<{ memoPath: string; force?: boolean }, MemoTranscript>(),
  memo_transcribe_folder: command<{ folder: string; recursive: boolean; paths?: string[] }, MemoSweepResult>(),
  memo_transcribe_cancel: command<NoArgs, null>(),
  memo_transcript_get: command<{ memoPath: string }, MemoTranscript | null>(),
  memo_transcript_get_batch: command<{ memoPaths: string[] }, MemoSummary[]>(),
  memo_hit_set_state: command<{ memoPath: string; hitKey: string; state: "dismissed" | "confirmed" | "clear" }, MemoTranscript>(),
  memo_engine_status: command<NoArgs, MemoEngineStatus>(),
};
