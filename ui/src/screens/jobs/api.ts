// Argument and result types of the job, assignment and job-photo commands.
import { callCommand } from "../../host/callCommand";

export type Job = {
  id: number;
  external_id: string;
  name: string;
  organization_id: number;
  shoot_date: string | null;
  status: string;
  source_folder: string | null;
  notes: string | null;
  stamp_templates: string | null;
  aws_enabled: boolean;
  created_at: string;
  updated_at: string;
  completed_at: string | null;
};
export type JobUpdate = {
  id: number;
  external_id: string;
  name: string;
  shoot_date: string | null;
  status: string;
  source_folder: string | null;
  notes: string | null;
  stamp_templates: string | null;
  aws_enabled: boolean;
};
export type AssignmentWithSubject = {
  id: number;
  job_id: number;
  subject_id: number;
  stamp_value: string;
  secondary_code: string | null;
  subject_external_id: string;
  subject_display_name: string;
};
export type NewAssignment = { job_id: number; subject_id: number; stamp_value: string; secondary_code: string | null };
export type BulkAssignResult = { created: number; skipped_duplicate: number; errored: number; errors: { subject_id: number; message: string }[] };
export type JobPhoto = { id: number; file_path: string; status: string };
export type StatusCounts = Partial<Record<"total" | "pending" | "matched" | "embedded" | "unmatched" | "error" | "skipped", number>>;
export type EffectiveTemplates = { source: string; set: { fields: { enabled: boolean }[] } };

export const jobsApi = {
  list: () => callCommand<Job[]>("jobs_list"),
  listByOrg: (organizationId: number) => callCommand<Job[]>("jobs_list_by_org", { organizationId }),
  get: (id: number) => callCommand<Job | null>("jobs_get", { id }),
  update: (payload: JobUpdate) => callCommand<Job>("jobs_update", { payload }),
  remove: (id: number) => callCommand<null>("jobs_delete", { id }),
};

export const assignmentsApi = {
  listForJob: (jobId: number) => callCommand<AssignmentWithSubject[]>("assignments_list_for_job", { jobId }),
  create: (payload: NewAssignment) => callCommand<unknown>("assignments_create", { payload }),
  createBulk: (jobId: number, items: NewAssignment[]) => callCommand<BulkAssignResult>("assignments_create_bulk", { jobId, items }),
  update: (payload: { id: number; stamp_value: string; secondary_code: string | null }) => callCommand<unknown>("assignments_update", { payload }),
  remove: (id: number) => callCommand<null>("assignments_delete", { id }),
};

// The photo log and its review marks belong to the matching engine.
export const jobPhotosApi = {
  list: (jobId: number) => callCommand<JobPhoto[]>("processing_list_photos", { jobId }),
  counts: (jobId: number) => callCommand<StatusCounts>("processing_status_counts", { jobId }),
  photoSubjects: (photoId: number) => callCommand<{ source: string }[]>("processing_list_photo_subjects", { photoId }),
  detections: (photoId: number) => callCommand<{ match_source: string | null }[]>("processing_list_face_detections", { photoId }),
  effectiveTemplates: (jobId: number) => callCommand<EffectiveTemplates>("templates_effective_for_job", { jobId }),
  matchSummary: (jobId: number | null) => callCommand<{ pending_photos: number }>("processing_job_match_summary", { jobId }),
};
