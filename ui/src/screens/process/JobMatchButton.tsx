// The browse toolbar's way into a folder job's matches: how many of the job's
// photos have people, and a click that opens the photo window on the Vorlink
// roster.
import { usePromised } from "../../host/useCommand";
import type { JobMatchSummary } from "../../host/contract";
import { proc } from "./api";
import { folderJobView } from "./scope";
import { traceFailure } from "../../frame/activity";

type Counts = { folder: string; matched: number; total: number };

// The job's summary in photos, a RAW+JPEG pair once: the photos with at
// least one person, as Face review and Embed count them, of all its photos.
export function jobMatchCounts(s: JobMatchSummary): { matched: number; total: number } {
  return { matched: s.matched_photo_count, total: s.photo_count };
}

export function JobMatchButton({ folder, onOpen }: { folder: string; onOpen: () => void }) {
  const counts: Counts | null =
    usePromised(
      () =>
        folderJobView(folder).then(async (v) => {
          if (!v) return null;
          // A failure leaves the button out.
          const summary = await proc("processing_job_match_summary", { jobId: v.job.id }).catch(traceFailure("processing_job_match_summary", null));
          return summary ? { folder, ...jobMatchCounts(summary) } : null;
        }),
      [folder],
    ) ?? null;
  if (!counts || counts.folder !== folder) return null;
  return (
    <button type="button" data-testid="job-match" title={`Open the photo window on this folder's Vorlink job: ${counts.matched} of its ${counts.total} photos have people tagged`} onClick={onOpen}>
      {`Vorlink · ${counts.matched}/${counts.total} photos with people`}
    </button>
  );
}
