// The photos-per-person report's filters, totals and export.
import { localDate } from "../common/text";
import type { PhotosPerSubjectRow } from "./api";

export function visibleReportRows(rows: readonly PhotosPerSubjectRow[], includeStaff: boolean, hideZero: boolean): PhotosPerSubjectRow[] {
  return rows.filter((r) => (includeStaff || !r.is_staff) && (!hideZero || r.photo_count > 0));
}

export function reportTotals(rows: readonly PhotosPerSubjectRow[]): { photos: number; people: number } {
  return { photos: rows.reduce((n, r) => n + r.photo_count, 0), people: rows.filter((r) => r.photo_count > 0).length };
}

export function reportFileName(orgName: string | null | undefined, today: Date = new Date()): string {
  const safe = (orgName ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "") || "report";
  return `${safe}-photos-per-person-${localDate(today)}.csv`;
}

export const REPORT_HEADER = ["Person ID", "Name", "Jersey #", "Team / Group", "Staff", "Photos", "Jobs", "Last seen"];

export function reportCsvRows(rows: readonly PhotosPerSubjectRow[]): string[][] {
  return rows.map((r) => [
    r.external_id,
    r.display_name,
    r.jersey_number ?? "",
    r.team_or_group ?? "",
    r.is_staff ? "yes" : "",
    String(r.photo_count),
    String(r.job_count),
    r.last_seen ?? "",
  ]);
}
