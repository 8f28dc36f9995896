// Argument and result types of the job, assignment and job-photo commands.
import { callCommand } from "../../host/callCommand";
import { notInThisBuild } from "../common/notInThisBuild";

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
  list: () => (callCommand("jobs_list") as Promise<Job[]>),
  listByOrg: (organizationId: number) => (callCommand("jobs_list_by_org", { organizationId }) as Promise<Job[]>),
  get: (id: number) => (callCommand("jobs_get", { id }) as Promise<Job | null>),
  update: (payload: JobUpdate) => (callCommand("jobs_update", { payload }) as Promise<Job>),
  remove: (id: number) => (callCommand("jobs_delete", { id }) as Promise<null>),
};

export const assignmentsApi = {
  listForJob: (jobId: number) => (callCommand("assignments_list_for_job", { jobId }) as Promise<AssignmentWithSubject[]>),
  create: (payload: NewAssignment) => (callCommand("assignments_create", { payload }) as Promise<unknown>),
  createBulk: (jobId: number, items: NewAssignment[]) => (callCommand("assignments_create_bulk", { jobId, items }) as Promise<BulkAssignResult>),
  update: (payload: { id: number; stamp_value: string; secondary_code: string | null }) => (callCommand("assignments_update", { payload }) as Promise<unknown>),
  remove: (id: number) => (callCommand("assignments_delete", { id }) as Promise<null>),
};

// The photo log and its review marks belong to the matching engine.
export const jobPhotosApi = {
  list: (_jobId: number) => notInThisBuild<JobPhoto[]>("processing_list_photos"),
  counts: (_jobId: number) => notInThisBuild<StatusCounts>("processing_status_counts"),
  photoSubjects: (_photoId: number) => notInThisBuild<{ source: string }[]>("processing_list_photo_subjects"),
  detections: (_photoId: number) => notInThisBuild<{ match_source: string | null }[]>("processing_list_face_detections"),
  effectiveTemplates: (_jobId: number) => notInThisBuild<EffectiveTemplates>("templates_effective_for_job"),
  matchSummary: (_jobId: number | null) => notInThisBuild<{ pending_photos: number }>("processing_job_match_summary"),
};
