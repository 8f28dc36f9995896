// Argument and result types of the subject and category commands.
import { callCommand } from "../../host/callCommand";
import { notInThisBuild } from "../common/notInThisBuild";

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
  listByOrg: (organizationId: number) => (callCommand("subjects_list_by_org", { organizationId }) as Promise<Subject[]>),
  listUncategorized: (organizationId: number) => (callCommand("subjects_list_uncategorized", { organizationId }) as Promise<Subject[]>),
  listByCategory: (categoryId: number) => (callCommand("subjects_list_by_category", { categoryId }) as Promise<Subject[]>),
  listBySubcategory: (subcategoryId: number) => (callCommand("subjects_list_by_subcategory", { subcategoryId }) as Promise<Subject[]>),
  countUncategorized: (organizationId: number) => (callCommand("subjects_count_uncategorized", { organizationId }) as Promise<number>),
  externalIdsWithPrefix: (organizationId: number, prefix: string) =>
    (callCommand("subjects_external_ids_with_prefix", { organizationId, prefix }) as Promise<string[]>),
  create: (payload: NewSubject) => (callCommand("subjects_create", { payload }) as Promise<Subject>),
  update: (payload: UpdateSubject) => (callCommand("subjects_update", { payload }) as Promise<Subject>),
  remove: (id: number) => (callCommand("subjects_delete", { id }) as Promise<null>),
  removeBulk: (ids: number[]) => (callCommand("subjects_delete_bulk", { ids }) as Promise<number>),
  moveBulk: (ids: number[], organizationId: number, categoryId: number | null, subcategoryId: number | null) =>
    (callCommand("subjects_move_bulk", { ids, organizationId, categoryId, subcategoryId }) as Promise<MoveResult>),
  embeddingCounts: () => notInThisBuild<{ subject_id: number; count: number }[]>("processing_subject_embedding_counts"),
};

export const categoriesApi = {
  list: (organizationId: number) => (callCommand("categories_list", { organizationId }) as Promise<CategoryWithCount[]>),
  create: (payload: NewCategory) => (callCommand("categories_create", { payload }) as Promise<Category>),
  remove: (id: number) => (callCommand("categories_delete", { id }) as Promise<null>),
  subList: (categoryId: number) => (callCommand("subcategories_list", { categoryId }) as Promise<Subcategory[]>),
  subListByOrg: (organizationId: number) =>
    (callCommand("subcategories_list_by_org", { organizationId }) as Promise<SubcategoryWithCount[]>),
  subCreate: (payload: SubcategoryPayload) => (callCommand("subcategories_create", { payload }) as Promise<Subcategory>),
  subUpdate: (payload: UpdateSubcategory) => (callCommand("subcategories_update", { payload }) as Promise<Subcategory>),
  subRemove: (id: number) => (callCommand("subcategories_delete", { id }) as Promise<null>),
  applyTeam: (subcategoryId: number, teamName: string, oldTeamName: string | null) =>
    (callCommand("subcategory_apply_team", { subcategoryId, teamName, oldTeamName }) as Promise<number>),
};

export const codeSetsApi = {
  list: () => (callCommand("code_sets_list") as Promise<CodeSet[]>),
  forScope: (subcategoryId: number | null, categoryId: number | null) =>
    (callCommand("vorlink_code_sets_for_scope", { subcategoryId, categoryId }) as Promise<number[]>),
  replaceForScope: (scopeKind: "category" | "subcategory", scopeId: number, setIds: number[]) =>
    (callCommand("vorlink_code_sets_replace_for_scope", { scopeKind, scopeId, setIds }) as Promise<null>),
};
