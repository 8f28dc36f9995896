// The browse toolbar's way into a folder job's matches: how many of the job's
// photos Vorlink matched, and a click that opens the photo window on the
// Vorlink roster.
import { usePromised } from "../../host/useCommand";
import { folderJobView } from "./scope";
import { photoFlags } from "./rules";
import { photoCountOfPaths } from "../browse/pairs";

type Counts = { folder: string; matched: number; total: number };

export function jobMatchCounts(view: Awaited<ReturnType<typeof folderJobView>>): { matched: number; total: number } | null {
  if (!view) return null;
  // The job's rows are files; a RAW+JPEG pair is one photo, matched when
  // either of its files is.
  const flags = photoFlags(view.detections, view.thresholds);
  const rows = [...view.photosByPath.values()];
  const matched = rows.filter((p) => flags.get(p.id)?.has("matched")).map((p) => p.file_path);
  return { matched: photoCountOfPaths(matched), total: photoCountOfPaths(rows.map((p) => p.file_path)) };
}

export function JobMatchButton({ folder, onOpen }: { folder: string; onOpen: () => void }) {
  const counts: Counts | null =
    usePromised(
      () =>
        folderJobView(folder).then((v) => {
          const c = jobMatchCounts(v);
          return c ? { folder, ...c } : null;
        }),
      [folder],
    ) ?? null;
  if (!counts || counts.folder !== folder) return null;
  return (
    <button type="button" data-testid="job-match" title={`Open the photo window on this folder's Vorlink job: ${counts.matched} of its ${counts.total} photos matched`} onClick={onOpen}>
      {`Vorlink · ${counts.matched}/${counts.total} photos matched`}
    </button>
  );
}
