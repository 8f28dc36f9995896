// What the catalog screens add to the catalog commands' records (contract.ts):
// the sort orders, the metadata keys and the export kinds they offer.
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
