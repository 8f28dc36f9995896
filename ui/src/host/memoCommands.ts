// What the voice memo screens read beyond the memo commands' records
// (contract.ts): the states they show and the transcription events.
export type MemoStatus = "pending" | "done" | "no_speech" | "failed";
export type MemoHitKind = "jersey" | "name" | "jersey_name" | "team";
export type MemoHitState = "pending" | "dismissed" | "confirmed";

export type MemoTranscribedEvent = { memo_path: string; status: MemoStatus; pending_hits: number };
export type MemoProgressEvent = { done: number; total: number };

export const MEMO_TRANSCRIBED_EVENT = "memo-transcribed";
export const MEMO_PROGRESS_EVENT = "memo-transcribe-progress";
