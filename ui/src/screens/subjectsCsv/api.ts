// Calls of the subject CSV commands; their records stand in
// host/peopleTypes.ts with the command map.
import { callCommand } from "../../host/callCommand";
import type { ExportFilter } from "../../host/contract";

export type { ExportFilter, ExportResult, PreviewFields, FieldChange, PreviewRow, PreviewError, Preview } from "../../host/contract";

export const subjectsCsvApi = {
  exportCsv: (path: string, filter: ExportFilter) => callCommand("subjects_export_csv", { path, filter }),
  preview: (path: string) => callCommand("subjects_import_csv_preview", { path }),
  apply: (path: string) => callCommand("subjects_import_csv_apply", { path }),
};
