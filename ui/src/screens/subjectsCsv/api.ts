// Argument and result types of the subject CSV commands.
import { callCommand } from "../../host/callCommand";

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
};

export const subjectsCsvApi = {
  exportCsv: (path: string, filter: ExportFilter) => (callCommand("subjects_export_csv", { path, filter }) as Promise<ExportResult>),
  preview: (path: string) => (callCommand("subjects_import_csv_preview", { path }) as Promise<Preview>),
  apply: (path: string) => (callCommand("subjects_import_csv_apply", { path }) as Promise<{ updated_count: number }>),
};
