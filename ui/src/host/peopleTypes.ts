// Records of the people, jobs and reports commands: what the organization,
// subject, category, job, assignment, report and subject CSV commands take
// and answer. The command map types its entries with them; the screens
// import them from their own api modules.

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
