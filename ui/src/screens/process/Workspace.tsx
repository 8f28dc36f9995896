// The per-photo review of a job: one photo at a time with its detected faces,
// each decision sent to the back end and then to the file's tag ledger and
// captions.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate, useParams } from "react-router-dom";
import { ModalDialog } from "../../frame/ModalDialog";
import { anyModalOpen } from "../../frame/modalStack";
import { useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { useEachAnswer, usePromised } from "../../host/useCommand";
import { readStored } from "../common/storage";
import { baseName, errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { browseSlots, type CaptionPanelHandle } from "../browse/slots";
import { extensionOf, needsBackendPreview } from "../browse/mediaClasses";
import { codesOfSets } from "../metadata/captionRoster";
import { delimitedTarget, shortcodeDelimiter, type CommonCode } from "../metadata/captionTagRules";
import { callCommand, ensurePersonTag, listen, pickAndScan, proc, rejectTag, syncAcceptedTags, writeCaptions } from "./api";
import { jobThresholds, mergeStoredSelections } from "./scope";
import { FaceCard, ManualCard, ProgressBar, groupText, type CardEntry } from "./parts";
import {
  badReferenceBanner,
  batchDoneText,
  bandOf,
  codeSetScope,
  detectSummary,
  faceList,
  facesFooter,
  facesWord,
  filterCounts,
  folderSelection,
  jerseyHint,
  jerseySiblings,
  keyBatch,
  metadataWrittenText,
  navigationList,
  photoFlags,
  rosterCards,
  searchCards,
  suggestions,
  WORKSPACE_FILTERS,
  wrapIndex,
  type FaceEntry,
  type Thresholds,
  type WorkspaceFilter,
} from "./rules";
import { FaceEngineLine } from "../common/faceEngine";
import { photoCountOfPaths } from "../browse/pairs";
import { CloseIcon } from "../../frame/icons";
import type { AssignmentWithSubject, CategoryWithCount, DetectionProgress, CodeSet, CodeSetRow, Job, JobPhoto, PhotoSubjectEntry, ReviewQueueItem, ScannedFile, SubcategoryWithCount, Subject } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

type Base = {
  job: Job;
  thresholds: Thresholds;
  subjects: Subject[];
  assignments: AssignmentWithSubject[];
  categories: CategoryWithCount[];
  subcategories: SubcategoryWithCount[];
};

const isTyping = (t: EventTarget | null) => {
  const el = t as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable);
};

export default function Workspace() {
  const { id } = useParams();
  const jobId = Number(id);
  const navigate = useNavigate();
  const location = useLocation();
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [photos, setPhotos] = useState<JobPhoto[] | null>(null);
  const [detections, setDetections] = useState<ReviewQueueItem[] | null>(null);
  const [tagged, setTagged] = useState<{ photoId: number | null; subjects: PhotoSubjectEntry[]; rejected: number[] }>({ photoId: null, subjects: [], rejected: [] });
  const [filter, setFilter] = useState<WorkspaceFilter>("all");
  // Where the workspace was opened from, and on which photo.
  const origin = (location.state ?? {}) as { origin?: "jobs" | "browser" | "run"; photoIndex?: number; folder?: string };
  const [index, setIndex] = useState(() => (typeof origin.photoIndex === "number" && origin.photoIndex >= 0 ? origin.photoIndex : 0));
  const [visited, setVisited] = useState<Set<number>>(new Set());
  const [autoAdvance, setAutoAdvance] = useState(true);
  const advanceRead = useRef(false);
  const [rosterMode, setRosterMode] = useState<"vorlink" | "iptc">("vorlink");
  const [refsOn, setRefsOn] = useState(false);
  const [eligibility, setEligibility] = useState<{ key: string; ids: Set<number> }>({ key: "", ids: new Set() });
  const [hovered, setHovered] = useState<number | null>(null);
  const [pinned, setPinned] = useState<number | null>(null);
  const [capAsk, setCapAsk] = useState<{ detectionId: number; name: string } | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [progress, setProgress] = useState<DetectionProgress | null>(null);
  const [scanning, setScanning] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [codeSets, setCodeSets] = useState<CodeSet[]>([]);
  const [boundSet, setBoundSet] = useState<number | null>(null);
  const [report, setReport] = useState<string | null>(null);
  const [fullScreen, setFullScreen] = useState<string | null>(null);
  const batchBusy = useRef(false);
  const synced = useRef(false);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const searchRef = useRef<HTMLInputElement>(null);
  const panelRef = useRef<CaptionPanelHandle>(null);
  // The caption field that had the focus when a move left the photo.
  const [handoff, setHandoff] = useState<string | null>(null);
  const [unsavedAsk, setUnsavedAsk] = useState(false);
  const [delimiter, setDelimiter] = useState("\\");
  const [codes, setCodes] = useState<CommonCode[]>([]);

  // Opening: the job, then thresholds and the roster, then photos and detections.
  const opened = usePromised(
    async (stillAsked): Promise<Base | null> => {
      try {
        const job = await callCommand("jobs_get", { id: jobId });
        if (!stillAsked()) return null;
        if (!job) {
          showToast("Job not found", "error");
          navigate("/browse");
          return null;
        }
        const [thresholds, subjects, assignments, categories, subcategories] = await Promise.all([
          jobThresholds(jobId),
          callCommand("subjects_list_by_org", { organizationId: job.organization_id }),
          callCommand("assignments_list_for_job", { jobId }),
          callCommand("categories_list", { organizationId: job.organization_id }),
          callCommand("subcategories_list_by_org", { organizationId: job.organization_id }),
        ]);
        return { job, thresholds, subjects, assignments, categories, subcategories };
      } catch (e) {
        if (stillAsked()) showToast(`Failed to load: ${errorText(e)}`, "error");
        throw e;
      }
    },
    [jobId, navigate, showToast],
  );
  // A scan can change the job (its source folder); the newer job holds.
  const [scannedJob, setScannedJob] = useState<Job | null>(null);
  const base: Base | null = useMemo(() => {
    if (!opened) return null;
    return scannedJob && scannedJob.id === opened.job.id ? { ...opened, job: scannedJob } : opened;
  }, [opened, scannedJob]);

  const loadPhotos = useCallback(
    () =>
      proc("processing_list_photos", { jobId }).then(
        (p) => setPhotos(p),
        (e) => showToast(`Photos load failed: ${errorText(e)}`, "error"),
      ),
    [jobId, showToast],
  );
  // Loads overlap (the opening, and one after each action): an older answer
  // never replaces a newer one.
  const detectionsSeq = useRef(0);
  const loadDetections = useCallback(() => {
    const seq = ++detectionsSeq.current;
    return proc("processing_list_review_queue", { jobId, sources: null, engine: null }).then(
      (d) => {
        if (seq === detectionsSeq.current) setDetections(d);
        return d;
      },
      (e) => {
        showToast(`Detections load failed: ${errorText(e)}`, "error");
        return null;
      },
    );
  }, [jobId, showToast]);

  useEffect(() => {
    if (!base) return;
    void loadPhotos();
    void loadDetections();
  }, [base, loadPhotos, loadDetections]);

  useEffect(() => {
    callCommand("settings_get", { key: "review_auto_advance" })
      .then((v) => setAutoAdvance(!(v === "false" || v === "0")))
      .catch(traceFailure("settings_get"))
      .finally(() => {
        advanceRead.current = true;
      });
    proc("labs_status", {}).then(
      (s) => setRefsOn(s.references_v2 === true),
      (e) => (traceFailure("labs_status")(e), setRefsOn(false)),
    );
    callCommand("code_sets_list").then(setCodeSets, (e) => (traceFailure("code_sets_list")(e), setCodeSets([])));
    callCommand("settings_get", { key: "shortcode_delimiter" }).then(
      (v) => setDelimiter(shortcodeDelimiter(v)),
      traceFailure("settings_get shortcode_delimiter"),
    );
    return listen("detection-progress", setProgress);
  }, []);

  const runSync = useCallback(
    async (d: ReviewQueueItem[]) => {
      try {
        const n = await syncAcceptedTags(d);
        if (n !== null && n > 0) showToast(metadataWrittenText(n), "success");
        if (n !== null) await panelRef.current?.refreshTags();
      } catch (e) {
        showToast(errorText(e), "error");
      }
    },
    [showToast],
  );

  // Once per opening the accepted matches reach the files.
  useEffect(() => {
    if (synced.current || !photos || !detections) return;
    synced.current = true;
    void runSync(detections);
  }, [photos, detections, runSync]);

  const t = useMemo(() => base?.thresholds ?? { auto: 0.65, noiseFloor: 0.3 }, [base]);
  const flags = useMemo(() => photoFlags(detections ?? [], t), [detections, t]);
  const nav = useMemo(() => navigationList(photos ?? [], flags, filter, visited), [photos, flags, filter, visited]);
  // The job's rows are files: where RAW+JPEG pairs make them more than the
  // photos, the counts say they count files.
  const unit = useMemo(() => (photos && photoCountOfPaths(photos.map((p) => p.file_path)) !== photos.length ? " files" : ""), [photos]);
  const pos = nav.length === 0 ? -1 : Math.min(index, nav.length - 1);
  const photo = pos >= 0 ? nav[pos] : null;
  const counts = useMemo(
    () =>
      filterCounts(
        (photos ?? []).map((p) => p.id),
        flags,
      ),
    [photos, flags],
  );

  // With auto-advance off a photo the user works on stays in the list until
  // a filter is chosen again.
  const keepCurrent = useCallback(() => {
    if (autoAdvance || !photo) return;
    const id = photo.id;
    setVisited((v) => (v.has(id) ? v : new Set(v).add(id)));
  }, [autoAdvance, photo]);

  const subjectById = useMemo(() => new Map((base?.subjects ?? []).map((s) => [s.id, s])), [base]);
  const nameOf = useCallback((sid: number | null) => (sid === null ? "this subject" : (subjectById.get(sid)?.display_name ?? `Subject ${sid}`)), [subjectById]);
  const photoDetections = useMemo(() => (detections ?? []).filter((d) => d.photo_id === photo?.id), [detections, photo]);
  const entries = useMemo(() => faceList(photoDetections, t), [photoDetections, t]);

  const photoId = photo?.id ?? null;
  const photoPath = photo?.file_path ?? null;
  // Reloads overlap (the photo's own load and the one after an action), and
  // their answers may come back in any order: only the newest is shown. An
  // action on a photo the user has since left ends with a reload of that
  // photo, which must not replace the one shown.
  const subjectsSeq = useRef(0);
  const shownPhoto = useRef<number | null>(null);
  useLayoutEffect(() => {
    shownPhoto.current = photoId;
  }, [photoId]);
  const reloadSubjects = useCallback(async () => {
    if (photoId === null || photoPath === null || photoId !== shownPhoto.current) return;
    const seq = ++subjectsSeq.current;
    const list = await proc("processing_list_photo_subjects", { photoId }).catch(traceFailure("processing_list_photo_subjects", []));
    const tags = await callCommand("photo_iptc_tags_list", { filePath: photoPath }).catch(traceFailure("photo_iptc_tags_list", []));
    if (seq !== subjectsSeq.current || photoId !== shownPhoto.current) return;
    setTagged({ photoId, subjects: list, rejected: [...new Set(tags.filter((x) => x.tag_kind === "rejected_subject" && x.subject_id !== null).map((x) => x.subject_id!))] });
  }, [photoId, photoPath]);
  const photoSubjects = useMemo(() => (tagged.photoId === photoId ? tagged.subjects : []), [tagged, photoId]);
  const rejectedHere = tagged.photoId === photoId ? tagged.rejected : [];

  useEffect(() => {
    void reloadSubjects();
  }, [reloadSubjects]);

  // The browse preview shows any kind of file (RAW included); the file itself
  // stands in until it is there or when it cannot be made.
  // A RAW the web view cannot draw waits for its preview, and one without a
  // preview gets a note rather than a broken image.
  const [preview, setPreview] = useState<{ path: string; src: string } | null>(null);
  useEffect(() => {
    if (photoPath === null) return;
    callCommand("browse_preview", { filePath: photoPath }).then(
      (p) => setPreview({ path: photoPath, src: convertFileSrc(p) }),
      (e) => (traceFailure("browse_preview")(e), setPreview({ path: photoPath, src: needsBackendPreview(extensionOf(photoPath)) ? "" : convertFileSrc(photoPath) })),
    );
  }, [photoPath]);
  const previewHere = preview?.path === photoPath ? preview : null;
  const drawnByBackEnd = photoPath !== null && needsBackendPreview(extensionOf(photoPath));
  const shownSrc = photoPath === null ? "" : previewHere ? previewHere.src : drawnByBackEnd ? "" : convertFileSrc(photoPath);
  const noPreview = previewHere !== null && previewHere.src === "";

  useEffect(() => {
    if (!fullScreen) return;
    const close = () => setFullScreen(null);
    window.addEventListener("blur", close);
    return () => window.removeEventListener("blur", close);
  }, [fullScreen]);

  const eligibilityKey = refsOn
    ? entries
        .filter((e) => e.detection.match_source !== "ocr_only")
        .map((e) => e.detection.id)
        .join(",")
    : "";
  const [refAdded, setRefAdded] = useState(0);
  useEffect(() => {
    if (eligibilityKey === "") return;
    const detectionIds = eligibilityKey.split(",").map(Number);
    proc("labs_reference_eligibility", { detectionIds }).then(
      (r) => setEligibility({ key: `${eligibilityKey}|${refAdded}`, ids: new Set(r.filter((x) => x.eligible).map((x) => x.detection_id)) }),
      (e) => (traceFailure("labs_reference_eligibility")(e), setEligibility({ key: `${eligibilityKey}|${refAdded}`, ids: new Set() })),
    );
  }, [eligibilityKey, refAdded]);
  const eligible = eligibility.key === `${eligibilityKey}|${refAdded}` ? eligibility.ids : new Set<number>();

  const setAdvance = (on: boolean) => {
    setAutoAdvance(on);
    if (on) setVisited(new Set());
    else if (photo) setVisited((v) => new Set(v).add(photo.id));
    if (advanceRead.current) callCommand("settings_set", { key: "review_auto_advance", value: on ? "true" : "false" }).catch(traceFailure("settings_set"));
  };

  const chooseFilter = (f: WorkspaceFilter) => {
    setFilter(f);
    setVisited(new Set());
    setIndex(0);
  };

  // The caption panel shows what an action did to the photo's tags.
  const refreshCaption = useCallback(() => panelRef.current?.refreshTags() ?? Promise.resolve(), []);
  const reloadAll = useCallback(async () => {
    await Promise.all([reloadSubjects(), loadDetections(), refreshCaption()]);
  }, [reloadSubjects, loadDetections, refreshCaption]);

  // Each action runs its steps in order; the first failure stops it.
  const act = useCallback(
    async (failure: string, steps: () => Promise<void>) => {
      keepCurrent();
      try {
        await steps();
      } catch (e) {
        showToast(`${failure} failed: ${errorText(e)}`, "error");
      }
      await reloadAll();
    },
    [showToast, reloadAll, keepCurrent],
  );

  const approveFace = useCallback(
    async (d: ReviewQueueItem, failure = "Approve") =>
      act(failure, async () => {
        for (const s of jerseySiblings(d, photoDetections)) {
          await proc("processing_reject_face", { detectionId: s.id });
          if (s.matched_subject_id !== null) await rejectTag(d.photo_path, s.matched_subject_id);
        }
        await proc("processing_confirm_face", { detectionId: d.id });
        if (d.matched_subject_id !== null) {
          await ensurePersonTag(d.photo_path, d.matched_subject_id);
          await writeCaptions([d.photo_path]);
        }
      }),
    [act, photoDetections],
  );

  const rejectFace = useCallback(
    async (d: ReviewQueueItem, failure = "Reject") =>
      act(failure, async () => {
        await proc("processing_reject_face", { detectionId: d.id });
        if (d.matched_subject_id === null) return;
        for (const o of photoDetections) if (o.id !== d.id && o.matched_subject_id === d.matched_subject_id && o.match_source !== "rejected") await proc("processing_reject_face", { detectionId: o.id });
        await rejectTag(d.photo_path, d.matched_subject_id);
        await writeCaptions([d.photo_path]);
      }),
    [act, photoDetections],
  );

  // Manual tags read, change and write the photo's subject list one at a
  // time, so two quick clicks never lose a subject.
  const enqueue = useCallback((work: () => Promise<void>) => {
    const next = queue.current.then(work, work);
    queue.current = next.catch(traceFailure("next"));
    return next;
  }, []);

  const manualTag = useCallback(
    (subjectId: number, add: boolean) => {
      if (!photo) return;
      const p = photo;
      keepCurrent();
      void enqueue(async () => {
        try {
          const list = await proc("processing_list_photo_subjects", { photoId: p.id });
          const ids = list.map((x) => x.subject_id).filter((x) => x !== subjectId);
          await proc("processing_set_photo_subjects", { photoId: p.id, subjectIds: add ? [...ids, subjectId] : ids });
          if (add) await ensurePersonTag(p.file_path, subjectId);
          else await rejectTag(p.file_path, subjectId);
          await writeCaptions([p.file_path]);
        } catch (e) {
          showToast(`${add ? "Tag" : "Remove tag"} failed: ${errorText(e)}`, "error");
        }
        await Promise.all([reloadSubjects(), refreshCaption()]);
      });
    },
    [photo, enqueue, showToast, reloadSubjects, keepCurrent, refreshCaption],
  );

  const shownSubjects = new Set(entries.map((e) => e.subjectId));
  const taggedIds = useMemo(() => new Set([...photoSubjects.map((s) => s.subject_id), ...entries.filter((e) => e.accepted).map((e) => e.subjectId)]), [photoSubjects, entries]);
  const manualOnly = photoSubjects.filter((s) => !shownSubjects.has(s.subject_id));
  const activeFace = hovered ?? pinned;

  const cardClick = useCallback(
    (subjectId: number) => {
      const face = photoDetections.find((d) => d.id === activeFace);
      const tagged = taggedIds.has(subjectId);
      if (!face) return manualTag(subjectId, !tagged);
      if (tagged) return void rejectFace(face, "Quicktag reject");
      void act("Quicktag approve", async () => {
        for (const s of jerseySiblings(face, photoDetections)) {
          if (s.matched_subject_id === subjectId) continue;
          await proc("processing_reject_face", { detectionId: s.id });
          if (s.matched_subject_id !== null) await rejectTag(face.photo_path, s.matched_subject_id);
        }
        await proc("processing_reassign_face", { detectionId: face.id, subjectId });
        if (face.matched_subject_id !== null && face.matched_subject_id !== subjectId) await rejectTag(face.photo_path, face.matched_subject_id);
        await ensurePersonTag(face.photo_path, subjectId);
        await writeCaptions([face.photo_path]);
      });
    },
    [photoDetections, activeFace, taggedIds, manualTag, rejectFace, act],
  );

  const undoRejected = (subjectId: number) => {
    if (!photo) return;
    const p = photo;
    keepCurrent();
    void enqueue(async () => {
      try {
        for (const d of photoDetections) if (d.matched_subject_id === subjectId && d.match_source === "rejected") await proc("processing_confirm_face", { detectionId: d.id });
        const list = await proc("processing_list_photo_subjects", { photoId: p.id });
        const ids = list.map((x) => x.subject_id).filter((x) => x !== subjectId);
        await proc("processing_set_photo_subjects", { photoId: p.id, subjectIds: [...ids, subjectId] });
        await ensurePersonTag(p.file_path, subjectId);
        await writeCaptions([p.file_path]);
      } catch (e) {
        showToast(`Undo failed: ${errorText(e)}`, "error");
      }
      await reloadAll();
    });
  };

  const promote = async (detectionId: number, subjectId: number | null, autoEvict: boolean) => {
    const name = subjectId === null ? "this subject" : nameOf(subjectId);
    try {
      await proc("processing_promote_face_as_reference", { detectionId, autoEvict });
      showToast(autoEvict ? `Added a reference for ${name} and removed the oldest.` : `Added a reference photo for ${name}.`, "success");
      setRefAdded((n) => n + 1);
      await loadDetections();
    } catch (e) {
      const text = errorText(e);
      if (!autoEvict && text.includes("AT_REFERENCE_CAP")) setCapAsk({ detectionId, name });
      else showToast(`Add reference failed: ${text}`, "error");
    }
  };

  const reprocess = async () => {
    setDetecting(true);
    setProgress(null);
    try {
      const r = await proc("processing_detect_job", { jobId });
      showToast(detectSummary(r, photos?.map((p) => p.file_path)), r.errored > 0 ? "error" : "success");
      await loadPhotos();
      await reloadSubjects();
      // The fresh detections also carry the matches to write into the files.
      let d: ReviewQueueItem[] | null = null;
      try {
        d = await proc("processing_list_review_queue", { jobId, sources: null, engine: null });
        setDetections(d);
      } catch (e) {
        showToast(`Auto-match metadata write failed: ${errorText(e)}`, "error");
      }
      if (d) await runSync(d);
    } catch (e) {
      showToast(`Find faces failed: ${errorText(e)}`, "error");
    } finally {
      setDetecting(false);
    }
  };

  const scan = () =>
    pickAndScan(jobId, pick, showToast, setScanning, async () => {
      await Promise.all([loadPhotos(), loadDetections()]);
      const job = await callCommand("jobs_get", { id: jobId });
      if (job) setScannedJob(job);
    });

  const roster = useMemo(
    () =>
      rosterCards(
        base?.subjects ?? [],
        (base?.assignments ?? []).map((a) => a.subject_id),
      ),
    [base],
  );
  const scope = useMemo(() => {
    const assigned = (base?.subjects ?? []).filter((s) => (base?.assignments ?? []).some((a) => a.subject_id === s.id));
    return codeSetScope(assigned.length > 0 ? assigned : (base?.subjects ?? []));
  }, [base]);

  // The sets bound to the job's folder by its matching selection win over
  // those of the scope.
  const sourceFolder = base?.job.source_folder ?? null;
  const boundRead = usePromised(
    !scope
      ? null
      : async () => {
          // The selections of the setting reach local storage first.
          await mergeStoredSelections();
          const stored = sourceFolder ? folderSelection(sourceFolder, readStored)?.codeSetIds : null;
          const ids =
            stored && stored.length > 0
              ? stored
              : await callCommand("vorlink_code_sets_for_scope", { subcategoryId: scope.kind === "subcategory" ? scope.id : null, categoryId: scope.kind === "category" ? scope.id : null }).catch(traceFailure("vorlink_code_sets_for_scope", [] as number[]));
          const rows = await Promise.all(ids.map((setId) => callCommand("code_set_rows_list", { setId }).catch(traceFailure("code_set_rows_list", [] as CodeSetRow[]))));
          return { setId: ids[0] ?? null, codes: codesOfSets(rows) };
        },
    [scope, sourceFolder],
  );
  // What was read shows until a set is chosen here.
  useEachAnswer(boundRead, (read) => {
    setBoundSet(read.setId);
    setCodes(read.codes);
  });

  const chooseCodeSet = async (setId: number | null) => {
    if (!scope) return;
    try {
      await callCommand("vorlink_code_sets_replace_for_scope", { scopeKind: scope.kind, scopeId: scope.id, setIds: setId === null ? [] : [setId] });
      setBoundSet(setId);
      const rows = setId === null ? [] : [await callCommand("code_set_rows_list", { setId }).catch(traceFailure("code_set_rows_list", [] as CodeSetRow[]))];
      setCodes(codesOfSets(rows));
    } catch (e) {
      showToast(`Couldn't save code set: ${errorText(e)}`, "error");
    }
  };

  // Unsaved caption edits are written before the photo changes; a failed
  // write keeps the photo. A move from inside a caption field hands that
  // field to the next photo's panel.
  const moving = useRef(false);
  const move = useCallback(
    async (by: number) => {
      if (nav.length === 0 || moving.current) return;
      const panel = panelRef.current;
      const field = panel?.focusedField() ?? null;
      if (panel?.hasUnsavedEdits()) {
        moving.current = true;
        const saved = await panel.saveNow().finally(() => {
          moving.current = false;
        });
        if (!saved) return;
      }
      setHandoff(field);
      setIndex((i) => Math.max(0, Math.min(nav.length - 1, Math.min(i, nav.length - 1) + by)));
    },
    [nav.length],
  );

  const exit = useCallback(() => {
    if (origin.origin === "jobs") return navigate(`/jobs/${jobId}`);
    if (origin.origin === "browser") return navigate(-1);
    if (origin.origin === "run") {
      try {
        const folder = origin.folder ?? base?.job.source_folder;
        if (folder) localStorage.setItem("tvl-local.browse.openFolderOnMount", folder);
      } catch {
        // without storage the browser opens where it was
      }
    }
    navigate("/browse");
  }, [origin.origin, origin.folder, navigate, jobId, base]);
  const leave = useCallback(() => {
    if (panelRef.current?.hasUnsavedEdits()) return setUnsavedAsk(true);
    exit();
  }, [exit]);
  const saveAndClose = async () => {
    setUnsavedAsk(false);
    if (await (panelRef.current?.saveNow() ?? Promise.resolve(true))) exit();
  };

  const runKeyBatch = useCallback(
    async (kind: "approve" | "reject") => {
      if (batchBusy.current) return;
      const { faces, pairsLeft } = keyBatch(entries, photoDetections, kind);
      if (faces.length === 0 && pairsLeft > 0) return showToast(jerseyHint(pairsLeft), "info");
      if (faces.length === 0) return;
      batchBusy.current = true;
      try {
        for (const f of faces) await (kind === "approve" ? approveFace(f.detection) : rejectFace(f.detection));
        showToast(batchDoneText(kind, faces.length, pairsLeft), "success");
      } finally {
        batchBusy.current = false;
      }
    },
    [entries, photoDetections, approveFace, rejectFace, showToast],
  );

  // The listener reads the newest handler through a ref set during commit: a
  // key pressed right after a photo list appears must not reach a handler
  // from before it, which a passive effect would still have attached.
  const onKeyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  useLayoutEffect(() => {
    onKeyRef.current = (e: KeyboardEvent) => {
      if (anyModalOpen()) return;
      const typing = isTyping(e.target);
      const mod = e.ctrlKey || e.metaKey;
      if (mod && (e.key === "k" || e.key === "K")) {
        e.preventDefault();
        return searchRef.current?.focus();
      }
      if (mod && (e.key === "n" || e.key === "N" || e.key === "ArrowRight")) {
        e.preventDefault();
        return void move(1);
      }
      if (mod && (e.key === "b" || e.key === "B" || e.key === "ArrowLeft")) {
        e.preventDefault();
        return void move(-1);
      }
      if (typing || mod || e.altKey || e.repeat) return;
      if (e.key === "ArrowRight") return void move(1);
      if (e.key === "ArrowLeft") return void move(-1);
      if (e.key === "Escape") return leave();
      const potential = entries.some((x) => !x.accepted);
      if (!potential) return;
      if (e.key === "a" || e.key === "A") void runKeyBatch("approve");
      if (e.key === "r" || e.key === "R") void runKeyBatch("reject");
    };
  }, [move, leave, entries, runKeyBatch]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => onKeyRef.current(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const categoryName = (cid: number) => base?.categories.find((c) => c.id === cid)?.name;
  const subcategoryName = (sid: number) => {
    const s = base?.subcategories.find((c) => c.id === sid);
    return s ? (s.display_name ?? s.name) : undefined;
  };
  const cardEntry = (e: FaceEntry): CardEntry => {
    const s = subjectById.get(e.subjectId) ?? null;
    const conf = e.detection.match_confidence;
    const canRef = refsOn && eligible.has(e.detection.id) && e.detection.match_source !== "ocr_only" && (conf ?? 0) >= t.noiseFloor;
    return {
      key: String(e.detection.id),
      subject: s,
      subjectName: s?.display_name ?? e.detection.matched_subject_name ?? `Subject ${e.subjectId}`,
      groupText: groupText(s, categoryName, subcategoryName),
      source: e.detection.match_source,
      matched: e.accepted,
      confidence: conf,
      label: e.label,
      ocrNumber: e.detection.ocr_number,
      siblingCount: new Set(jerseySiblings(e.detection, photoDetections).map((x) => x.matched_subject_id)).size,
      iptcNames: e.detection.iptc_persons,
      reference: canRef ? ((conf ?? 0) < t.auto - 0.1 ? "low" : "normal") : "none",
    };
  };

  if (!base || !photos) return <div className="tl-muted p-6 text-sm">Loading…</div>;

  const banner = badReferenceBanner(detections ?? [], (sid) => subjectById.get(sid)?.display_name ?? null);
  const filterName = WORKSPACE_FILTERS.find((f) => f.id === filter)?.label ?? filter;
  const shownCards = searchCards(roster, query);
  const suggested = suggestions(roster, query);
  const CaptionPanel = browseSlots.windowPanels.tag;
  const captionFile = photo ? ({ file_path: photo.file_path, file_name: baseName(photo.file_path), extension: "", protected: false, voice_memo: null } as unknown as ScannedFile) : null;

  return (
    <div className="flex h-full flex-col" data-testid="workspace">
      <FaceEngineLine />
      <div className="flex flex-wrap items-center gap-2 border-b border-[color:var(--tl-border)] px-4 py-2">
        <button type="button" className="tl-btn tl-btn-secondary" onClick={leave}>
          ← Back
        </button>
        <h1 className="font-semibold">{base.job.name}</h1>
        <span className="flex gap-1" role="group" aria-label="Filter">
          {WORKSPACE_FILTERS.map((f) => (
            <button key={f.id} type="button" title={f.title} aria-pressed={filter === f.id} className={`rounded-full border px-2 py-0.5 text-sm ${filter === f.id ? "bg-[var(--tl-accent)] text-white" : ""}`} onClick={() => chooseFilter(f.id)}>
              {`${f.label} ${counts[f.id]}${unit}`}
            </button>
          ))}
        </span>
        <label className="flex items-center gap-1 text-sm">
          <input type="checkbox" checked={autoAdvance} onChange={(e) => setAdvance(e.target.checked)} />
          Auto-advance
        </label>
        <select className="tl-input text-sm" aria-label="Common codes" disabled={!scope} value={scope ? (boundSet ?? "") : ""} onChange={(e) => void chooseCodeSet(e.target.value === "" ? null : Number(e.target.value))}>
          {scope ? <option value="">None</option> : <option value="">No team</option>}
          {scope &&
            codeSets.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
        </select>
        <span className="ml-auto flex gap-2">
          {refsOn && (
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              onClick={() =>
                proc("labs_reference_report", { jobId }).then(
                  (r) => setReport(JSON.stringify(r, null, 2)),
                  (e) => showToast(`Reference report failed: ${errorText(e)}`, "error"),
                )
              }
            >
              Reference report
            </button>
          )}
          {photos.length === 0 && (
            <button type="button" className="tl-btn tl-btn-secondary" disabled={scanning} onClick={() => void scan()}>
              Pick folder…
            </button>
          )}
          <button type="button" className="tl-btn tl-btn-secondary" disabled={detecting || photos.length === 0} onClick={() => void reprocess()}>
            Reprocess
          </button>
          <button type="button" aria-label="Close" className="tl-btn tl-btn-secondary" onClick={leave}>
            <CloseIcon />
          </button>
        </span>
      </div>
      {detecting && progress && (
        <div className="px-4 py-1">
          <ProgressBar completed={progress.completed} total={progress.total} path={progress.current_path}>
            {`Faces: ${progress.current_faces} · auto ${progress.current_auto_approved} · review ${progress.current_review}`}
          </ProgressBar>
        </div>
      )}
      {banner && <div className="bg-amber-100 px-4 py-1 text-sm text-amber-900">{banner}</div>}
      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col items-center justify-center overflow-hidden p-3">
          {photos.length === 0 ? (
            <div className="text-center">
              <p className="font-semibold">No photos in this job yet.</p>
              <p className="tl-muted text-sm">Pick a folder above to scan photos into the workspace, then run Find faces to detect and match them against your subjects.</p>
            </div>
          ) : nav.length === 0 ? (
            <div className="text-center">
              <p>{`No photos match the “${filterName}” filter.`}</p>
              <button type="button" className="tl-btn tl-btn-secondary mt-2" onClick={() => chooseFilter("all")}>
                Show all
              </button>
            </div>
          ) : !photo ? (
            <p>Select a photo to begin.</p>
          ) : (
            <div
              className="relative inline-block"
              data-testid="workspace-photo"
              onPointerDown={(e) => {
                if (e.button !== 0 || (e.target as HTMLElement).closest("button") || shownSrc === "") return;
                setFullScreen(shownSrc);
              }}
            >
              {noPreview ? (
                <p className="flex h-64 w-96 items-center justify-center rounded bg-neutral-800 p-4 text-center text-sm text-white/70" data-testid="workspace-no-preview">
                  {`${baseName(photo.file_path)} holds no preview the program can show. Its faces can't be checked here; its tags and metadata still work.`}
                </p>
              ) : shownSrc === "" ? (
                <p className="tl-muted flex h-64 w-96 items-center justify-center text-sm">Loading the preview…</p>
              ) : (
                <img alt={baseName(photo.file_path)} src={shownSrc} className="block max-h-[calc(100vh-14rem)] max-w-full select-none" draggable={false} />
              )}
              {entries.map((e) => {
                const d = e.detection;
                const state = activeFace === d.id ? "border-sky-400" : e.accepted || (d.match_source !== "ocr_only" && bandOf(d.match_confidence, t) === "high") ? "border-green-500" : "border-amber-400";
                return (
                  <button
                    key={d.id}
                    type="button"
                    data-testid="face-box"
                    data-detection={d.id}
                    className={`absolute border-2 ${state}`}
                    style={{ left: `${d.bbox_x * 100}%`, top: `${d.bbox_y * 100}%`, width: `${d.bbox_w * 100}%`, height: `${d.bbox_h * 100}%` }}
                    title={e.label ?? nameOf(e.subjectId)}
                    onMouseEnter={() => setHovered(d.id)}
                    onMouseLeave={() => setHovered(null)}
                    onClick={() => setPinned((p) => (p === d.id ? null : d.id))}
                  />
                );
              })}
            </div>
          )}
          {photo && (
            <div className="tl-muted mt-2 flex gap-3 text-xs" data-testid="workspace-footer">
              <button type="button" className="tl-link" onClick={() => void move(-1)}>
                ← Prev
              </button>
              <span>{`${pos + 1} / ${nav.length}${unit}`}</span>
              <span>{facesFooter(photoDetections)}</span>
              <span>{baseName(photo.file_path)}</span>
              <button type="button" className="tl-link" onClick={() => void move(1)}>
                Next →
              </button>
            </div>
          )}
        </div>
        <aside className="flex w-[26rem] shrink-0 flex-col gap-3 overflow-y-auto border-l border-[color:var(--tl-border)] p-3">
          {photo && (
            <section>
              <div className="flex flex-wrap gap-3" data-testid="face-list">
                {entries.map((e) => (
                  <FaceCard
                    key={e.detection.id}
                    entry={cardEntry(e)}
                    thresholds={t}
                    hovered={activeFace === e.detection.id}
                    onHover={(on) => setHovered(on ? e.detection.id : null)}
                    onApprove={() => {
                      if (!e.accepted) void approveFace(e.detection);
                    }}
                    onReject={() => void rejectFace(e.detection)}
                    onReference={() => void promote(e.detection.id, e.subjectId, false)}
                  />
                ))}
                {manualOnly.map((s) => (
                  <ManualCard key={s.subject_id} subject={subjectById.get(s.subject_id) ?? null} name={s.subject_display_name} onRemove={() => manualTag(s.subject_id, false)} />
                ))}
              </div>
              {entries.length === 0 && manualOnly.length === 0 && (
                <p className="tl-muted text-sm">{photoDetections.filter((d) => d.match_source !== "ocr_only").length > 0 ? `${facesWord(photoDetections.filter((d) => d.match_source !== "ocr_only").length)} detected, none matched the roster.` : "No faces detected in this photo."}</p>
              )}
              {rejectedHere.length > 0 && (
                <div className="mt-2 text-sm" data-testid="rejected-here">
                  <div className="tl-muted">Rejected on this photo</div>
                  {rejectedHere.map((sid) => (
                    <button key={sid} type="button" className="tl-link mr-2" title="Undo this rejection" onClick={() => undoRejected(sid)}>
                      {nameOf(sid)}
                    </button>
                  ))}
                </div>
              )}
            </section>
          )}
          <div className="flex gap-1" role="tablist">
            <button type="button" role="tab" aria-selected={rosterMode === "vorlink"} className={rosterMode === "vorlink" ? "underline" : ""} onClick={() => setRosterMode("vorlink")}>
              Vorlink roster
            </button>
            <button type="button" role="tab" aria-selected={rosterMode === "iptc"} className={rosterMode === "iptc" ? "underline" : ""} onClick={() => setRosterMode("iptc")}>
              IPTC roster
            </button>
          </div>
          {rosterMode === "vorlink" && (
            <section>
              <input
                ref={searchRef}
                className="tl-input mb-2 w-full"
                aria-label="Tag a person"
                placeholder="Tag a person: name, #, person id (Ctrl+K)"
                value={query}
                onChange={(e) => {
                  setHighlight(0);
                  // A common code typed between two delimiters is toggled at once.
                  const target = delimitedTarget(e.target.value, delimiter, [], codes);
                  if (target?.kind === "code") {
                    setQuery("");
                    keepCurrent();
                    void panelRef.current?.toggleCode(target.code);
                    return;
                  }
                  setQuery(e.target.value);
                }}
                onKeyDown={(e) => {
                  const take = (s: Subject | undefined) => {
                    if (!s) return;
                    e.preventDefault();
                    cardClick(s.id);
                    setQuery("");
                    setHighlight(0);
                  };
                  if (e.key === "Enter") take(suggested[Math.min(highlight, suggested.length - 1)]);
                  else if (e.key === "Tab" && suggested.length > 0) take(suggested[0]);
                  else if (e.key === " " && suggested.length > 0 && !suggested.some((s) => s.display_name.toLowerCase().startsWith(`${query.toLowerCase()} `))) take(suggested[0]);
                  else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                    e.preventDefault();
                    setHighlight((h) => wrapIndex(h, e.key === "ArrowDown" ? 1 : -1, suggested.length));
                  } else if (e.key === "Escape") {
                    e.stopPropagation();
                    setQuery("");
                  }
                }}
              />
              {suggested.length > 0 && (
                <ul className="mb-2 rounded border border-[color:var(--tl-border)] text-sm" role="listbox" aria-label="Suggestions">
                  {suggested.slice(0, 8).map((s, i) => (
                    <li key={s.id} role="option" aria-selected={i === highlight} className={`cursor-pointer px-2 py-0.5 ${i === highlight ? "bg-[var(--tl-accent)] text-white" : ""}`} onMouseDown={(e) => e.preventDefault()} onClick={() => (cardClick(s.id), setQuery(""), setHighlight(0))}>
                      {`${s.jersey_number ? `#${s.jersey_number} ` : ""}${s.display_name}`}
                      <span className="tl-muted ml-2 text-xs">{s.external_id}</span>
                    </li>
                  ))}
                </ul>
              )}
              <div className="grid grid-cols-3 gap-2" data-testid="roster-cards">
                {shownCards.map((s) => {
                  const tagged = taggedIds.has(s.id);
                  return (
                    <button key={s.id} type="button" data-testid="roster-card" data-subject={s.id} aria-pressed={tagged} className={`rounded border p-1 text-left text-xs ${tagged ? "border-green-500 bg-green-500/10" : "border-[color:var(--tl-border)]"}`} onClick={() => {
                        cardClick(s.id);
                        // The search found the person it was for.
                        if (!tagged && query) setQuery("");
                      }}>
                      <div className="font-semibold">{s.jersey_number ? `#${s.jersey_number}` : "—"}</div>
                      <div className="truncate">{s.display_name}</div>
                    </button>
                  );
                })}
              </div>
            </section>
          )}
          {CaptionPanel && captionFile && <CaptionPanel key={captionFile.file_path} file={captionFile} view="tag" handle={panelRef} rosterMode="iptc" regions={rosterMode === "iptc" ? "both" : "fields"} focusField={handoff} />}
        </aside>
      </div>
      {fullScreen && (
        <div className="fixed inset-0 z-[960] flex items-center justify-center bg-black" onPointerUp={() => setFullScreen(null)} onPointerLeave={() => setFullScreen(null)}>
          <img alt="" src={fullScreen} className="max-h-full max-w-full" />
        </div>
      )}
      <ModalDialog
        open={capAsk !== null}
        onClose={() => setCapAsk(null)}
        title="Reference limit reached"
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setCapAsk(null)}>
              Cancel
            </button>
            <button
              type="button"
              className="tl-btn tl-btn-primary"
              onClick={() => {
                const c = capAsk;
                setCapAsk(null);
                if (c) void promote(c.detectionId, photoDetections.find((d) => d.id === c.detectionId)?.matched_subject_id ?? null, true);
              }}
            >
              Add and remove oldest
            </button>
          </>
        }
      >
        <p className="text-sm">This athlete already holds the maximum number of reference photos (3). Add this one anyway and automatically remove the oldest reference to make room?</p>
      </ModalDialog>
      <ModalDialog
        open={unsavedAsk}
        onClose={() => setUnsavedAsk(false)}
        title="Unsaved changes"
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setUnsavedAsk(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              onClick={() => {
                setUnsavedAsk(false);
                exit();
              }}
            >
              Discard
            </button>
            <button type="button" className="tl-btn tl-btn-primary" onClick={() => void saveAndClose()}>
              Save and close
            </button>
          </>
        }
      >
        <p className="text-sm">This photo has edits that haven't been written to the file yet.</p>
      </ModalDialog>
      <ModalDialog open={report !== null} onClose={() => setReport(null)} title="Reference report">
        <pre className="max-h-96 overflow-auto text-xs">{report}</pre>
      </ModalDialog>
      {dialog}
    </div>
  );
}
