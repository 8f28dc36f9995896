// The folder's Vorlink scope for tagging: the selection the run launcher
// keeps per folder (inherited from the nearest ancestor whose selection
// cascades), its subjects and code rows with its team slots filled in, and
// the folder's job photos.
import { callCommand } from "../../host/callCommand";
import { parseJsonObject } from "../../theme/theme";
import type { TeamSlot } from "../rosters/outputColumns";
import { codesOfSets, withTeams } from "./captionRoster";
import type { CommonCode } from "./captionTagRules";
import type { CodeSetRow, PhotoSubjectEntry as PhotoSubjectRecord, Subject } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const SCOPE_PREFIX = "tvl-local.browse.process.folder.";
const MAX_LEVELS = 64;

// `teamSlots`: the names of the four team slots (empty when unset).
export type FolderSelection = { categoryId: number | null; subcategoryIds: number[]; cascade: boolean; codeSetIds: number[]; teamSlots: string[] };

const ids = (v: unknown): number[] => (Array.isArray(v) ? v.filter((x): x is number => typeof x === "number" && Number.isInteger(x) && x > 0) : []);

function readSelection(text: string | null): FolderSelection | null {
  const o = parseJsonObject(text);
  if (!o) return null;
  const cat = typeof o.categoryId === "number" && o.categoryId > 0 ? o.categoryId : null;
  const slots = Array.isArray(o.teamSlots) ? o.teamSlots : [];
  const teamSlots = [0, 1, 2, 3].map((i) => (typeof slots[i] === "string" ? slots[i].trim() : ""));
  return { categoryId: cat, subcategoryIds: ids(o.subcategoryIds), cascade: o.cascade === true, codeSetIds: ids(o.codeSetIds), teamSlots };
}

// The selection's team slots as the code values' {team1} to {team4} read them.
export const scopeTeams = (selection: FolderSelection): TeamSlot[] => selection.teamSlots.map((team_name, sort_index) => ({ team_name, sort_index })).filter((t) => t.team_name !== "");

// The scope's codes with the team placeholders filled, as they are shown and
// frozen into a tag; `league` is the folder roster's, when it has one.
export const scopeCodesWithTeams = (codes: readonly CommonCode[], selection: FolderSelection, league: string | null): CommonCode[] => codes.map((c) => withTeams(c, scopeTeams(selection), league));

// The folder's own selection, else the nearest parent's when it cascades.
export function folderSelection(folder: string, storage: Pick<Storage, "getItem">): FolderSelection | null {
  const own = readSelection(storage.getItem(SCOPE_PREFIX + folder));
  if (own) return own;
  let path = folder.replace(/\/+$/, "");
  for (let level = 0; level < MAX_LEVELS; level++) {
    const cut = path.lastIndexOf("/");
    if (cut < 0) return null;
    path = path.slice(0, cut);
    const parent = readSelection(storage.getItem(SCOPE_PREFIX + (path || "/")));
    if (parent) return parent.cascade ? parent : null;
    if (!path) return null;
  }
  return null;
}

export type FolderScope = { subjects: Subject[]; codes: CommonCode[] };
export const NO_SCOPE: FolderScope = { subjects: [], codes: [] };

// The code-set scope of the subjects: the lowest subcategory, else the lowest
// category.
export function codeSetScope(subjects: readonly Subject[]): { subcategoryId: number | null; categoryId: number | null } | null {
  const low = (xs: (number | null)[]) => xs.filter((x): x is number => x !== null).sort((a, b) => a - b)[0] ?? null;
  const sub = low(subjects.map((s) => s.subcategory_id));
  if (sub !== null) return { subcategoryId: sub, categoryId: null };
  const cat = low(subjects.map((s) => s.category_id));
  return cat !== null ? { subcategoryId: null, categoryId: cat } : null;
}

// `fn` over the items with at most `limit` calls in flight, answers in item order.
export async function mapBounded<T, R>(items: readonly T[], limit: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

const SUBJECT_READS_IN_FLIGHT = 4;

export async function loadScope(selection: FolderSelection): Promise<FolderScope> {
  const lists = await Promise.all([
    ...selection.subcategoryIds.map((subcategoryId) => callCommand("subjects_list_by_subcategory", { subcategoryId }).catch(traceFailure("subjects_list_by_subcategory", [] as Subject[]))),
    ...(selection.categoryId !== null ? [callCommand("subjects_list_by_category", { categoryId: selection.categoryId }).catch(traceFailure("subjects_list_by_category", [] as Subject[]))] : []),
  ]);
  const byId = new Map<number, Subject>();
  for (const s of lists.flat()) if (!byId.has(s.id)) byId.set(s.id, s);
  // Each subject's own record: a failed read keeps the listed one, a subject
  // deleted since the listing is not offered.
  const records = await mapBounded([...byId.values()], SUBJECT_READS_IN_FLIGHT, (listed) =>
    callCommand("subjects_get", { id: listed.id }).then(
      (own): Subject | null => own ?? null,
      traceFailure("subjects_get", listed),
    ),
  );
  const subjects = records.filter((s): s is Subject => s !== null).sort((a, b) => a.display_name.localeCompare(b.display_name));
  if (subjects.length === 0) return NO_SCOPE;
  let setIds = selection.codeSetIds;
  const scope = codeSetScope(subjects);
  if (setIds.length === 0 && scope) setIds = await callCommand("vorlink_code_sets_for_scope", scope).catch(traceFailure("vorlink_code_sets_for_scope", [] as number[]));
  const rows = await Promise.all(setIds.map((setId) => callCommand("code_set_rows_list", { setId }).catch(traceFailure("code_set_rows_list", [] as CodeSetRow[]))));
  return { subjects, codes: codesOfSets(rows).sort((a, b) => a.code.localeCompare(b.code)) };
}

// The first job whose source folder is this folder, with its photos by path.
export type FolderJob = { jobId: number; photos: Map<string, number> };

export async function folderJob(folder: string): Promise<FolderJob | null> {
  const jobs = await callCommand("jobs_for_source_folder", { path: folder }).catch(traceFailure("jobs_for_source_folder", []));
  if (!jobs.length) return null;
  const photos = await callCommand("processing_list_photos", { jobId: jobs[0].id }).catch(traceFailure("processing_list_photos", []));
  return { jobId: jobs[0].id, photos: new Map(photos.map((p) => [p.file_path, p.id])) };
}

// What the tagging reads of a photo's subject link.
export type PhotoSubjectEntry = Pick<PhotoSubjectRecord, "id" | "photo_id" | "subject_id" | "source" | "subject_display_name">;

// Adds or removes one subject of a job photo: the links are read and written
// back whole.
export async function setJobPhotoSubject(photoId: number, subjectId: number, on: boolean): Promise<void> {
  const links = await callCommand("processing_list_photo_subjects", { photoId });
  const old = links.map((l) => l.subject_id);
  if (on === old.includes(subjectId)) return;
  const subjectIds = on ? [...old, subjectId] : old.filter((id) => id !== subjectId);
  await callCommand("processing_set_photo_subjects", { photoId, subjectIds });
}
