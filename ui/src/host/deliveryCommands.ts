// The delivery commands: destinations with their passwords and connection
// test, watermark presets and sequence reservations.
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;

export type FtpDestination = {
  id: number;
  name: string;
  host: string;
  port: number;
  username: string;
  remote_path: string;
  max_long_edge: number;
  dont_enlarge: boolean;
  jpeg_quality: number;
  max_file_size_kb: number;
  embed_metadata: boolean;
  secure: boolean;
  transport: string;
  password_present: boolean;
  last_tested_at: string | null;
  last_test_ok: boolean;
  last_test_error: string | null;
  sort_index: number;
  created_at: string;
  updated_at: string;
  watermark_preset_id: number | null;
  sharpen: string;
  filename_pattern: string;
  watch_folder: string;
  filename_seq_start: number;
  filename_seq_mode: string;
  local_copy_dir: string;
  local_copy_dated: boolean;
  parallel_uploads: number;
  upload_in_place?: boolean;
};

// What create and update send: the stored fields without the ones the
// back end keeps (id, password and test state, timestamps).
export type DestinationInput = Omit<
  FtpDestination,
  "id" | "password_present" | "last_tested_at" | "last_test_ok" | "last_test_error" | "created_at" | "updated_at" | "sort_index"
> & { sort_index?: number };

export type WatermarkPreset = {
  id: number;
  name: string;
  image_path: string;
  position: string;
  opacity: number;
  scale_pct: number;
  created_at: string;
  updated_at: string;
  image_present: boolean;
};

export type WatermarkInput = { name: string; image_path: string; position: string; opacity: number; scale_pct: number };

export type SendOutcome = { source_path: string; bytes: number; ok: boolean; error: string | null };
export type SendSummary = {
  send_id: number;
  status: string;
  success_count: number;
  failure_count: number;
  total_bytes: number;
  outcomes: SendOutcome[];
  error: string | null;
  local_copy_dir?: string | null;
  local_copy_error: string | null;
};
export type ZipSummary = { status: string; success_count: number; failure_count: number; total_bytes: number; outcomes: SendOutcome[]; output_path: string };

// One recorded send of the delivery log.
export type SendRow = {
  id: number;
  destination_id: number | null;
  destination_name: string;
  started_at: string;
  status: string;
  file_count: number;
  success_count: number;
  failure_count: number;
  total_bytes: number;
  error: string | null;
  local_copy_dir: string | null;
  local_copy_error: string | null;
  recipe_json: string | null;
  outcomes_json: string | null;
  file_paths_json: string | null;
};

export const DELIVERY_COMMANDS = {
  ftp_destinations_list: command<NoArgs, FtpDestination[]>(),
  ftp_destinations_get: command<{ id: number }, FtpDestination | null>(),
  ftp_destinations_create: command<{ input: DestinationInput }, number>(),
  ftp_destinations_update: command<{ input: DestinationInput & { id: number; sort_index: number } }, null>(),
  ftp_destinations_delete: command<{ id: number }, null>(),
  ftp_destinations_test: command<{ id: number }, { ok: boolean; error: string | null }>(),
  ftp_destinations_set_password: command<{ id: number; password: string }, null>(),
  ftp_destinations_clear_password: command<{ id: number }, null>(),
  ftp_reserve_seq: command<{ destinationId: number; remoteDirs: string[]; count: number; restartAt?: number | null }, number>(),
  ftp_send: command<Record<string, unknown> & { destinationId: number; filePaths: string[] }, SendSummary>(),
  ftp_send_cancel: command<{ sendId?: number; progressToken?: string }, boolean>(),
  ftp_delivery_state: command<
    { paths: string[] },
    { sent: Record<string, { destination: string; finished_at: string | null }[]>; failed: Record<string, { destination: string; finished_at: string | null; error: string | null }> }
  >(),
  ftp_marks_reset: command<{ paths: string[] }, number>(),
  ftp_sends_list: command<{ limit: number }, SendRow[]>(),
  delivery_csv_export_for_send: command<{ sendId: number; outputPath: string }, { path: string }>(),
  delivery_csv_export_for_range: command<{ fromIso: string | null; toIso: string | null; outputPath: string }, { path: string }>(),
  ftp_send_rerender: command<{ sendId: number; outDir: string }, { source_path: string; written_path: string | null; error: string | null }[]>(),
  zip_export_run: command<
    { filePaths: string[]; outputPath: string; maxLongEdge: number; dontEnlarge: boolean; jpegQuality: number; maxFileSizeKb: number; embedMetadata: boolean; watermarkPresetId: number | null; sharpen: string },
    ZipSummary
  >(),
  watermark_presets_list: command<NoArgs, WatermarkPreset[]>(),
  watermark_presets_get: command<{ id: number }, WatermarkPreset | null>(),
  watermark_presets_create: command<{ input: WatermarkInput }, number>(),
  watermark_presets_update: command<{ input: WatermarkInput & { id: number } }, null>(),
  watermark_presets_delete: command<{ id: number }, null>(),
  watermark_presets_destinations_using: command<{ id: number }, string[]>(),
};
