// The caption panel's reads: the photo's tags, the folder's roster and
// template, the stored field values and the job load together when the photo
// changes, with the stale-tag clean-up of that first load; the roster alone
// loads again after a new code or binding; the people and roster versions
// that tags name are read once for the panel's life.
import { useCallback, useEffect, useRef } from "react";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import type { PhotoIptcTag, ScannedFile } from "../../host/contract";
import { setsByFolder } from "./folderSets";
import { brantleTokens, evaluateSet } from "./brantleEval";
import { loadFolderRoster } from "./captionRoster";
import { shortcodeDelimiter } from "./captionTagRules";
import type { CaptionAction, CaptionState, JobView } from "./captionState";
import { catalogueReadTags, currentValues, FIELD_BY_ID } from "./fieldCatalog";
import { loadSubject, templateForFolder, type Template } from "./stamping";
import { staleRosterTags } from "./tagRules";
import { folderJob, type FolderJob } from "./tagPeopleScope";
import { emptyState } from "./writeList";
import { traceFailure } from "../../frame/activity";

const PHOTO_READ_TAGS = ["ExifIFD:SerialNumber", "ExifIFD:DateTimeOriginal", "Composite:DateTimeOriginal"];

export function useCaptionLoad(file: ScannedFile, folder: string, state: CaptionState, get: () => CaptionState, dispatch: (a: CaptionAction) => void) {
  const filePath = file.file_path;
  const modifiedAt = file.modified_at;
  // Tag changes made in the panel; a load that began before one keeps its hands off the tags.
  const tagEditsRef = useRef(0);
  // The tags the stored fields were written with, when tags changed while the
  // photo loaded; the fields are composed from them once the load is in.
  const composeAfterLoadRef = useRef<PhotoIptcTag[] | null>(null);
  // Settled once this photo's first load is shown (or has failed): a tag
  // asked for from outside the panel (a name heard in a voice memo) waits for
  // the roster instead of finding none while the photo still loads.
  const firstLoadRef = useRef<{ path: string; done: Promise<void>; settle: () => void } | null>(null);

  // The folder's job and its photos, read once per folder while the panel lives.
  const jobs = useRef(new Map<string, Promise<FolderJob | null>>());
  const jobOf = useCallback((f: string) => {
    if (!jobs.current.has(f)) jobs.current.set(f, folderJob(f).catch(traceFailure("folder job", null)));
    return jobs.current.get(f)!;
  }, []);

  // Subjects of Vorlink tags, kept for the panel's life.
  const ensureSubjects = useCallback(
    async (list: readonly PhotoIptcTag[]) => {
      const known = get().subjects;
      const missing = [...new Set(list.filter((t) => t.tag_kind === "vorlink_subject" && t.subject_id !== null && !known.has(t.subject_id)).map((t) => t.subject_id!))];
      if (!missing.length) return;
      const loaded = await Promise.all(missing.map((id) => loadSubject(id).catch(traceFailure(`subject ${id}`, null))));
      dispatch({ type: "subjectsRead", subjects: new Map(missing.flatMap((id, i) => (loaded[i] ? [[id, loaded[i]!] as const] : []))) });
    },
    [get, dispatch],
  );

  const ensureVersions = useCallback(
    async (list: readonly PhotoIptcTag[], inForce: number | null) => {
      const known = get().versions;
      const missing = [...new Set(list.filter((t) => t.tag_kind === "csv_roster" && t.roster_version_id !== null && t.roster_version_id !== inForce && !known.has(t.roster_version_id)).map((t) => t.roster_version_id!))];
      if (!missing.length) return;
      const loaded = await Promise.all(missing.map((versionId) => callCommand("roster_version_rows_list", { versionId }).catch(traceFailure("roster_version_rows_list", null))));
      dispatch({ type: "versionsRead", versions: new Map(missing.flatMap((id, i) => (loaded[i] ? [[id, loaded[i]!] as const] : []))) });
    },
    [get, dispatch],
  );

  useEffect(() => {
    let settle = () => {};
    const done = new Promise<void>((r) => (settle = r));
    firstLoadRef.current = { path: filePath, done, settle };
    return settle;
  }, [filePath]);

  // Tags, roster, template, the stored field values and the job load
  // together; a refreshed listing of the same photo (after Save) asks
  // nothing again, so unsaved fields stay.
  const answer = usePromised(async () => {
    const editsAtStart = tagEditsRef.current;
    try {
      const [list, roster, template, delim, { set, read }, jobInfo] = await Promise.all([
        callCommand("photo_iptc_tags_list", { filePath }).catch(traceFailure("photo_iptc_tags_list", [] as PhotoIptcTag[])),
        loadFolderRoster(folder),
        templateForFolder(folder).catch(traceFailure("folder template", {} as Template)),
        callCommand("settings_get", { key: "shortcode_delimiter" }).catch(traceFailure("settings_get shortcode_delimiter", null)),
        // The folder's camera-serial set names the key tags the read must include.
        setsByFolder(emptyState(), [folder])
          .then((sets) => sets.get(folder) ?? null)
          .catch(traceFailure("folder camera sets", null))
          .then(async (set) => ({ set, read: await callCommand("metadata_read_for_photos", { filePaths: [filePath], tags: [...catalogueReadTags(), ...PHOTO_READ_TAGS, ...(set?.keys ?? []).flatMap((k) => (k.source === "exif" && k.tag ? [k.tag] : []))] }).catch(traceFailure("metadata_read_for_photos", null)) })),
        jobOf(folder),
      ]);
      const photoId = jobInfo?.photos.get(filePath);
      const assigned = jobInfo && photoId !== undefined ? await callCommand("assignments_list_for_job", { jobId: jobInfo.jobId }).catch(traceFailure("assignments_list_for_job", [])) : null;
      const job: JobView | null = assigned && photoId !== undefined ? { photoId, people: assigned.map((a) => ({ id: a.subject_id, name: a.subject_display_name, externalId: a.subject_external_id })) } : null;
      return { ok: true as const, path: filePath, editsAtStart, list, roster, template, delim, set, read, job };
    } catch (e) {
      traceFailure("caption panel load")(e);
      return { ok: false as const, path: filePath };
    }
  }, [filePath, folder, jobOf]);

  useEffect(() => {
    if (!answer) return;
    if (!answer.ok) return firstLoadRef.current?.path === answer.path ? firstLoadRef.current.settle() : undefined;
    const { path, list, roster, template, read, set } = answer;
    // Tagged while the photo loaded: the list read at the start is old, so
    // the tags stay as they are now and the fields are composed from them
    // once the template is in place.
    const taggedMeanwhile = tagEditsRef.current !== answer.editsAtStart;
    if (taggedMeanwhile) composeAfterLoadRef.current = list;
    const storedTags = read?.[0]?.tags ?? {};
    const now = currentValues(storedTags);
    const shown = Object.fromEntries(Object.keys(template).filter((id) => FIELD_BY_ID.has(id)).map((id) => [id, now[id] ?? ""]));
    dispatch({
      type: "loaded",
      path,
      roster,
      template,
      shown,
      facts: {
        cameraSerial: storedTags["ExifIFD:SerialNumber"],
        captureTime: storedTags["ExifIFD:DateTimeOriginal"] ?? storedTags["Composite:DateTimeOriginal"],
        brantle: set ? brantleTokens(evaluateSet(set.keys, set.rows, path, storedTags)) : undefined,
      },
      delimiter: shortcodeDelimiter(typeof answer.delim === "string" ? answer.delim : null),
    });
    if (!taggedMeanwhile) {
      // Only a row with a column B of its own names someone a field can lose.
      const names = new Map(roster.players.map((p) => [p.code.toLowerCase(), p.columns[0] ?? ""]));
      // Without the stored values nothing is known to be edited out.
      const stale = read ? staleRosterTags(list, (code) => names.get(code) ?? null, Object.values(storedTags), modifiedAt === null ? null : modifiedAt * 1000) : [];
      const staleIds = new Set(stale.map((t) => t.id));
      dispatch({ type: "tagsSet", path, list: list.filter((t) => !staleIds.has(t.id)) });
      void (async () => {
        for (const t of stale) await callCommand("photo_iptc_tags_remove", { id: t.id }).catch(traceFailure("photo_iptc_tags_remove"));
      })();
    }
    dispatch({ type: "jobRead", job: answer.job });
    void ensureSubjects(list).then(() => ensureVersions(list, roster.versionId));
    // Each answer is taken once; the photo's listing refreshing changes nothing here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [answer]);

  const { loadedPath, loads, reloads } = state;
  useEffect(() => {
    if (loadedPath === filePath && firstLoadRef.current?.path === filePath) firstLoadRef.current.settle();
  }, [loadedPath, filePath, loads]);

  // After a new code the roster data alone loads again.
  const reloaded = usePromised(reloads === 0 ? null : () => loadFolderRoster(folder), [folder, reloads]);
  useEffect(() => {
    if (reloaded) dispatch({ type: "rosterLoaded", roster: reloaded });
  }, [reloaded, dispatch]);

  return { tagEditsRef, composeAfterLoadRef, firstLoadRef, ensureSubjects, ensureVersions };
}
