// Calls of the job, assignment and job-photo commands; their records are the
// contract's (host/contract.ts).
import { callCommand } from "../../host/callCommand";
import type { AssignmentUpdate, JobPhoto as JobPhotoRecord, JobUpdate, NewAssignment, NewJob } from "../../host/contract";

export type { Job, JobUpdate, NewJob, AssignmentWithSubject, NewAssignment, BulkAssignResult, Assignment, AssignmentUpdate } from "../../host/contract";

// What the job screens read of a job photo.
export type JobPhoto = Pick<JobPhotoRecord, "id" | "file_path" | "status">;
export type StatusCounts = Partial<Record<"total" | "pending" | "matched" | "embedded" | "unmatched" | "error" | "skipped", number>>;
export type EffectiveTemplates = { source: string; set: { fields: { enabled: boolean }[] } };

export const jobsApi = {
  list: () => callCommand("jobs_list"),
  listByOrg: (organizationId: number) => callCommand("jobs_list_by_org", { organizationId }),
  get: (id: number) => callCommand("jobs_get", { id }),
  create: (payload: NewJob, inheritRoster: boolean) => callCommand("jobs_create", { payload, inheritRoster }),
  update: (payload: JobUpdate) => callCommand("jobs_update", { payload }),
  remove: (id: number) => callCommand("jobs_delete", { id }),
};

export const assignmentsApi = {
  listForJob: (jobId: number) => callCommand("assignments_list_for_job", { jobId }),
  create: (payload: NewAssignment) => callCommand("assignments_create", { payload }),
  createBulk: (jobId: number, items: NewAssignment[]) => callCommand("assignments_create_bulk", { jobId, items }),
  update: (payload: AssignmentUpdate) => callCommand("assignments_update", { payload }),
  remove: (id: number) => callCommand("assignments_delete", { id }),
};

// The photo log and its review marks, from the matching engine's commands.
export const jobPhotosApi = {
  list: (jobId: number): Promise<JobPhoto[]> => callCommand("processing_list_photos", { jobId }),
  counts: (jobId: number): Promise<StatusCounts> => callCommand("processing_status_counts", { jobId }),
  photoSubjects: (photoId: number): Promise<{ source: string }[]> => callCommand("processing_list_photo_subjects", { photoId }),
  detections: (photoId: number): Promise<{ match_source: string | null }[]> => callCommand("processing_list_face_detections", { photoId }),
  effectiveTemplates: (jobId: number): Promise<EffectiveTemplates> => callCommand("templates_effective_for_job", { jobId }),
};
