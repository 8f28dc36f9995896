// Records of the people, jobs and reports commands: what the organization,
// subject, category, job, assignment, report and subject CSV commands take
// and answer. The command map types its entries with them; the screens
// import them from their own api modules.

// Organizations.
export type Organization = {
  id: number;
  name: string;
  org_type: string | null;
  notes: string | null;
  stamp_templates: string | null;
  created_at: string;
  updated_at: string;
  cloud_client_id: string | null;
};
export type NewOrganization = { name: string; org_type: string | null; notes: string | null };
export type UpdateOrganization = NewOrganization & { id: number; stamp_templates: string | null };

// Jobs and their assignments.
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
// What an edit may change.
export type JobUpdate = Omit<Job, "organization_id" | "created_at" | "updated_at" | "completed_at">;
export type NewJob = Pick<Job, "external_id" | "name" | "organization_id" | "shoot_date" | "source_folder" | "notes">;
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
export type Assignment = {
  id: number;
  job_id: number;
  subject_id: number;
  stamp_value: string;
  secondary_code: string | null;
  created_at: string;
};
export type AssignmentUpdate = { id: number; stamp_value: string; secondary_code: string | null };

// Subjects, categories and subcategories.
export type Subject = {
  id: number;
  external_id: string;
  display_name: string;
  organization_id: number;
  grade_or_year: string | null;
  team_or_group: string | null;
  is_staff: boolean;
  notes: string | null;
  category_id: number | null;
  subcategory_id: number | null;
  thumbnail_path: string | null;
  jersey_number: string | null;
  position: string | null;
  reference: string | null;
  created_at: string;
  updated_at: string;
};
export type SubjectFields = {
  external_id: string;
  display_name: string;
  grade_or_year: string | null;
  team_or_group: string | null;
  jersey_number: string | null;
  position: string | null;
  reference: string | null;
  is_staff: boolean;
  notes: string | null;
  category_id: number | null;
  subcategory_id: number | null;
};
export type UpdateSubject = SubjectFields & { id: number };
export type NewSubject = SubjectFields & { organization_id: number };
export type MoveResult = { moved: number; skipped: string[] };
export type Category = { id: number; organization_id: number; name: string; description: string | null; sort_order: number };
export type CategoryWithCount = Category & { subject_count: number };
export type Subcategory = {
  id: number;
  category_id: number;
  name: string;
  display_name: string | null;
  description?: string | null;
  team_name: string | null;
  reference_base: string | null;
  sort_order: number;
};
export type SubcategoryWithCount = Subcategory & { subject_count: number };
export type NewCategory = { organization_id: number; name: string; description: string | null };
export type SubcategoryPayload = {
  category_id: number;
  name: string;
  display_name: string | null;
  description: string | null;
  team_name: string | null;
  reference_base: string | null;
};
export type UpdateSubcategory = Omit<SubcategoryPayload, "category_id"> & { id: number };

// Reports.
export type PhotosPerSubjectRow = {
  subject_id: number;
  external_id: string;
  display_name: string;
  team_or_group: string | null;
  jersey_number: string | null;
  is_staff: boolean;
  photo_count: number;
  job_count: number;
  last_seen: string | null;
};

// The subject CSV export and import.
export type ExportFilter = {
  organizationId: number;
  categoryId: number | null;
  subcategoryId: number | null;
  includeUncategorized: boolean;
};
export type ExportResult = { path: string; row_count: number };
export type PreviewFields = { display_name: string; person_id: string };
export type FieldChange = { field: string; from: string; to: string };
export type PreviewRow = { csv_row: number; record_id: number; current: PreviewFields; proposed: PreviewFields; changes: FieldChange[] };
export type PreviewError = { csv_row: number; record_id: number | null; kind: string; message: string };
export type Preview = {
  summary: { total_rows: number; changes: number; unchanged: number; errors: number };
  errors: PreviewError[];
  valid_rows: PreviewRow[];
  // The character set the file was read in: "UTF-8", "UTF-16LE", "UTF-16BE" or "Windows-1252".
  encoding: string;
};
