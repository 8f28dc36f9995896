// The focus family of the command map: the focus check (frame step and face
// scan), the sensitivity and review statuses, the scan's pause hints and the
// blur calibration lab. Records keep the back end's snake_case keys.
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;

export type FocusScore = {
  file_path: string;
  frame_score: number | null;
  low_confidence: boolean;
  face_score: number | null;
  face_scanned: boolean;
  blur_status: string | null;
};
export type FocusCheckSummary = { total: number; scored: number; already_scored: number; failed: number; elapsed_ms: number };
export type FaceScanSummary = {
  total: number;
  scanned: number;
  already_scanned: number;
  skipped_raw: number;
  failed: number;
  cancelled: boolean;
  elapsed_ms: number;
  decode_ms: number;
  resize_ms: number;
  piggy_ms: number;
  detect_ms: number;
  align_ms: number;
  db_ms: number;
  scan_rev: string;
};
export type FocusProgress = { done: number; total: number; stopped?: boolean };
export type BlurTier = "off" | "lenient" | "moderate" | "strict";
export type BlurCalibrationResult = {
  report_dir: string;
  csv_path: string;
  html_path: string;
  total_files: number;
  scored: number;
  failed: number;
  low_confidence: number;
  elapsed_ms: number;
};

export const FOCUS_COMMANDS = {
  blur_score_folder: command<{ folder: string; recursive: boolean }, FocusCheckSummary>(),
  blur_face_scan_folder: command<{ folder: string; recursive: boolean; lowPriority?: boolean; paths?: string[] }, FaceScanSummary>(),
  blur_face_scan_cancel: command<NoArgs, null>(),
  blur_set_preview_hold: command<{ active: boolean }, null>(),
  blur_set_ingest_throttle: command<{ active: boolean }, null>(),
  blur_set_sensitivity: command<{ tier: BlurTier }, number>(),
  blur_get_sensitivity: command<NoArgs, string>(),
  blur_set_status: command<{ paths: string[]; status: "hidden" | "kept" | null }, number>(),
  blur_status_for_paths: command<{ paths: string[] }, FocusScore[]>(),
  labs_blur_calibration: command<{ folder: string; recursive: boolean }, BlurCalibrationResult>(),
};
