// Argument and result types of the report commands.
import { callCommand } from "../../host/callCommand";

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

export const reportsApi = {
  photosPerSubject: (organizationId: number, startDate: string | null, endDate: string | null) =>
    (callCommand("reports_photos_per_subject", { organizationId, startDate, endDate }) as Promise<PhotosPerSubjectRow[]>),
  writeCsv: (path: string, header: string[], rows: string[][]) => (callCommand("reports_write_csv", { path, header, rows }) as Promise<null>),
};
