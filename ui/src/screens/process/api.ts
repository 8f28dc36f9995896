// The calls of the processing screens: the processing family through its own
// caller (a command of a program built without the face engine says so),
// the people and tag-ledger commands through the command map.
import { callCommand } from "../../host/callCommand";
import { listen } from "../../host/bridge";
import { processingInvoke } from "../../host/processingCommands";
import { errorText } from "../common/text";
import type { PathRequest } from "../common/usePathDialog";
import { scanText } from "./rules";
import { stampPhotos } from "../metadata/stamping";
import type { DetectJobResult } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const proc = processingInvoke;

export { callCommand, listen };

// The scan step of both job screens: a folder picker, then the recursive
// scan of that folder into the job with its toast, then the screen's reload.
// "Scan failed: …" on any failure; a cancelled picker does nothing.
export async function pickAndScan(
  jobId: number,
  pick: (r: PathRequest) => Promise<string | null>,
  toast: (message: string, type: "success" | "error") => void,
  busy: (on: boolean) => void,
  reload: () => Promise<unknown>,
): Promise<void> {
  let folder: string | null;
  try {
    folder = await pick({ kind: "open", title: "Pick a folder to scan into the job", directory: true });
  } catch (e) {
    toast(`Scan failed: ${errorText(e)}`, "error");
    return;
  }
  if (folder) await scanInto(jobId, folder, toast, busy, reload);
}

// The recursive scan of a folder already named (a new job's photo folder)
// into the job, with its toast and the screen's reload.
export async function scanInto(
  jobId: number,
  folder: string,
  toast: (message: string, type: "success" | "error") => void,
  busy: (on: boolean) => void,
  reload: () => Promise<unknown>,
): Promise<void> {
  busy(true);
  try {
    const r = await proc("processing_scan_folder", { jobId, folder, recursive: true });
    toast(scanText(r), "success");
    await reload();
  } catch (e) {
    toast(`Scan failed: ${errorText(e)}`, "error");
  } finally {
    busy(false);
  }
}

// Nothing auto-matched or proposed although faces were found: with the job's
// scope on its own people and no one assigned, there was no one to match.
export async function noMatchReason(jobId: number, r: DetectJobResult): Promise<{ jobId: number } | null> {
  if (r.faces_total === 0 || r.auto_approved > 0 || r.review > 0) return null;
  const [scope, assigned] = await Promise.all([
    callCommand("jobs_match_scope", { id: jobId }).catch(traceFailure("jobs_match_scope", null)),
    callCommand("assignments_list_for_job", { jobId }).catch(traceFailure("assignments_list_for_job", null)),
  ]);
  return scope === "job" && assigned !== null && assigned.length === 0 ? { jobId } : null;
}

export const NO_MATCH_TEXT = "Nothing matched: this job matches faces only against the people assigned to it, and nobody is assigned yet.";

// The person tag of a subject on a file, added unless the ledger holds it.
export async function ensurePersonTag(filePath: string, subjectId: number): Promise<void> {
  const tags = await callCommand("photo_iptc_tags_list", { filePath });
  if (tags.some((t) => t.tag_kind === "vorlink_subject" && t.subject_id === subjectId)) return;
  await callCommand("photo_iptc_tags_add_subject", { filePath, subjectId, source: "vorlink_confirm" });
}

export const rejectTag = (filePath: string, subjectId: number) => callCommand("photo_iptc_tags_reject_subject", { filePath, subjectId });

// The caption write of the tagging screens; answers the photos written.
export async function writeCaptions(paths: string[]): Promise<number> {
  if (paths.length === 0) return 0;
  const r = await stampPhotos(paths, []);
  return r.photosWritten;
}

// Per photo, the subjects of its accepted matches.
export function acceptedByPhoto(detections: readonly { photo_path: string; matched_subject_id: number | null; match_source: string }[]): Map<string, number[]> {
  const out = new Map<string, number[]>();
  for (const d of detections) {
    if (d.matched_subject_id === null || !["auto_approved", "confirmed", "reassigned"].includes(d.match_source) || !d.photo_path) continue;
    const list = out.get(d.photo_path) ?? [];
    if (!list.includes(d.matched_subject_id)) list.push(d.matched_subject_id);
    out.set(d.photo_path, list);
  }
  return out;
}

// Tags every accepted match on its file (unless tagged or rejected there) and
// writes the captions of those photos. Answers the photos written; a failing
// tag step throws "Tag sync failed: …", a failing write "Metadata write failed: …".
export async function syncAcceptedTags(detections: Parameters<typeof acceptedByPhoto>[0]): Promise<number | null> {
  const per = acceptedByPhoto(detections);
  if (per.size === 0) return null;
  try {
    for (const [filePath, ids] of per) {
      const tags = await callCommand("photo_iptc_tags_list", { filePath });
      for (const subjectId of ids) {
        const known = tags.some((t) => (t.tag_kind === "vorlink_subject" || t.tag_kind === "rejected_subject") && t.subject_id === subjectId);
        if (!known) await callCommand("photo_iptc_tags_add_subject", { filePath, subjectId, source: "vorlink_confirm" });
      }
    }
  } catch (e) {
    throw `Tag sync failed: ${errorText(e)}`;
  }
  try {
    return await writeCaptions([...per.keys()]);
  } catch (e) {
    throw `Metadata write failed: ${errorText(e)}`;
  }
}
