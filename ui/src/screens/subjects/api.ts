// Argument and result types of the subject and category commands.
import { callCommand } from "../../host/callCommand";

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
export type CodeSet = { id: number; name: string; row_count: number };

export const subjectsApi = {
  listByOrg: (organizationId: number) => callCommand<Subject[]>("subjects_list_by_org", { organizationId }),
  listUncategorized: (organizationId: number) => callCommand<Subject[]>("subjects_list_uncategorized", { organizationId }),
  listByCategory: (categoryId: number) => callCommand<Subject[]>("subjects_list_by_category", { categoryId }),
  listBySubcategory: (subcategoryId: number) => callCommand<Subject[]>("subjects_list_by_subcategory", { subcategoryId }),
  countUncategorized: (organizationId: number) => callCommand<number>("subjects_count_uncategorized", { organizationId }),
  externalIdsWithPrefix: (organizationId: number, prefix: string) =>
    callCommand<string[]>("subjects_external_ids_with_prefix", { organizationId, prefix }),
  create: (payload: NewSubject) => callCommand<Subject>("subjects_create", { payload }),
  update: (payload: UpdateSubject) => callCommand<Subject>("subjects_update", { payload }),
  remove: (id: number) => callCommand<null>("subjects_delete", { id }),
  removeBulk: (ids: number[]) => callCommand<number>("subjects_delete_bulk", { ids }),
  moveBulk: (ids: number[], organizationId: number, categoryId: number | null, subcategoryId: number | null) =>
    callCommand<MoveResult>("subjects_move_bulk", { ids, organizationId, categoryId, subcategoryId }),
  embeddingCounts: () => callCommand<{ subject_id: number; count: number }[]>("processing_subject_embedding_counts"),
};

export const categoriesApi = {
  list: (organizationId: number) => callCommand<CategoryWithCount[]>("categories_list", { organizationId }),
  create: (payload: NewCategory) => callCommand<Category>("categories_create", { payload }),
  remove: (id: number) => callCommand<null>("categories_delete", { id }),
  subList: (categoryId: number) => callCommand<Subcategory[]>("subcategories_list", { categoryId }),
  subListByOrg: (organizationId: number) =>
    callCommand<SubcategoryWithCount[]>("subcategories_list_by_org", { organizationId }),
  subCreate: (payload: SubcategoryPayload) => callCommand<Subcategory>("subcategories_create", { payload }),
  subUpdate: (payload: UpdateSubcategory) => callCommand<Subcategory>("subcategories_update", { payload }),
  subRemove: (id: number) => callCommand<null>("subcategories_delete", { id }),
  applyTeam: (subcategoryId: number, teamName: string, oldTeamName: string | null) =>
    callCommand<number>("subcategory_apply_team", { subcategoryId, teamName, oldTeamName }),
};

export const codeSetsApi = {
  list: () => callCommand<CodeSet[]>("code_sets_list"),
  forScope: (subcategoryId: number | null, categoryId: number | null) =>
    callCommand<number[]>("vorlink_code_sets_for_scope", { subcategoryId, categoryId }),
  replaceForScope: (scopeKind: "category" | "subcategory", scopeId: number, setIds: number[]) =>
    callCommand<null>("vorlink_code_sets_replace_for_scope", { scopeKind, scopeId, setIds }),
};
