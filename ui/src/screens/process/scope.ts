// The faces panel's folder state outside React: the matching selections of
// the folders (local storage mirrored in the setting), the folder's subject
// scope, the cache of match results and the folder job views.
import { readStored, writeStored } from "../common/storage";
import { callCommand, proc } from "./api";
import { autoThresholdFrom, folderSelection, FOLDER_SELECTION_PREFIX, noiseFloorFrom, parseSelection, photoFilterCounts, photoFlags, PHOTO_CACHE_SIZE, RecentCache, rosterCards, selectedCategory, type FolderSelection, type Override, type Thresholds, type WorkspaceFilter } from "./rules";
import type { Job, JobPhoto, MatchPhotoResult, ReviewQueueItem, Subject } from "../../host/contract";
import { traceFailure } from "../../frame/activity";
import { raise } from "../../frame/bus";

const SETTING = "vorlink_folder_selections";

function localSelections(): Record<string, FolderSelection> {
  const out: Record<string, FolderSelection> = {};
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (!key?.startsWith(FOLDER_SELECTION_PREFIX)) continue;
      const sel = parseSelection(localStorage.getItem(key));
      if (sel) out[key.slice(FOLDER_SELECTION_PREFIX.length)] = sel;
    }
  } catch {
    // storage unavailable: nothing stored locally
  }
  return out;
}

const writeBack = () => callCommand("settings_set", { key: SETTING, value: JSON.stringify(localSelections()) });

let merged: Promise<void> | null = null;

// Once per start: selections of the setting fill folders without a local
// entry, then the whole local set goes back to the setting.
export function mergeStoredSelections(): Promise<void> {
  merged ??= (async () => {
    try {
      const text = await callCommand("settings_get", { key: SETTING });
      const stored: unknown = text ? JSON.parse(text) : {};
      // Anything but an object of folders would be lost by the write-back.
      if (!stored || typeof stored !== "object" || Array.isArray(stored)) return;
      for (const [folder, sel] of Object.entries(stored)) {
        const valid = parseSelection(JSON.stringify(sel));
        if (valid && folder && readStored(FOLDER_SELECTION_PREFIX + folder) === null) writeStored(FOLDER_SELECTION_PREFIX + folder, JSON.stringify(sel));
      }
      await writeBack();
    } catch {
      // an unreadable setting leaves the local selections as they are
    }
  })();
  return merged;
}

export async function saveFolderSelection(folder: string, sel: FolderSelection): Promise<void> {
  writeStored(FOLDER_SELECTION_PREFIX + folder, JSON.stringify(sel));
  await writeBack();
  raise("tvl:vorlink-selection-changed", { folder });
}

// Whether the folder has a Vorlink roster (its own selection, or one that a
// folder above it passes down).
export async function hasFolderSelection(folder: string): Promise<boolean> {
  await mergeStoredSelections();
  return folderSelection(folder, readStored) !== null;
}

export type FolderScope = { selection: FolderSelection | null; subjectIds: number[]; indexed: number };

export async function readScope(folder: string): Promise<FolderScope> {
  await mergeStoredSelections();
  const selection = folderSelection(folder, readStored);
  if (!selection) return { selection: null, subjectIds: [], indexed: 0 };
  try {
    const lists = await Promise.all([...selection.subcategoryIds.map((subcategoryId) => callCommand("subjects_list_by_subcategory", { subcategoryId })), ...(selectedCategory(selection) !== null ? [callCommand("subjects_list_by_category", { categoryId: selectedCategory(selection)! })] : [])]);
    const subjectIds = [...new Set(lists.flat().map((s) => s.id))];
    const counts = await proc("processing_subject_embedding_counts", {}).catch(traceFailure("processing_subject_embedding_counts", []));
    const withRefs = new Set(counts.filter((c) => c.count > 0).map((c) => c.subject_id));
    return { selection, subjectIds, indexed: subjectIds.filter((id) => withRefs.has(id)).length };
  } catch (e) {
    traceFailure("people scope")(e);
    return { selection: null, subjectIds: [], indexed: 0 };
  }
}

export type CachedResult = { result: MatchPhotoResult; subjects: Map<number, Subject>; groups: Map<number, string>; thresholds: Thresholds; overrides: Map<number, Override> };
export const resultCache = new RecentCache<CachedResult>(PHOTO_CACHE_SIZE);

export type FolderJobView = { job: Job; photosByPath: Map<string, JobPhoto>; detections: ReviewQueueItem[]; subjects: Subject[]; roster: Subject[]; thresholds: Thresholds };
const jobViews = new Map<string, Promise<FolderJobView | null>>();

export function folderJobView(folder: string): Promise<FolderJobView | null> {
  let view = jobViews.get(folder);
  if (!view) {
    view = loadJobView(folder).catch(traceFailure("folder job", null));
    jobViews.set(folder, view);
  }
  return view;
}

// Marks detections of the cached view with a decision and answers the new view.
export function markFolderJobView(folder: string, ids: number[], source: string): (v: FolderJobView | null) => FolderJobView | null {
  return (v) => {
    if (!v) return v;
    const next = { ...v, detections: v.detections.map((d) => (ids.includes(d.id) ? { ...d, match_source: source } : d)) };
    jobViews.set(folder, Promise.resolve(next));
    return next;
  };
}

export function dropFolderJobView(folder: string): void {
  jobViews.delete(folder);
}

// The thresholds a job's faces are flagged with on every screen.
export async function jobThresholds(jobId: number): Promise<Thresholds> {
  const [auto, floor] = await Promise.all([callCommand("jobs_auto_threshold", { id: jobId }).catch(traceFailure("jobs_auto_threshold", null)), callCommand("settings_get", { key: "candidate_noise_floor" }).catch(traceFailure("settings_get candidate_noise_floor", null))]);
  return { auto: autoThresholdFrom(auto), noiseFloor: noiseFloorFrom(floor) };
}

// A job's photos per workspace filter, from the rows the workspace reads and
// by its rule, for the screens that show its figures without opening it.
// A job's workspace chips counted in photos, a RAW+JPEG pair once.
export async function jobFilterCounts(jobId: number): Promise<Record<WorkspaceFilter, number>> {
  const [photos, detections, t] = await Promise.all([proc("processing_list_photos", { jobId }), proc("processing_list_review_queue", { jobId, sources: null, engine: null }), jobThresholds(jobId)]);
  return photoFilterCounts(photos, photoFlags(detections, t));
}

async function loadJobView(folder: string): Promise<FolderJobView | null> {
  const jobs = await callCommand("jobs_for_source_folder", { path: folder });
  const job = jobs[0];
  if (!job) return null;
  const [photos, detections, subjects, assignments, thresholds] = await Promise.all([
    proc("processing_list_photos", { jobId: job.id }),
    proc("processing_list_review_queue", { jobId: job.id, sources: null, engine: null }),
    callCommand("subjects_list_by_org", { organizationId: job.organization_id }),
    callCommand("assignments_list_for_job", { jobId: job.id }),
    jobThresholds(job.id),
  ]);
  return {
    job,
    photosByPath: new Map(photos.map((p) => [p.file_path, p])),
    detections,
    subjects,
    roster: rosterCards(
      subjects,
      assignments.map((a) => a.subject_id),
    ),
    thresholds,
  };
}
