// Calls of the report commands; their records stand in host/peopleTypes.ts
// with the command map.
import { callCommand } from "../../host/callCommand";

export type { PhotosPerSubjectRow } from "../../host/contract";

export const reportsApi = {
  photosPerSubject: (organizationId: number, startDate: string | null, endDate: string | null) =>
    callCommand("reports_photos_per_subject", { organizationId, startDate, endDate }),
  writeCsv: (path: string, header: string[], rows: string[][]) => callCommand("reports_write_csv", { path, header, rows }),
};
