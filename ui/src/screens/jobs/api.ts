// Calls of the job, assignment and job-photo commands; their records stand in
// host/peopleTypes.ts with the command map.
import { callCommand } from "../../host/callCommand";
import { notInThisBuild } from "../common/notInThisBuild";
import type { AssignmentUpdate, JobUpdate, NewAssignment } from "../../host/peopleTypes";

export type { Job, JobUpdate, AssignmentWithSubject, NewAssignment, BulkAssignResult, Assignment, AssignmentUpdate } from "../../host/peopleTypes";

export type JobPhoto = { id: number; file_path: string; status: string };
export type StatusCounts = Partial<Record<"total" | "pending" | "matched" | "embedded" | "unmatched" | "error" | "skipped", number>>;
export type EffectiveTemplates = { source: string; set: { fields: { enabled: boolean }[] } };

export const jobsApi = {
  list: () => callCommand("jobs_list"),
  listByOrg: (organizationId: number) => callCommand("jobs_list_by_org", { organizationId }),
  get: (id: number) => callCommand("jobs_get", { id }),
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

// The photo log and its review marks belong to the matching engine.
export const jobPhotosApi = {
  list: (_jobId: number) => notInThisBuild<JobPhoto[]>("processing_list_photos"),
  counts: (_jobId: number) => notInThisBuild<StatusCounts>("processing_status_counts"),
  photoSubjects: (_photoId: number) => notInThisBuild<{ source: string }[]>("processing_list_photo_subjects"),
  detections: (_photoId: number) => notInThisBuild<{ match_source: string | null }[]>("processing_list_face_detections"),
  effectiveTemplates: (_jobId: number) => notInThisBuild<EffectiveTemplates>("templates_effective_for_job"),
  matchSummary: (_jobId: number | null) => notInThisBuild<{ pending_photos: number }>("processing_job_match_summary"),
};
