// The voice memo family of the command map: transcription of one memo or a
// folder, the transcript queries, the hit decisions and the engine status.
// Records keep the back end's snake_case keys.

export type MemoStatus = "pending" | "done" | "no_speech" | "failed";
export type MemoHitKind = "jersey" | "name" | "jersey_name" | "team";
export type MemoHitState = "pending" | "dismissed" | "confirmed";

export type MemoTranscribedEvent = { memo_path: string; status: MemoStatus; pending_hits: number };
export type MemoProgressEvent = { done: number; total: number };

export const MEMO_TRANSCRIBED_EVENT = "memo-transcribed";
export const MEMO_PROGRESS_EVENT = "memo-transcribe-progress";
