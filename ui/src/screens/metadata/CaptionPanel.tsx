// The caption panel's tagging in the photo window: the badge strip in caption
// order, the tag box with completion, the roster, code and Vorlink cards, and
// the folder template's fields composed from the tags. Every tag change goes
// to the photo's tag ledger at once; the fields reach the file on Save.
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { callCommand } from "../../host/callCommand";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { onBus, raise } from "../../frame/bus";
import { CAPTION_TAGS_CHANGED, TAG_BOX_FIELD, type WindowPanelProps } from "../browse/slots";
import { errorText } from "../common/text";
import { folderOf } from "./applyFlow";
import { CodeCards, NewCodeDialog, RosterCards, VorlinkCards, type VorlinkPerson } from "./CaptionCards";
import { composedFields, recomposeCarrying, templateReset, type PanelPhoto } from "./captionRecompose";
import { setsByFolder } from "./applyFlow";
import { brantleTokens, evaluateSet } from "./brantleEval";
import { emptyState } from "./writeList";
import { loadFolderRoster, NO_ROSTER, rosterEntries, type FolderRoster, type RosterPlayer } from "./captionRoster";
import { additiveTag, badgeFor, chosenQualifier, QUALIFIERS, badgeGroups, candidates, completion, delimitedTarget, moveBadge, PLACEHOLDER_ID, savedOrder, shortcodeDelimiter, shortPosition, spaceTakes, tagQuery, togglePlayer, type Badge, type BadgeLookups, type Candidate, type CommonCode, type Player } from "./captionTagRules";
import { COLUMN_LETTERS } from "../rosters/outputColumns";
import { catalogueReadTags, currentValues, fieldLabel, FIELD_BY_ID } from "./fieldCatalog";
import { loadSubject, templateForFolder, type SubjectData, type Template } from "./stamping";
import { staleRosterTags } from "./tagRules";
import { folderJob, setJobPhotoSubject, type FolderJob } from "./tagPeopleScope";
import { COMMON_CODE_TOKENS } from "./tokenCatalog";
import { CheckIcon, CloseIcon, CrosshairIcon } from "../../frame/icons";
import type { PhotoIptcTag, RosterRow } from "../../host/contract";
import { jsonText } from "../../host/jsonText";

const placeholder = (filePath: string, fields: Partial<PhotoIptcTag>): PhotoIptcTag => ({
  id: PLACEHOLDER_ID,
  file_path: filePath,
  tag_kind: "csv_roster",
  roster_id: null,
  roster_code: null,
  subject_id: null,
  source: "quick_tag",
  created_at: "",
  sort_order: 0,
  roster_version_id: null,
  frozen_json: null,
  hide_number: false,
  qualifier: null,
  ...fields,
});

const PHOTO_READ_TAGS = ["ExifIFD:SerialNumber", "ExifIFD:DateTimeOriginal", "Composite:DateTimeOriginal"];

type JobView = { photoId: number; people: VorlinkPerson[] };
type Confirm = "clear" | "reapply";

// The last field the user was in, with its selection, so that a card click
// (which takes the focus) can still insert at that cursor.
type FieldCursor = { id: string; start: number; end: number };

export function CaptionPanel({ file, handle, rosterMode: startMode, regions: hostRegions, focusField = null }: WindowPanelProps) {
  // A host that chooses the regions also owns the roster switch.
  const regions = hostRegions ?? "both";
  const ownSwitch = hostRegions === undefined;
  const { showToast } = useToast();
  const filePath = file.file_path;
  const folder = folderOf(filePath);
  // The list belongs to the photo it was loaded for: another photo starts empty.
  const [tagState, setTagState] = useState<{ path: string; list: PhotoIptcTag[] }>({ path: filePath, list: [] });
  const tags = tagState.path === filePath ? tagState.list : [];
  const tagsRef = useRef<PhotoIptcTag[]>([]);
  const setTags = useCallback(
    (next: PhotoIptcTag[] | ((old: PhotoIptcTag[]) => PhotoIptcTag[])) => {
      // A plain list is known now: the next call may read it before React renders.
      if (typeof next !== "function") tagsRef.current = next;
      setTagState((s) => {
        const list = typeof next === "function" ? next(s.path === filePath ? s.list : []) : next;
        tagsRef.current = list;
        return { path: filePath, list };
      });
    },
    [filePath],
  );
  const [roster, setRoster] = useState<FolderRoster>(NO_ROSTER);
  // Bumped after a new code, so the roster data loads again.
  const [reloads, setReloads] = useState(0);
  const [template, setTemplate] = useState<Template>({});
  const [values, setValues] = useState<Record<string, string>>({});
  const [stored, setStored] = useState<Record<string, string>>({});
  const [facts, setFacts] = useState<Omit<PanelPhoto, "filePath" | "modifiedAt">>({});
  const [subjects, setSubjects] = useState<Map<number, SubjectData>>(new Map());
  const subjectsRef = useRef(subjects);
  // Rows of the roster versions that tags are pinned to, when not the one in force.
  const [versions, setVersions] = useState<Map<number, RosterRow[]>>(new Map());
  const versionsRef = useRef(versions);
  const [job, setJob] = useState<JobView | null>(null);
  const [rosterMode, setRosterMode] = useState<"iptc" | "vorlink">(startMode ?? "iptc");
  // The photo whose fields have loaded, so a handed-over focus lands once they are there.
  const [loadedPath, setLoadedPath] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const [cardView, setCardView] = useState<"people" | "codes">("people");
  const [displayColumn, setDisplayColumn] = useState(0);
  const [newCodeOpen, setNewCodeOpen] = useState(false);
  // A code just added, tagged as soon as the reloaded roster holds it.
  const pendingCode = useRef<string | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [busy, setBusy] = useState(false);
  const [delimiter, setDelimiter] = useState("\\");
  const [typed, setTyped] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [hideCompletion, setHideCompletion] = useState(false);
  // The tag whose position menu is open; tags keep their identity across renders.
  const [menuFor, setMenuFor] = useState<PhotoIptcTag | null>(null);
  const boxRef = useRef<HTMLInputElement>(null);
  const cursor = useRef<FieldCursor | null>(null);
  const valuesRef = useRef(values);
  // What the panel last composed into each field; a field missing here holds
  // the text read from the file.
  const composedRef = useRef<Record<string, string>>({});
  // Tag changes made in the panel; a load that began before one keeps its hands off the tags.
  const tagEdits = useRef(0);
  // The tags the stored fields were written with, when tags changed while the
  // photo loaded; `loads` counts finished loads so the fields follow then.
  const composeAfterLoad = useRef<PhotoIptcTag[] | null>(null);
  const [loads, setLoads] = useState(0);
  // Field templates with the user's edits carried in, for this photo only.
  const [carried, setCarried] = useState<Template>({});
  const carriedRef = useRef<Template>({});

  const visible = useMemo(() => Object.keys(template).filter((id) => FIELD_BY_ID.has(id)), [template]);
  const sequence = useMemo(() => Object.values(template).some((t) => t.includes("{sequence}")), [template]);
  const templated = composedFields(template).length > 0;
  const codeTokenUsed = Object.values(template).some((t) => COMMON_CODE_TOKENS.some((k) => t.includes(`{${k}`) || t.includes(`|${k}`)));

  // The folder's job and its photos, read once per folder while the panel lives.
  const jobs = useRef(new Map<string, Promise<FolderJob | null>>());
  const jobOf = useCallback((f: string) => {
    if (!jobs.current.has(f)) jobs.current.set(f, folderJob(f).catch(() => null));
    return jobs.current.get(f)!;
  }, []);

  // Subjects of Vorlink tags, kept for the panel's life.
  const ensureSubjects = useCallback(async (list: readonly PhotoIptcTag[]) => {
    const missing = [...new Set(list.filter((t) => t.tag_kind === "vorlink_subject" && t.subject_id !== null && !subjectsRef.current.has(t.subject_id)).map((t) => t.subject_id!))];
    if (!missing.length) return;
    const loaded = await Promise.all(missing.map((id) => loadSubject(id).catch(() => null)));
    const next = new Map(subjectsRef.current);
    loaded.forEach((d, i) => d && next.set(missing[i], d));
    subjectsRef.current = next;
    setSubjects(next);
  }, []);

  const ensureVersions = useCallback(async (list: readonly PhotoIptcTag[], inForce: number | null) => {
    const missing = [...new Set(list.filter((t) => t.tag_kind === "csv_roster" && t.roster_version_id !== null && t.roster_version_id !== inForce && !versionsRef.current.has(t.roster_version_id)).map((t) => t.roster_version_id!))];
    if (!missing.length) return;
    const loaded = await Promise.all(missing.map((versionId) => callCommand("roster_version_rows_list", { versionId }).catch(() => null)));
    const next = new Map(versionsRef.current);
    loaded.forEach((rows, i) => rows && next.set(missing[i], rows));
    versionsRef.current = next;
    setVersions(next);
  }, []);

  // Settled once this photo's first load is shown (or has failed): a tag
  // asked for from outside the panel (a name heard in a voice memo) waits for
  // the roster instead of finding none while the photo still loads.
  const firstLoad = useRef<{ path: string; done: Promise<void>; settle: () => void } | null>(null);

  // Tags, roster, template and the stored field values load together; the
  // stale clean-up runs once per photo on that first load only.
  useEffect(() => {
    let live = true;
    const editsAtStart = tagEdits.current;
    let settle = () => {};
    const done = new Promise<void>((r) => (settle = r));
    firstLoad.current = { path: filePath, done, settle };
    void (async () => {
      const [list, data, tmpl, delim, { set, read }, jobInfo] = await Promise.all([
        callCommand("photo_iptc_tags_list", { filePath }).catch(() => [] as PhotoIptcTag[]),
        loadFolderRoster(folder),
        templateForFolder(folder).catch(() => ({}) as Template),
        callCommand("settings_get", { key: "shortcode_delimiter" }).catch(() => null),
        // The folder's camera-serial set names the key tags the read must include.
        setsByFolder(emptyState(), [folder])
          .then((sets) => sets.get(folder) ?? null)
          .catch(() => null)
          .then(async (set) => ({ set, read: await callCommand("metadata_read_for_photos", { filePaths: [filePath], tags: [...catalogueReadTags(), ...PHOTO_READ_TAGS, ...(set?.keys ?? []).flatMap((k) => (k.source === "exif" && k.tag ? [k.tag] : []))] }).catch(() => null) })),
        jobOf(folder),
      ]);
      if (!live) return;
      // Tagged while the photo loaded: the list read at the start is old, so
      // the tags stay as they are now and the fields are composed from them
      // once the template is in place.
      const taggedMeanwhile = tagEdits.current !== editsAtStart;
      if (taggedMeanwhile) composeAfterLoad.current = list;
      const storedTags = read?.[0]?.tags ?? {};
      const now = currentValues(storedTags);
      const shown = Object.fromEntries(Object.keys(tmpl).filter((id) => FIELD_BY_ID.has(id)).map((id) => [id, now[id] ?? ""]));
      setRoster(data);
      setTemplate(tmpl);
      setStored(shown);
      composedRef.current = {};
      carriedRef.current = {};
      setCarried({});
      valuesRef.current = shown;
      setValues(shown);
      setFacts({
        cameraSerial: storedTags["ExifIFD:SerialNumber"],
        captureTime: storedTags["ExifIFD:DateTimeOriginal"] ?? storedTags["Composite:DateTimeOriginal"],
        brantle: set ? brantleTokens(evaluateSet(set.keys, set.rows, filePath, storedTags)) : undefined,
      });
      setDelimiter(shortcodeDelimiter(typeof delim === "string" ? delim : null));
      setLoadedPath(filePath);
      setLoads((n) => n + 1);
      if (!taggedMeanwhile) {
        // Only a row with a column B of its own names someone a field can lose.
        const names = new Map(data.players.map((p) => [p.code.toLowerCase(), p.columns[0] ?? ""]));
        // Without the stored values nothing is known to be edited out.
        const stale = read ? staleRosterTags(list, (code) => names.get(code) ?? null, Object.values(storedTags), file.modified_at === null ? null : file.modified_at * 1000) : [];
        const staleIds = new Set(stale.map((t) => t.id));
        setTags(list.filter((t) => !staleIds.has(t.id)));
        for (const t of stale) await callCommand("photo_iptc_tags_remove", { id: t.id }).catch(() => {});
      }
      await ensureSubjects(list);
      await ensureVersions(list, data.versionId);
      const photoId = jobInfo?.photos.get(filePath);
      if (jobInfo && photoId !== undefined) {
        const assigned = await callCommand("assignments_list_for_job", { jobId: jobInfo.jobId }).catch(() => []);
        if (live) setJob({ photoId, people: assigned.map((a) => ({ id: a.subject_id, name: a.subject_display_name, externalId: a.subject_external_id })) });
      } else if (live) setJob(null);
    })().catch(settle);
    return () => {
      live = false;
      settle();
    };
    // A refreshed listing of the same photo (after Save) must not reset unsaved fields.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filePath, folder, setTags, ensureSubjects, ensureVersions, jobOf]);

  useEffect(() => {
    if (loadedPath === filePath && firstLoad.current?.path === filePath) firstLoad.current.settle();
  }, [loadedPath, filePath, loads]);

  // After a new code the roster data alone loads again.
  useEffect(() => {
    if (reloads === 0) return;
    let live = true;
    void loadFolderRoster(folder).then((data) => live && setRoster(data));
    return () => {
      live = false;
    };
  }, [folder, reloads]);

  const look: BadgeLookups = useMemo(() => {
    const names = new Map(roster.players.map((p) => [p.code.toLowerCase(), p.name]));
    const pinned = new Map([...versions].map(([id, rows]) => [id, new Map(rosterEntries(rows, roster.roster ?? { league: null, mlb_coach_position_based: false }, roster.layout).players.map((p) => [p.code.toLowerCase(), p.name]))]));
    const phrases = new Map(roster.codes.map((c) => [c.code.toLowerCase(), c.phrase]));
    return {
      // A tag pinned to another version names whom that version's row named.
      columnB: (t) => {
        if (!t.roster_code) return null;
        const code = t.roster_code.toLowerCase();
        const own = t.roster_version_id !== null && t.roster_version_id !== roster.versionId ? pinned.get(t.roster_version_id) : undefined;
        return (own ?? names).get(code) ?? null;
      },
      subjectName: (id) => subjects.get(id)?.subject.display_name ?? null,
      phrase: (t) => {
        try {
          const frozen: unknown = t.frozen_json ? JSON.parse(t.frozen_json) : null;
          if (Array.isArray(frozen) && typeof frozen[0] === "string" && frozen[0]) return frozen[0];
        } catch {
          // unreadable frozen values fall back to the current row
        }
        return phrases.get((t.roster_code ?? "").toLowerCase()) || null;
      },
    };
  }, [roster, subjects, versions]);

  // After a tag change: the templated fields are composed again and the
  // values that change are placed, unsaved. A hand edit of a single-text
  // field is carried into that field's template for this photo where it can
  // be; the fields where it cannot are named. Answers the fields that changed.
  const recomposeWith = (before: readonly PhotoIptcTag[], list: readonly PhotoIptcTag[]): Set<string> => {
    const working = { ...template, ...carriedRef.current };
    const { changed, carried, edited, fromFile } = recomposeCarrying(working, composedRef.current, valuesRef.current, before, list, { roster, subjects: subjectsRef.current, versions: versionsRef.current, photoFacts: { filePath, ...facts, modifiedAt: file.modified_at } });
    if (Object.keys(carried).length) {
      carriedRef.current = { ...carriedRef.current, ...carried };
      setCarried(carriedRef.current);
    }
    const ids = new Set(Object.keys(changed));
    composedRef.current = { ...composedRef.current, ...Object.fromEntries(Object.keys(carried).map((id) => [id, valuesRef.current[id] ?? ""])), ...changed };
    if (edited.length) showToast(`${edited.map(fieldLabel).join(", ")}: re-rendered from the template — an edited tagged value couldn't be kept`, "info");
    if (fromFile.length) showToast(`${fromFile.map(fieldLabel).join(", ")}: written from the template, not the file's wording`, "info");
    if (ids.size) {
      valuesRef.current = { ...valuesRef.current, ...changed };
      setValues(valuesRef.current);
    }
    return ids;
  };

  const commit = async (list: PhotoIptcTag[]): Promise<Set<string>> => {
    tagEdits.current += 1;
    const before = tagsRef.current;
    const path = filePath;
    setTags(list);
    await ensureSubjects(list);
    // After the waits this render's closure may be old: a host's refresh
    // begun while the photo loaded composes with what the load brought, not
    // with the empty template it began with; and never into another photo.
    await ensureVersions(list, latest.current.roster.versionId);
    if (latest.current.filePath !== path) return new Set();
    return latest.current.recomposeWith(before, list);
  };
  const reload = async () => commit(await callCommand("photo_iptc_tags_list", { filePath }));

  useEffect(() => {
    const before = composeAfterLoad.current;
    if (!before) return;
    composeAfterLoad.current = null;
    let live = true;
    // The tag change that came during the load may still be reading its
    // people: composed without them, a caption loses their names.
    void (async () => {
      await ensureSubjects(tagsRef.current);
      await ensureVersions(tagsRef.current, roster.versionId);
      if (live) recomposeWith(before, tagsRef.current);
    })();
    return () => {
      live = false;
    };
    // Runs once the loaded template, roster and facts are in this render's closure.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loads]);

  // Text put at the cursor of the last field the user was in.
  const insertAtCursor = (text: string) => {
    const at = cursor.current;
    if (!at || !text) return false;
    const old = valuesRef.current[at.id] ?? "";
    const next = old.slice(0, at.start) + text + old.slice(at.end);
    cursor.current = { ...at, start: at.start + text.length, end: at.start + text.length };
    valuesRef.current = { ...valuesRef.current, [at.id]: next };
    setValues(valuesRef.current);
    return true;
  };
  const insertOrWarn = (text: string) => {
    if (!insertAtCursor(text)) showToast("Click into a field first", "info");
  };

  // A new tag whose fields did not take the name puts the display text at
  // the cursor; with no field to put it in, the user is told where to click.
  const afterNewTag = (changed: Set<string>, text: string) => {
    const at = cursor.current;
    if (at && !changed.has(at.id)) insertAtCursor(text);
    else if (!at && changed.size === 0) showToast("Click into a field first", "info");
  };

  const addPlayer = async (player: Player, hide: boolean, replacing: PhotoIptcTag | null, text: string, source = "quick_tag") => {
    if (roster.rosterId === null) return;
    try {
      await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: roster.rosterId, rosterCode: player.code.toLowerCase(), source, rosterVersionId: roster.versionId, hideNumber: hide });
      afterNewTag(await reload(), text);
    } catch {
      afterNewTag(await commit([...tagsRef.current.filter((t) => t !== replacing), placeholder(filePath, { roster_id: roster.rosterId, roster_code: player.code.toLowerCase(), hide_number: hide })]), text);
    }
  };

  const tagPlayer = async (player: Player, hide: boolean, source = "quick_tag") => {
    if (roster.rosterId === null) return;
    const outcome = additiveTag(tagsRef.current, roster.rosterId, player, hide, look);
    if (outcome.kind === "already") return showToast(`${player.name} is already tagged`, "info");
    if (outcome.kind === "set-number") {
      try {
        await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: roster.rosterId, rosterCode: player.code.toLowerCase(), source, rosterVersionId: roster.versionId, hideNumber: hide });
        showToast(`${player.name} — number ${hide ? "hidden" : "shown"}`, "info");
        await reload();
      } catch {
        showToast("Couldn't update the tag", "error");
      }
      return;
    }
    if (outcome.kind === "replace" && !(await removeTag(outcome.old))) return;
    await addPlayer(player, hide, outcome.kind === "replace" ? outcome.old : null, player.name, source);
  };

  // The newest render's photo, roster, fields and tagging, for calls that waited.
  const latest = useRef({ filePath, roster, tagPlayer, recomposeWith, visible });
  useLayoutEffect(() => {
    latest.current = { filePath, roster, tagPlayer, recomposeWith, visible };
  });
  // The entry for names heard in a voice memo: only a player of the roster
  // with a display text is tagged, added to what is there.
  const quickTagByCode = async (code: string, source: string): Promise<boolean> => {
    const wanted = code.trim().toLowerCase();
    const path = filePath;
    if (firstLoad.current?.path === path) await firstLoad.current.done;
    // After the wait this render's closure is old: the newest one tags.
    const now = latest.current;
    if (now.filePath !== path) return false;
    const player = now.roster.players.find((p) => p.code.toLowerCase() === wanted);
    if (!wanted || !player?.name || now.roster.rosterId === null) return false;
    await now.tagPlayer(player, false, source);
    return true;
  };

  // A roster card: tags, untags, or updates a tag whose code names someone else now.
  const toggleCard = async (player: RosterPlayer, shown: string) => {
    if (roster.rosterId === null) return;
    const outcome = togglePlayer(tagsRef.current, roster.rosterId, player, look);
    if (outcome.kind !== "add" && !(await removeTag(outcome.old))) return;
    if (outcome.kind === "remove") return;
    await addPlayer(player, false, outcome.kind === "replace" ? outcome.old : null, shown);
  };

  const toggleCode = async (code: CommonCode) => {
    const tagged = tagsRef.current.find((t) => t.tag_kind === "common_code" && t.roster_code === code.code);
    if (tagged) {
      if (tagged.id === PLACEHOLDER_ID) return void (await commit(tagsRef.current.filter((t) => t !== tagged)));
      // Only the removal's own failure is reported as one: the tag is gone
      // even when the re-read after it fails.
      const removed = await callCommand("photo_iptc_tags_remove", { id: tagged.id }).then(
        () => true,
        () => false,
      );
      if (!removed) return showToast("Couldn't remove code", "error");
      return void (await reload().catch(() => showToast("Couldn't read the photo's tags again", "error")));
    }
    const frozenJson = code.row.length ? jsonText(code.row.map((c) => c ?? "")) : null;
    // A placeholder stands in only when the tag could not be stored; a stored
    // tag shown as a placeholder could never be taken off again.
    const stored = await callCommand("photo_iptc_tags_add_common_code", { filePath, code: code.code, source: "quick_tag", frozenJson }).then(
      () => true,
      () => false,
    );
    if (stored) await reload().catch(() => showToast("Couldn't read the photo's tags again", "error"));
    else await commit([...tagsRef.current, placeholder(filePath, { tag_kind: "common_code", roster_code: code.code, frozen_json: frozenJson })]);
  };

  useEffect(() => {
    const added = roster.codes.find((c) => c.code === pendingCode.current);
    if (!added) return;
    pendingCode.current = null;
    void toggleCode(added);
    // toggleCode works on refs and the photo's path; only a reloaded roster matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [roster]);

  // A Vorlink card of a job photo: the job's record of the photo first, then
  // the ledger, then the list again.
  const toggleSubject = async (person: VorlinkPerson, on: boolean) => {
    if (!job) return;
    setBusy(true);
    try {
      // The job's own record of who is on the photo; a failure is said and
      // leaves the tag to be placed.
      await setJobPhotoSubject(job.photoId, person.id, on).catch((e) => showToast(`Job photo subjects: ${errorText(e)}`, "error"));
      if (on) {
        const now = await callCommand("photo_iptc_tags_list", { filePath });
        if (!now.some((t) => t.tag_kind === "vorlink_subject" && t.subject_id === person.id)) await callCommand("photo_iptc_tags_add_subject", { filePath, subjectId: person.id, source: "vorlink_confirm" });
      } else {
        await callCommand("photo_iptc_tags_reject_subject", { filePath, subjectId: person.id });
      }
      await reload();
    } catch (e) {
      showToast(`Couldn't update ${person.name}: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const badgeTag = new Map<Badge, PhotoIptcTag>();
  for (const t of tags) {
    const b = badgeFor(t, look);
    if (b) badgeTag.set(b, t);
  }
  const badges = [...badgeTag.keys()];
  const query = tagQuery(typed, delimiter);
  const list = useMemo(() => candidates(query, roster.players, roster.codes), [query, roster]);
  const current = list.length ? list[((highlight % list.length) + list.length) % list.length] : undefined;
  const offered = !hideCompletion && query && !typed.includes(delimiter) ? completion(typed, current) : null;

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "k" || e.shiftKey || e.altKey) return;
      e.preventDefault();
      boxRef.current?.focus();
      boxRef.current?.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // A Vorlink tag is rejected so that matching does not propose the person again.
  async function removeTag(t: PhotoIptcTag): Promise<boolean> {
    if (t.id === PLACEHOLDER_ID) {
      await commit(tagsRef.current.filter((x) => x !== t));
      return true;
    }
    try {
      if (t.tag_kind === "vorlink_subject" && t.subject_id !== null) await callCommand("photo_iptc_tags_reject_subject", { filePath, subjectId: t.subject_id });
      else await callCommand("photo_iptc_tags_remove", { id: t.id });
      await commit(tagsRef.current.filter((x) => x !== t));
      return true;
    } catch {
      showToast("Couldn't remove tag", "error");
      return false;
    }
  }

  const move = (id: number, step: -1 | 1) => {
    const order = moveBadge(tags, badges, id, step, sequence);
    if (!order) return;
    void commit(order);
    callCommand("photo_iptc_tags_set_order", { filePath, orderedIds: savedOrder(order) }).catch(() => showToast("Couldn't save the tag order", "error"));
  };

  const setQualifier = (t: PhotoIptcTag, chosen: string) => {
    setMenuFor(null);
    const qualifier = chosenQualifier(t.qualifier, chosen);
    void commit(tagsRef.current.map((x) => (x === t ? { ...x, qualifier } : x)));
    if (t.id !== PLACEHOLDER_ID) callCommand("photo_iptc_tags_set_qualifier", { id: t.id, qualifier }).catch(() => showToast("Couldn't save the position", "error"));
  };

  const take = (c: Candidate | undefined, hide: boolean, alt = false) => {
    if (!c) return;
    setTyped("");
    setHighlight(0);
    if (alt) return insertOrWarn(c.kind === "player" ? c.player.name : c.code.phrase);
    void (c.kind === "player" ? tagPlayer(c.player, hide) : toggleCode(c.code));
  };

  const onType = (value: string) => {
    setHideCompletion(false);
    setHighlight(0);
    const target = delimitedTarget(value, delimiter, roster.players, roster.codes);
    if (target) return take(target, false);
    setTyped(value);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
    if (step) {
      e.preventDefault();
      setHighlight((h) => (list.length ? (((h + step) % list.length) + list.length) % list.length : 0));
    } else if (e.key === "Enter" || (e.key === "Tab" && offered !== null) || (e.key === " " && offered !== null && spaceTakes(typed, roster.players))) {
      if (!query) return;
      e.preventDefault();
      take(current, e.shiftKey, e.key === "Enter" && e.altKey);
    } else if (e.key === "Escape" && (typed || offered)) {
      e.preventDefault();
      e.stopPropagation();
      if (offered && !hideCompletion) setHideCompletion(true);
      else setTyped("");
    }
  };

  // Clear Fields and Reapply Template: the fields are reset, every tag comes
  // off the photo, and the ledger is read back to show what survived.
  const cleanSlate = async (kind: Confirm) => {
    setConfirm(null);
    const reset = Object.fromEntries(visible.map((id) => [id, kind === "clear" ? "" : templateReset(id, template, valuesRef.current, { filePath, ...facts, modifiedAt: file.modified_at })]));
    carriedRef.current = {};
    setCarried({});
    composedRef.current = { ...composedRef.current, ...reset };
    valuesRef.current = { ...valuesRef.current, ...reset };
    setValues(valuesRef.current);
    tagEdits.current += 1;
    setTags([]);
    let removed: number;
    try {
      removed = await callCommand("photo_iptc_tags_purge_for_file", { filePath });
    } catch (e) {
      showToast(`Tag purge unavailable — the app needs a restart to pick up the new backend (${errorText(e)})`, "error");
      return;
    }
    const left = await callCommand("photo_iptc_tags_list", { filePath }).catch(() => [] as PhotoIptcTag[]);
    setTags(left);
    const surviving = left.filter((t) => t.tag_kind !== "rejected_subject").length;
    if (surviving > 0) showToast(`Tag purge failed: ${surviving} tag${surviving === 1 ? "" : "s"} still on this photo`, "error");
    else showToast(`Tags cleared (v3): ${removed} removed · ${kind === "clear" ? "Fields cleared — Save to write" : "Template reapplied — Save to write"}`, "success");
  };

  const dirty = visible.filter((id) => (values[id] ?? "") !== (stored[id] ?? ""));
  const save = async (): Promise<boolean> => {
    const fields = dirty.map((id) => {
      const def = FIELD_BY_ID.get(id)!;
      return { tag: def.tag, value: values[id] ?? "", list: def.kind === "list" };
    });
    setBusy(true);
    try {
      const out = await callCommand("metadata_apply", { filePaths: [filePath], fields });
      const failed = out.find((o) => !o.ok);
      if (failed) throw failed.error ?? "write failed";
      setStored((s) => ({ ...s, ...Object.fromEntries(dirty.map((id) => [id, values[id] ?? ""])) }));
      showToast("Saved", "success");
      return true;
    } catch (e) {
      showToast(`Couldn't save: ${errorText(e)}`, "error");
      return false;
    } finally {
      setBusy(false);
    }
  };

  // Someone beside the panel changed the ledger (and may have written the
  // caption into the file): the tags are read again and recomposed, and the
  // file's values become the saved state, so only the user's own edits count
  // as unsaved.
  const refreshTags = async () => {
    try {
      await reload();
    } catch {
      return;
    }
    const read = await callCommand("metadata_read_for_photos", { filePaths: [filePath], tags: catalogueReadTags() }).catch(() => null);
    const now = read?.[0]?.tags;
    if (!now) return;
    const values = currentValues(now);
    setStored((s) => ({ ...s, ...Object.fromEntries(latest.current.visible.map((id) => [id, values[id] ?? ""])) }));
  };
  const refreshRef = useRef(refreshTags);
  useEffect(() => {
    refreshRef.current = refreshTags;
  });
  useEffect(
    () =>
      onBus(CAPTION_TAGS_CHANGED, (d) => {
        if ((d as { filePath?: unknown } | null)?.filePath === filePath) void refreshRef.current();
      }),
    [filePath],
  );
  // A roster set on this folder, or on a folder above it, shows at once.
  useEffect(
    () =>
      onBus("tvl:roster-binding-changed", (d) => {
        const at = d?.folder?.replace(/[\\/]+$/, "");
        if (at && (folder === at || folder.startsWith(`${at}/`) || folder.startsWith(`${at}\\`))) setReloads((n) => n + 1);
      }),
    [folder],
  );

  useImperativeHandle(handle, () => ({
    hasUnsavedEdits: () => dirty.length > 0,
    saveNow: () => (dirty.length > 0 ? save() : Promise.resolve(true)),
    focusedField: () => {
      const el = document.activeElement;
      if (!el || !rootRef.current?.contains(el)) return null;
      return el === boxRef.current ? TAG_BOX_FIELD : (el.getAttribute("data-field") ?? null);
    },
    refreshTags,
    toggleCode: (code) => toggleCode(code),
    quickTagByCode,
  }));

  // A focus handed over by the host lands once the fields are there.
  useEffect(() => {
    if (!focusField || loadedPath !== filePath) return;
    const el = focusField === TAG_BOX_FIELD ? boxRef.current : [...(rootRef.current?.querySelectorAll<HTMLElement>("[data-field]") ?? [])].find((x) => x.dataset.field === focusField);
    el?.focus();
  }, [focusField, loadedPath, filePath]);

  const vorlinkShown = job !== null && rosterMode === "vorlink";

  const tagged = (c: Candidate) => (c.kind === "player" ? tags.some((t) => t.tag_kind === "csv_roster" && (t.roster_code ?? "").toLowerCase() === c.player.code.toLowerCase()) : tags.some((t) => t.tag_kind === "common_code" && t.roster_code === c.code.code));
  const groups = badgeGroups(badges, sequence).filter((g) => g.length > 0);
  const hidesNumber = (c: Candidate) => c.kind === "player" && tags.some((t) => t.tag_kind === "csv_roster" && t.roster_id === roster.rosterId && (t.roster_code ?? "").toLowerCase() === c.player.code.toLowerCase() && t.hide_number);

  return (
    <div ref={rootRef} className="flex flex-col gap-2 text-sm" data-testid="caption-panel">
      <div className="flex flex-wrap items-center gap-1" title="Everything tagged on this photo, in the order it lands in the caption. Hover a badge to reorder or remove it.">
        {badges.length === 0 && <span className="opacity-70">Nothing tagged yet — people and codes appear here in caption order.</span>}
        {groups.map((g, gi) => (
          <span key={gi} className="flex flex-wrap items-center gap-1">
            {gi > 0 && <span aria-hidden>·</span>}
            {g.map((b, i) => {
              const person = b.group === "person";
              return (
                <span key={`${b.id}:${i}`} className="flex items-center gap-0.5 rounded bg-white/15 px-1" title={b.title} data-testid="tag-badge">
                  <button type="button" aria-label="earlier" title={person ? `Move ${b.label} earlier — people appear in this order in the caption` : `Move ${b.label} earlier in the joined code phrase`} onClick={() => move(b.id, -1)}>
                    ‹
                  </button>
                  <span>
                    {b.label}
                    {b.qualifier ? `, ${b.qualifier}` : ""}
                  </span>
                  {b.origin === "vorlink" && (
                    <span className="rounded bg-violet-500/60 px-0.5 text-[10px]" role="img" aria-label="Vorlink" title="Tagged through Vorlink">
                      V
                    </span>
                  )}
                  {person && (
                    <button type="button" aria-label="position" title={b.qualifier ? `Position: ${b.qualifier} — click to change` : undefined} onClick={() => setMenuFor(menuFor === badgeTag.get(b) ? null : (badgeTag.get(b) ?? null))}>
                      <CrosshairIcon />
                    </button>
                  )}
                  {menuFor !== null && menuFor === badgeTag.get(b) && (
                    <span role="menu" className="flex gap-1 rounded bg-neutral-800 px-1">
                      {[...QUALIFIERS, ...(b.qualifier ? ["clear"] : [])].map((q) => (
                        <button key={q} type="button" role="menuitem" onClick={() => setQualifier(badgeTag.get(b)!, q)}>
                          {q}
                        </button>
                      ))}
                    </span>
                  )}
                  {person && b.noNumber && <span title="Tagged without the jersey number">no #</span>}
                  <button type="button" aria-label="later" title={person ? `Move ${b.label} later — people appear in this order in the caption` : `Move ${b.label} later in the joined code phrase`} onClick={() => move(b.id, 1)}>
                    ›
                  </button>
                  <button type="button" title={`Remove ${b.label} from this photo`} onClick={() => void removeTag(badgeTag.get(b)!)}>
                    <CloseIcon />
                  </button>
                </span>
              );
            })}
          </span>
        ))}
      </div>
      {regions === "both" && (
        <>
          <div className="relative">
            <input
              ref={boxRef}
              aria-label="Tag box"
              className="w-full rounded bg-white/10 px-2 py-1"
              placeholder="Type a code, name or common code — Tab, ↑↓ or Enter (Ctrl+K)"
              value={typed}
              onChange={(e) => onType(e.target.value)}
              onKeyDown={onKey}
            />
            {offered && (
              <span className="pointer-events-none absolute left-2 top-1 whitespace-pre text-white/40" aria-hidden>
                <span className="invisible">{typed}</span>
                {offered}
              </span>
            )}
          </div>
          {query && (
            <ul role="listbox" aria-label="Tag suggestions">
              {list.length === 0 && <li className="opacity-70">Nothing matches “{query}”.</li>}
              {list.map((c, i) => {
                const code = c.kind === "player" ? c.player.code : c.code.code;
                return (
                  <li
                    key={`${c.kind}:${code}`}
                    role="option"
                    aria-selected={c === current}
                    className={`flex cursor-pointer gap-2 px-1 ${c === current ? "bg-white/20" : ""}`}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      setHighlight(i);
                      take(c, false);
                    }}
                  >
                    <span className="font-mono">{code}</span>
                    {c.kind === "player" && c.player.number && <span className="font-mono opacity-70">#{c.player.number}</span>}
                    <span>{c.kind === "player" ? c.player.name : c.code.phrase}</span>
                    {c.kind === "player" ? (
                      <>
                        <span className="opacity-70">{shortPosition(c.player.position)}</span>
                        {c.player.team && <span className="opacity-70">{c.player.team}</span>}
                        <button
                          type="button"
                          aria-pressed={hidesNumber(c)}
                          className={`rounded px-1 text-xs ${hidesNumber(c) ? "bg-white/30" : "bg-white/10"}`}
                          title={hidesNumber(c) ? "Tagged without the jersey number — pick the row itself to show it again" : "Tag without the jersey number — for a frame that doesn't show it (Shift+Enter)"}
                          onMouseDown={(e) => {
                            e.preventDefault();
                            e.stopPropagation();
                            setHighlight(i);
                            take(c, true);
                          }}
                        >
                          no #
                        </button>
                      </>
                    ) : (
                      <span className="opacity-70">Common</span>
                    )}
                    {tagged(c) && <span aria-label="tagged"><CheckIcon /></span>}
                  </li>
                );
              })}
            </ul>
          )}
          <div className="flex flex-wrap items-center gap-1">
            {job !== null && ownSwitch && (
              <span role="radiogroup" aria-label="Roster" className="mr-2 flex gap-1">
                {(
                  [
                    ["vorlink", "Vorlink roster"],
                    ["iptc", "IPTC roster"],
                  ] as const
                ).map(([mode, text]) => (
                  <button key={mode} type="button" role="radio" aria-checked={rosterMode === mode} className={`rounded px-1.5 ${rosterMode === mode ? "bg-white/30" : "bg-white/10"}`} onClick={() => setRosterMode(mode)}>
                    {text}
                  </button>
                ))}
              </span>
            )}
            {!vorlinkShown && (
              <span role="tablist" aria-label="Cards" className="flex gap-1">
                {(
                  [
                    ["people", "People"],
                    ["codes", `Common · ${roster.codes.length}`],
                  ] as const
                ).map(([v, text]) => (
                  <button key={v} type="button" role="tab" aria-selected={cardView === v} className={`rounded px-1.5 ${cardView === v ? "bg-white/30" : "bg-white/10"}`} onClick={() => setCardView(v)}>
                    {text}
                  </button>
                ))}
              </span>
            )}
            {!vorlinkShown && cardView === "people" && !templated && roster.rosterId !== null && (
              <span aria-label="Display column" className="ml-auto flex gap-1">
                {roster.columnLabels.map((label, i) => (
                  <button key={i} type="button" title={label} aria-pressed={displayColumn === i} className={`rounded px-1 text-xs ${displayColumn === i ? "bg-white/30" : "bg-white/10"}`} onClick={() => setDisplayColumn(i)}>
                    {COLUMN_LETTERS[i]}
                  </button>
                ))}
              </span>
            )}
          </div>
          {vorlinkShown ? (
            <VorlinkCards people={job.people} tags={tags} busy={busy} onToggle={(p, on) => void toggleSubject(p, on)} />
          ) : cardView === "people" ? (
            <RosterCards roster={roster} tags={tags} look={look} displayColumn={displayColumn} onToggle={(p, shown) => void toggleCard(p, shown)} onInsert={insertOrWarn} onSetRoster={() => raise("tvl:bind-rosters-open", folder)} />
          ) : (
            <CodeCards roster={roster} tags={tags} tokenUsed={codeTokenUsed} onToggle={(c) => void toggleCode(c)} onInsert={insertOrWarn} onNew={() => setNewCodeOpen(true)} />
          )}
        </>
      )}
      {visible.length > 0 && (
        <div className="flex flex-col gap-1" data-testid="caption-fields">
          {visible.map((id) => (
            <label key={id} className="flex flex-col text-xs">
              <span className="opacity-70" title={carried[id] ?? template[id]}>
                {fieldLabel(id)}
              </span>
              <textarea
                aria-label={fieldLabel(id)}
                data-field={id}
                rows={1}
                className="rounded bg-white/10 px-1 py-0.5 text-sm"
                value={values[id] ?? ""}
                onChange={(e) => {
                  valuesRef.current = { ...valuesRef.current, [id]: e.target.value };
                  setValues(valuesRef.current);
                  cursor.current = { id, start: e.target.selectionStart, end: e.target.selectionEnd };
                }}
                onSelect={(e) => (cursor.current = { id, start: e.currentTarget.selectionStart, end: e.currentTarget.selectionEnd })}
                onFocus={(e) => (cursor.current = { id, start: e.currentTarget.selectionStart, end: e.currentTarget.selectionEnd })}
              />
            </label>
          ))}
          <div className="flex gap-1">
            <button type="button" className="rounded bg-white/10 px-1.5" onClick={() => setConfirm("clear")}>
              Clear Fields
            </button>
            <button type="button" className="rounded bg-white/10 px-1.5" onClick={() => setConfirm("reapply")}>
              Reapply Template
            </button>
            <button type="button" className="ml-auto rounded bg-white/20 px-2 disabled:opacity-40" disabled={busy || dirty.length === 0} onClick={() => void save()}>
              Save
            </button>
          </div>
        </div>
      )}
      {newCodeOpen && (
        <NewCodeDialog
          roster={roster}
          onClose={() => setNewCodeOpen(false)}
          onAdded={(code, setName) => {
            setNewCodeOpen(false);
            showToast(`Added "${code}" to ${setName}`, "success");
            pendingCode.current = code;
            setReloads((n) => n + 1);
          }}
        />
      )}
      <ModalDialog
        open={confirm !== null}
        onClose={() => setConfirm(null)}
        title={confirm === "clear" ? "Clear this photo's fields?" : "Reapply the folder template?"}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setConfirm(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" onClick={() => confirm && void cleanSlate(confirm)}>
              {confirm === "clear" ? "Clear Fields" : "Reapply Template"}
            </button>
          </>
        }
      >
        <p className="text-sm">
          {confirm === "clear"
            ? "Every visible field is blanked and all tags come off this photo. Nothing touches the file until you Save."
            : "Visible fields reset to this folder's template and all tags come off, so you can re-tag from a clean slate. Nothing touches the file until you Save."}
        </p>
      </ModalDialog>
    </div>
  );
}
