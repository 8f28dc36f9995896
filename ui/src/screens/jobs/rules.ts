// The job page's photo filter and the assign-by-category rows and checks.
import { firstCaseInsensitiveDuplicate, paddedId } from "../common/text";
import type { JobPhoto } from "./api";

export const STATUS_WORDS = ["all", "pending", "matched", "embedded", "unmatched", "error", "skipped"] as const;

export type ManualFlags = { approved: boolean; added: boolean };

export function visiblePhotos(
  photos: readonly JobPhoto[],
  status: string,
  manual: { approved: boolean; added: boolean },
  flags: Map<number, ManualFlags> | null,
): JobPhoto[] {
  return photos.filter((p) => {
    if (status !== "all" && p.status !== status) return false;
    if (!manual.approved && !manual.added) return true;
    const f = flags?.get(p.id);
    if (!f) return false;
    return (!manual.approved || f.approved) && (!manual.added || f.added);
  });
}

// "Padding": whole values from 1 to 10; anything else keeps the previous value.
export function readPadding(text: string, previous: number): number {
  if (!/^\d+$/.test(text.trim())) return previous;
  const n = Number(text.trim());
  return n >= 1 && n <= 10 ? n : previous;
}

export type BulkRow = { subjectId: number; name: string; personId: string; eventId: string; secondary: string };

export function bulkRows(
  subjects: readonly { id: number; display_name: string; external_id: string }[],
  assigned: ReadonlySet<number>,
  opts: { usePersonId: boolean; base: string; first: number; padding: number },
): BulkRow[] {
  return subjects
    .filter((s) => !assigned.has(s.id))
    .map((s, i) => ({
      subjectId: s.id,
      name: s.display_name,
      personId: s.external_id,
      eventId: opts.usePersonId ? s.external_id : paddedId(opts.base.trim(), opts.first + i, opts.padding),
      secondary: "",
    }));
}

// The first problem that stops a batch, or null when it can be sent.
export function bulkProblem(rows: readonly BulkRow[]): string | null {
  if (rows.length === 0) return "Nothing to assign";
  const empty = rows.find((r) => r.eventId.trim() === "");
  if (empty) return `${empty.name}: Person-Event ID is required`;
  const dup = firstCaseInsensitiveDuplicate(rows.map((r) => r.eventId));
  if (dup !== null) return `Duplicate Person-Event ID in batch: ${dup}`;
  return null;
}

export function bulkMessage(r: { created: number; skipped_duplicate: number; errored: number }): string {
  let m = `Created ${r.created}`;
  if (r.skipped_duplicate > 0) m += ` · ${r.skipped_duplicate} already assigned`;
  if (r.errored > 0) m += ` · ${r.errored} errored`;
  return m;
}

// What the new-job and edit-job dialogs edit in common.
export type JobForm = { externalId: string; name: string; organizationId: number | null; date: string; notes: string };

// The checks both job dialogs make before sending anything, in this order.
export function jobFormProblem(f: JobForm): string | null {
  if (f.externalId.trim() === "") return "Job ID is required";
  if (f.name.trim() === "") return "Name is required";
  if (f.organizationId === null) return "Organization is required";
  return null;
}
