// Calls of the subject and category commands; their records are the
// contract's (host/contract.ts).
import { callCommand } from "../../host/callCommand";
import { processingInvoke } from "../../host/processingCommands";
import type { NewCategory, NewSubject, SubcategoryPayload, UpdateSubcategory, UpdateSubject } from "../../host/contract";

export type { SubjectFields } from "../../host/peopleTypes";
export type { Subject, UpdateSubject, NewSubject, MoveResult, Category, CategoryWithCount, Subcategory, SubcategoryWithCount, NewCategory, SubcategoryPayload, UpdateSubcategory, CodeSet } from "../../host/contract";

export const subjectsApi = {
  listByOrg: (organizationId: number) => callCommand("subjects_list_by_org", { organizationId }),
  listUncategorized: (organizationId: number) => callCommand("subjects_list_uncategorized", { organizationId }),
  listByCategory: (categoryId: number) => callCommand("subjects_list_by_category", { categoryId }),
  listBySubcategory: (subcategoryId: number) => callCommand("subjects_list_by_subcategory", { subcategoryId }),
  countUncategorized: (organizationId: number) => callCommand("subjects_count_uncategorized", { organizationId }),
  externalIdsWithPrefix: (organizationId: number, prefix: string) =>
    callCommand("subjects_external_ids_with_prefix", { organizationId, prefix }),
  create: (payload: NewSubject) => callCommand("subjects_create", { payload }),
  update: (payload: UpdateSubject) => callCommand("subjects_update", { payload }),
  remove: (id: number) => callCommand("subjects_delete", { id }),
  removeBulk: (ids: number[]) => callCommand("subjects_delete_bulk", { ids }),
  moveBulk: (ids: number[], organizationId: number, categoryId: number | null, subcategoryId: number | null) =>
    callCommand("subjects_move_bulk", { ids, organizationId, categoryId, subcategoryId }),
  embeddingCounts: () => processingInvoke("processing_subject_embedding_counts", {}),
};

export const categoriesApi = {
  list: (organizationId: number) => callCommand("categories_list", { organizationId }),
  create: (payload: NewCategory) => callCommand("categories_create", { payload }),
  remove: (id: number) => callCommand("categories_delete", { id }),
  subList: (categoryId: number) => callCommand("subcategories_list", { categoryId }),
  subListByOrg: (organizationId: number) =>
    callCommand("subcategories_list_by_org", { organizationId }),
  subCreate: (payload: SubcategoryPayload) => callCommand("subcategories_create", { payload }),
  subUpdate: (payload: UpdateSubcategory) => callCommand("subcategories_update", { payload }),
  subRemove: (id: number) => callCommand("subcategories_delete", { id }),
  applyTeam: (subcategoryId: number, teamName: string, oldTeamName: string | null) =>
    callCommand("subcategory_apply_team", { subcategoryId, teamName, oldTeamName }),
};

export const codeSetsApi = {
  list: () => callCommand("code_sets_list"),
  forScope: (subcategoryId: number | null, categoryId: number | null) =>
    callCommand("vorlink_code_sets_for_scope", { subcategoryId, categoryId }),
  replaceForScope: (scopeKind: "category" | "subcategory", scopeId: number, setIds: number[]) =>
    callCommand("vorlink_code_sets_replace_for_scope", { scopeKind, scopeId, setIds }),
};
