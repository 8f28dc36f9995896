// The processing family of the command map: putting photos into jobs,
// detection, matching and embedding, face decisions, photo subjects, the
// review queue, references, enrolment, jersey numbers, person names,
// calibration flags and inspection. Records keep the back end's snake_case
// keys; arguments are camelCase.
//
// PROCESSING_COMMANDS lists the commands this back end registers (the command
// map test holds it to that); the screens call the rest through
// processingInvoke, which turns "Command … not found" (a program built
// without the face engine) into a plain error that says so.
import { bridge } from "./bridge";

export type JobPhoto = {
  id: number;
  job_id: number;
  file_path: string;
  file_hash: string | null;
  detected_subject_id: number | null;
  match_confidence: number | null;
  stamped_values: string | null;
  status: string;
  error_message: string | null;
  processed_at: string | null;
  ocr_miss_visible_jersey: boolean;
  excluded_from_calibration: boolean;
};
export type JobPhotoScanResult = {
  root: string;
  total_seen: number;
  inserted: number;
  already_present: number;
  skipped_unsupported: number;
  hash_errors: string[];
};
export type JobStatusCounts = { total: number; pending: number; matched: number; embedded: number; unmatched: number; error: number; skipped: number };

export type DetectJobResult = { total_photos: number; processed: number; errored: number; faces_total: number; auto_approved: number; review: number; unmatched: number };
export type EmbedJobResult = { total: number; embedded: number; errored: number; skipped: number };
export type ProcessingProgress = { job_id: number; total: number; completed: number; current_path: string; current_status: string; error_message: string | null };
export type DetectionProgress = {
  job_id: number;
  total: number;
  completed: number;
  current_path: string;
  current_faces: number;
  current_auto_approved: number;
  current_review: number;
  current_status: string;
  error_message: string | null;
};
export type MatchCandidate = {
  face_index: number;
  bbox_x: number;
  bbox_y: number;
  bbox_w: number;
  bbox_h: number;
  quality: number;
  ocr_number: string | null;
  matched_subject_id: number | null;
  match_confidence: number | null;
  match_source: string;
  cascade_band: string;
  already_tagged: boolean;
  rejected: boolean;
};
export type MatchPhotoResult = { file_path: string; faces_detected: number; faces_scored: number; roster_size: number; candidates: MatchCandidate[] };

export type PhotoSubjectEntry = {
  id: number;
  photo_id: number;
  subject_id: number;
  confidence: number | null;
  source: string;
  subject_external_id: string;
  subject_display_name: string;
};
export type ReviewQueueItem = {
  id: number;
  photo_id: number;
  photo_path: string;
  bbox_x: number;
  bbox_y: number;
  bbox_w: number;
  bbox_h: number;
  quality: number | null;
  matched_subject_id: number | null;
  matched_subject_name: string | null;
  matched_subject_external_id: string | null;
  match_confidence: number | null;
  match_source: string;
  iptc_persons: string | null;
  ocr_miss_visible_jersey: boolean;
  excluded_from_calibration: boolean;
  ocr_number: string | null;
};
export type FaceDetectionRow = {
  id: number;
  photo_id: number;
  bbox_x: number;
  bbox_y: number;
  bbox_w: number;
  bbox_h: number;
  quality: number | null;
  matched_subject_id: number | null;
  match_confidence: number | null;
  match_source: string;
  created_at: string;
};
export type JobMatchSummary = {
  total_photos: number;
  matched_photos: number;
  scanned_unmatched_photos: number;
  pending_photos: number;
  auraface_matched_photos: number;
  aws_matched_photos: number;
  aws_enabled: boolean;
};
export type RefThumbSource = {
  id: number;
  subject_id: number;
  source_image_path: string | null;
  quality_score: number | null;
  created_at: string;
  detection_id: number | null;
  photo_path: string | null;
  bbox_x: number | null;
  bbox_y: number | null;
  bbox_w: number | null;
  bbox_h: number | null;
  thumb_path: string | null;
};
export type SubjectEmbeddingCount = { subject_id: number; count: number };
export type SubjectArchiveRow = Record<string, unknown>;
export type IndexHeadshotInput = { file_path: string; display_name: string; external_id: string; jersey_number: string | null; position: string | null };
export type EnrollFolderResult = {
  subject_id: number;
  files_scanned: number;
  embeddings_added: number;
  no_face: number;
  errored: number;
  gated: number;
  duplicates: number;
  poor: number;
  poor_paths: string[];
  skipped_unsupported: number;
};
export type EnrollProgress = { subject_id: number; total: number; completed: number; current_path: string; current_status: string; error_message: string | null };
export type IndexHeadshotItem = {
  file_path: string;
  external_id: string;
  status: string;
  subject_id: number | null;
  face_confidence: number | null;
  error_message: string | null;
  thumbnail_written: boolean;
};
export type IndexHeadshotsResult = {
  organization_id: number;
  total: number;
  created: number;
  no_face: number;
  duplicate: number;
  errored: number;
  no_thumbnail: number;
  items: IndexHeadshotItem[];
};
export type IndexHeadshotsProgress = {
  organization_id: number;
  total: number;
  completed: number;
  current_path: string;
  current_external_id: string;
  status: string;
  error_message: string | null;
};
export type BackfillThumbnailsResult = Record<string, unknown>;
export type ReindexJerseyResult = { total: number; updated: number; no_digits: number; skipped_no_source: number; errored: number };
export type HeadshotNumber = { file_path: string; jersey_number: string | null };
export type PersonInImage = { file_path: string; person_in_image: string | null };
export type SupportedFormats = { decodable: string[]; metadata_only: string[]; raw: string[] };
export type PhotoIptcPerson = Record<string, unknown>;
export type CalibrationReport = Record<string, unknown>;
export type InspectDetectionResult = Record<string, unknown>;
export type SubjectDiagnosisRow = {
  embedding_id: number;
  source_image_path: string | null;
  status: string;
  self_match_score: number | null;
  redetect_quality: number | null;
  error_message: string | null;
};
export type SubjectDiagnosis = { subject_id: number; embedding_count: number; avg_self_match: number | null; rows: SubjectDiagnosisRow[] };

// Neighbouring reads that only the processing screens use.
export type LabsStatus = { references_v2?: boolean } & Record<string, unknown>;
export type ReferenceEligibility = { detection_id: number; eligible: boolean };

type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;
type JobId = { jobId: number };
type DetectionId = { detectionId: number };

const REGISTERED = {
  processing_scan_paths: command<{ jobId: number; paths: string[] }, JobPhotoScanResult>(),
  processing_scan_folder: command<{ jobId: number; folder: string; recursive: boolean }, JobPhotoScanResult>(),
  processing_status_counts: command<JobId, JobStatusCounts>(),
  processing_list_photos: command<JobId, JobPhoto[]>(),
  processing_detect_job: command<JobId, DetectJobResult>(),
  processing_embed_job: command<JobId, EmbedJobResult>(),
  processing_match_photo: command<{ filePath: string; subjectIds: number[]; confidenceLevel: string | null }, MatchPhotoResult>(),
  processing_auto_threshold: command<{ confidenceLevel: string | null }, number | null>(),
  processing_confirm_face: command<DetectionId, null>(),
  processing_reject_face: command<DetectionId, null>(),
  processing_reassign_face: command<{ detectionId: number; subjectId: number }, null>(),
  processing_promote_face_as_reference: command<{ detectionId: number; autoEvict: boolean }, number>(),
  processing_set_photo_subjects: command<{ photoId: number; subjectIds: number[] }, null>(),
  processing_set_photo_subjects_bulk: command<{ photoIds: number[]; subjectIds: number[] }, null>(),
  processing_list_photo_subjects: command<{ photoId: number }, PhotoSubjectEntry[]>(),
  processing_list_review_queue: command<{ jobId: number | null; sources: string[] | null; engine: string | null }, ReviewQueueItem[]>(),
  processing_review_source_counts: command<{ jobId: number | null }, [string, number][]>(),
  processing_job_match_summary: command<{ jobId: number | null }, JobMatchSummary>(),
  processing_list_face_detections: command<{ photoId: number }, FaceDetectionRow[]>(),
  processing_reindex_jersey_numbers: command<{ organizationId: number | null }, ReindexJerseyResult>(),
  processing_ocr_headshot_numbers: command<{ filePaths: string[] }, HeadshotNumber[]>(),
  processing_list_subject_embeddings: command<{ subjectId: number }, RefThumbSource[]>(),
  processing_set_subject_main_face: command<{ subjectId: number; embeddingId: number }, string>(),
  processing_delete_subject_embedding: command<{ embeddingId: number }, null>(),
  processing_subject_embedding_counts: command<NoArgs, SubjectEmbeddingCount[]>(),
  processing_subject_embedding_count: command<{ subjectId: number }, number>(),
  processing_archive_for_subject: command<{ subjectId: number }, SubjectArchiveRow[]>(),
  processing_index_headshots: command<{ organizationId: number; categoryId?: number | null; subcategoryId?: number | null; items: IndexHeadshotInput[] }, IndexHeadshotsResult>(),
  processing_enroll_subject_from_folder: command<{ subjectId: number; folder: string; recursive: boolean; allowPoor?: boolean | null }, EnrollFolderResult>(),
  processing_enroll_existing_thumbnails: command<{ organizationId: number }, IndexHeadshotsResult>(),
  processing_backfill_thumbnails: command<NoArgs, BackfillThumbnailsResult>(),
  processing_read_person_in_image: command<{ filePaths: string[] }, PersonInImage[]>(),
  processing_ingest_iptc_persons: command<JobId, unknown>(),
  processing_photo_iptc_persons: command<{ photoId: number }, PhotoIptcPerson[]>(),
  processing_set_excluded_from_calibration: command<{ detectionId: number; flag: boolean }, null>(),
  processing_set_ocr_miss_flag: command<{ detectionId: number; flag: boolean }, null>(),
  processing_set_photo_excluded_from_calibration: command<{ photoId: number; flag: boolean }, null>(),
  processing_set_photo_ocr_miss_flag: command<{ photoId: number; flag: boolean }, null>(),
  processing_calibration_report: command<{ jobId: number; minBboxPctOfLargest?: number | null }, CalibrationReport>(),
  processing_inspect_detection: command<{ detectionId: number; topK?: number | null }, InspectDetectionResult>(),
  processing_diagnose_subject: command<{ subjectId: number }, SubjectDiagnosis>(),
  processing_exiftool_version: command<NoArgs, string>(),
  formats_supported: command<NoArgs, SupportedFormats>(),
  jobs_auto_threshold: command<{ id: number }, number | null>(),
  jobs_for_source_folder: command<{ path: string }, import("./peopleTypes").Job[]>(),
  subjects_get: command<{ id: number }, import("./peopleTypes").Subject | null>(),
  labs_status: command<NoArgs, LabsStatus>(),
  labs_reference_eligibility: command<{ detectionIds: number[] }, ReferenceEligibility[]>(),
  labs_reference_report: command<JobId, unknown>(),
};

// Commands the screens use that a later back end registers; they move to
// REGISTERED when it does.
export const LATER_PROCESSING_COMMANDS = {};

export const PROCESSING_COMMANDS = REGISTERED;

export type ProcessingCommands = typeof REGISTERED & typeof LATER_PROCESSING_COMMANDS;
export type ProcessingName = keyof ProcessingCommands;
export type ProcessingArgs<K extends ProcessingName> = ProcessingCommands[K]["args"];
export type ProcessingResult<K extends ProcessingName> = ProcessingCommands[K]["result"];

const NO_ENGINE = " needs the face engine, which this program was built without";
export const notAvailableText = (name: string) => `${name}${NO_ENGINE}`;

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

export function isNotAvailable(e: unknown): boolean {
  return errorText(e).endsWith(NO_ENGINE);
}

// Calls any processing command by name; one the back end does not know fails
// with the face-engine text instead of the dispatcher's own. Errors stay
// texts, as the bridge hands them over.
export async function processingInvoke<K extends ProcessingName>(name: K, args: ProcessingArgs<K>): Promise<ProcessingResult<K>> {
  try {
    return await bridge().invoke<ProcessingResult<K>>(name, args as Record<string, unknown>);
  } catch (e) {
    if (errorText(e) === `Command ${name} not found`) throw notAvailableText(name);
    throw e;
  }
}
