// The catalog family of the command map: volumes, folders and roots, the
// filtered asset list and its detail, removals, and the long tasks the task
// runner starts. Records keep the back end's snake_case keys; arguments are
// camelCase (the filter record itself is snake_case).
export type CatalogSort = "capture-desc" | "capture-asc" | "filename-asc" | "filename-desc";

export type CatalogMetaKey =
  | "caption"
  | "headline"
  | "title"
  | "city"
  | "state"
  | "location"
  | "creator"
  | "event"
  | "category"
  | "supp_categories"
  | "personality";

export type ExportKind = "original" | "preview";
