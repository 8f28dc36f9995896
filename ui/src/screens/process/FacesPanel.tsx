// The photo window's faces panel: "Who is this?" matches the open photo
// against its folder's roster, the predictions become face cards, and only a
// confirmed name reaches the file's tag ledger. A folder that belongs to a job
// also shows the job's own detections with the workspace's review actions.
import { useCallback, useEffect, useRef, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { raise } from "../../frame/bus";
import { CAPTION_TAGS_CHANGED } from "../browse/slots";
import { FaceEngineLine } from "../common/faceEngine";
import { errorText } from "../common/text";
import { callCommand, ensurePersonTag, listen, proc, rejectTag } from "./api";
import { publishBoxes, setHoveredFace, setNarrowing, useHoveredFace, useNarrowingFilter, type FaceBox } from "./FaceBoxes";
import { FaceCard, type CardEntry } from "./parts";
import { autoThresholdFrom, bandOf, candidateEntries, photoChips, photoFilterCounts, photoFlags, WORKSPACE_FILTERS, type WorkspaceFilter, noiseFloorFrom, faceList, folderOfPath, jerseySiblings, rejectedSubjects, resultSummary, type CandidateEntry, type FaceEntry, type FolderSelection, type Thresholds } from "./rules";
import { usePromised } from "../../host/useCommand";
import { dropFolderJobView, folderJobView, markFolderJobView, readScope, resultCache, saveFolderSelection, type CachedResult, type FolderJobView, type FolderScope } from "./scope";
import type { CategoryWithCount, Organization, ScannedFile, SubcategoryWithCount, Subject } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const RUN_TITLE = "Ask Vorlink to predict who is in this photo. Nothing is written until you confirm a name.";
const AGAIN_TITLE = "Match this photo against the folder's roster again — the prediction beside the photo is replaced.";
const CHECK_TITLE = "Look again with the folder's IPTC roster — for anyone the Vorlink run missed. Existing tags are kept, and nothing new is written until you confirm it.";
const NO_INDEX = "Roster has 0 indexed headshots. Vorlink needs face embeddings to compare against. Open Subjects → Index headshots… for this team first.";

// Each photo gets a fresh panel: no error, warning, busy flag or hover carries
// over, and its cached result comes back.
type Bbox = { bbox_x: number; bbox_y: number; bbox_w: number; bbox_h: number };

// A box shows as matched once its face is accepted, or while its match is in
// the high band and rests on more than a jersey number.
function faceBox(key: string, b: Bbox, label: string, accepted: boolean, source: string, confidence: number | null, t: Thresholds): FaceBox {
  const state = accepted || (source !== "ocr_only" && bandOf(confidence, t) === "high") ? "matched" : "potential";
  return { key, x: b.bbox_x, y: b.bbox_y, w: b.bbox_w, h: b.bbox_h, label, state };
}

export function FacesPanel({ file }: { file: ScannedFile }) {
  return <PhotoFaces key={file.file_path} path={file.file_path} />;
}

function PhotoFaces({ path }: { path: string }) {
  const folder = folderOfPath(path);
  const { showToast } = useToast();
  const [scope, setScope] = useState<FolderScope | null>(null);
  const [cached, setCached] = useState<CachedResult | null>(() => resultCache.get(path) ?? null);
  const [jobView, setJobView] = useState<FolderJobView | null>(null);
  const [confirmed, setConfirmed] = useState<{ id: number; name: string }[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [warning, setWarning] = useState(false);
  const [picker, setPicker] = useState(false);
  const hovered = useHoveredFace();
  const setHovered = setHoveredFace;
  const [, redraw] = useState(0);
  // Answers that arrive after the window moved to another photo are dropped.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const runAfterPick = useRef(false);

  const loadScope = useCallback(() => {
    return readScope(folder).then((s) => {
      setScope(s);
      return s;
    });
  }, [folder]);

  useEffect(() => {
    void loadScope();
  }, [loadScope]);
  // Each view read of the folder's job shows; marks and rotations change it here.
  const viewRead = usePromised(() => folderJobView(folder), [folder]);
  const [adoptedView, setAdoptedView] = useState(viewRead);
  if (viewRead !== adoptedView) {
    setAdoptedView(viewRead);
    if (viewRead !== undefined) setJobView(viewRead);
  }

  const loadConfirmed = useCallback(async () => {
    const tags = await callCommand("photo_iptc_tags_list", { filePath: path }).catch(traceFailure("photo_iptc_tags_list", []));
    const ids = [...new Set(tags.filter((t) => t.tag_kind === "vorlink_subject" && t.subject_id !== null).map((t) => t.subject_id!))];
    const names = await Promise.all(ids.map((id) => callCommand("subjects_get", { id }).then((s) => s?.display_name ?? `Subject ${id}`, (e) => (traceFailure("subjects_get")(e), `Subject ${id}`))));
    if (live.current) setConfirmed(ids.map((id, i) => ({ id, name: names[i] })));
  }, [path]);

  useEffect(() => {
    void loadConfirmed();
  }, [loadConfirmed]);

  useEffect(
    () =>
      listen("photos-rotated", (p) => {
        for (const rotated of p.paths) {
          resultCache.delete(rotated);
          dropFolderJobView(folderOfPath(rotated));
          if (rotated === path) setCached(null);
        }
        folderJobView(folder).then(setJobView);
      }),
    [folder, path],
  );

  const run = useCallback(
    async (s: FolderScope | null = scope) => {
      if (busy || !s) return;
      if (!s.selection) return setPicker(true);
      if (s.indexed === 0) {
        resultCache.delete(path);
        setCached(null);
        setWarning(true);
        return;
      }
      const asked = path;
      const level = s.selection.confidence;
      setBusy(true);
      setError(null);
      setWarning(false);
      try {
        const [auto, floor] = await Promise.all([proc("processing_auto_threshold", { confidenceLevel: level }), callCommand("settings_get", { key: "candidate_noise_floor" }).catch(traceFailure("settings_get candidate_noise_floor", null))]);
        const result = await proc("processing_match_photo", { filePath: asked, subjectIds: s.subjectIds, confidenceLevel: level });
        if (!live.current) return;
        const ids = [...new Set(result.candidates.map((c) => c.matched_subject_id).filter((x): x is number => x !== null))];
        const subjects = new Map<number, Subject>();
        for (const id of ids) {
          const subj = await callCommand("subjects_get", { id });
          if (subj) subjects.set(id, subj);
        }
        const groups = new Map<number, string>();
        for (const orgId of new Set([...subjects.values()].map((x) => x.organization_id))) {
          const [cats, subs] = await Promise.all([callCommand("categories_list", { organizationId: orgId }), callCommand("subcategories_list_by_org", { organizationId: orgId })]);
          for (const c of cats) groups.set(-c.id, c.name);
          for (const c of subs) groups.set(c.id, c.display_name ?? c.name);
        }
        const thresholds: Thresholds = { auto: autoThresholdFrom(auto), noiseFloor: noiseFloorFrom(floor) };
        const entry: CachedResult = { result, subjects, groups, thresholds, overrides: new Map() };
        resultCache.set(asked, entry);
        if (live.current) setCached(entry);
      } catch (e) {
        if (!live.current) return;
        setError(errorText(e));
        showToast(`Vorlink failed: ${errorText(e)}`, "error");
      } finally {
        setBusy(false);
      }
    },
    [busy, scope, path, showToast],
  );

  // The caption panel beside shows the changed ledger too.
  const afterTag = () => {
    raise(CAPTION_TAGS_CHANGED, { filePath: path });
    return loadConfirmed();
  };

  const override = (subjectId: number, o: "confirmed" | "rejected") => {
    if (!cached) return;
    cached.overrides.set(subjectId, o);
    redraw((n) => n + 1);
  };

  const step = async (failure: string, work: () => Promise<void>) => {
    try {
      await work();
    } catch (e) {
      showToast(`${failure} failed: ${errorText(e)}`, "error");
    }
    await afterTag();
  };

  const confirmCandidate = (e: CandidateEntry) =>
    step("Tag", async () => {
      if (!cached) return;
      const rejected = new Set(rejectedSubjects(cached.result, cached.overrides));
      for (const c of cached.result.candidates) {
        if (c.face_index === e.candidate.face_index || c.match_source !== "ocr_only" || c.matched_subject_id === null || c.matched_subject_id === e.subjectId) continue;
        if ((c.ocr_number ?? "").trim() !== (e.candidate.ocr_number ?? "").trim() || e.candidate.match_source !== "ocr_only" || rejected.has(c.matched_subject_id)) continue;
        await rejectTag(path, c.matched_subject_id);
        override(c.matched_subject_id, "rejected");
      }
      await ensurePersonTag(path, e.subjectId);
      override(e.subjectId, "confirmed");
    });
  const rejectCandidate = (subjectId: number) =>
    step("Reject", async () => {
      await rejectTag(path, subjectId);
      override(subjectId, "rejected");
    });
  const undoRejected = (subjectId: number) =>
    step("Undo", async () => {
      await ensurePersonTag(path, subjectId);
      override(subjectId, "confirmed");
    });

  const jobPhoto = jobView?.photosByPath.get(path) ?? null;
  const jobDetections = jobPhoto ? (jobView?.detections ?? []).filter((d) => d.photo_id === jobPhoto.id) : [];
  const jobEntries = jobView && jobPhoto ? faceList(jobDetections, jobView.thresholds) : [];

  const markJob = (ids: number[], source: string) => setJobView(markFolderJobView(folder, ids, source));
  const approveJob = (e: FaceEntry) =>
    step("Approve", async () => {
      const sibs = jerseySiblings(e.detection, jobDetections);
      for (const s of sibs) {
        await proc("processing_reject_face", { detectionId: s.id });
        if (s.matched_subject_id !== null) await rejectTag(path, s.matched_subject_id);
      }
      await proc("processing_confirm_face", { detectionId: e.detection.id });
      await ensurePersonTag(path, e.subjectId);
      markJob([e.detection.id], "confirmed");
      markJob(
        sibs.map((s) => s.id),
        "rejected",
      );
    });
  const rejectJob = (e: FaceEntry) =>
    step("Reject", async () => {
      await proc("processing_reject_face", { detectionId: e.detection.id });
      const others = jobDetections.filter((o) => o.id !== e.detection.id && o.matched_subject_id === e.subjectId && o.match_source !== "rejected");
      for (const o of others) await proc("processing_reject_face", { detectionId: o.id });
      await rejectTag(path, e.subjectId);
      markJob([e.detection.id, ...others.map((o) => o.id)], "rejected");
    });

  const savePicker = async (sel: FolderSelection) => {
    setPicker(false);
    setScope(null);
    await saveFolderSelection(folder, sel);
    runAfterPick.current = true;
    const s = await loadScope();
    if (runAfterPick.current && s.selection) {
      runAfterPick.current = false;
      await run(s);
    }
  };

  const entries = cached ? candidateEntries(cached.result, cached.overrides) : [];
  const rejected = cached ? rejectedSubjects(cached.result, cached.overrides) : [];
  const nameOf = (id: number) => cached?.subjects.get(id)?.display_name ?? jobView?.subjects.find((s) => s.id === id)?.display_name ?? `Subject ${id}`;
  const scopeLoading = scope === null;

  const candidateCard = (e: CandidateEntry): CardEntry => {
    const s = cached?.subjects.get(e.subjectId) ?? null;
    const c = s?.category_id != null ? cached?.groups.get(-s.category_id) : undefined;
    const sc = s?.subcategory_id != null ? cached?.groups.get(s.subcategory_id) : undefined;
    const sibs = cached ? cached.result.candidates.filter((o) => o !== e.candidate && o.match_source === "ocr_only" && e.candidate.match_source === "ocr_only" && o.ocr_number === e.candidate.ocr_number && o.matched_subject_id !== e.subjectId) : [];
    return {
      key: String(e.candidate.face_index),
      subject: s,
      subjectName: nameOf(e.subjectId),
      groupText: c && sc && c !== sc ? `${c} · ${sc}` : (c ?? sc ?? null),
      source: e.source,
      matched: e.matched,
      confidence: e.candidate.match_confidence,
      label: e.label,
      ocrNumber: e.candidate.ocr_number,
      siblingCount: new Set(sibs.map((x) => x.matched_subject_id)).size,
      iptcNames: null,
      reference: "none",
    };
  };
  const jobCard = (e: FaceEntry): CardEntry => {
    const s = jobView?.subjects.find((x) => x.id === e.subjectId) ?? null;
    return {
      key: String(e.detection.id),
      subject: s,
      subjectName: s?.display_name ?? e.detection.matched_subject_name ?? `Subject ${e.subjectId}`,
      groupText: null,
      source: e.detection.match_source,
      matched: e.accepted,
      confidence: e.detection.match_confidence,
      label: e.label,
      ocrNumber: e.detection.ocr_number,
      siblingCount: new Set(jerseySiblings(e.detection, jobDetections).map((x) => x.matched_subject_id)).size,
      iptcNames: e.detection.iptc_persons,
      reference: "none",
    };
  };

  // The boxes over the photo: the run's entries, else the job's.
  const boxes: FaceBox[] = cached
    ? entries.map((e) =>
        faceBox(`c${e.candidate.face_index}`, e.candidate, e.label ?? cached.subjects.get(e.subjectId)?.display_name ?? `face ${e.candidate.face_index}`, e.matched, e.source, e.candidate.match_confidence, cached.thresholds),
      )
    : jobView
      ? jobEntries.map((e) =>
          faceBox(`j${e.detection.id}`, e.detection, e.label ?? e.detection.matched_subject_name ?? `face ${e.detection.id}`, e.accepted, e.detection.match_source, e.detection.match_confidence, jobView.thresholds),
        )
      : [];
  const boxKey = JSON.stringify(boxes);
  useEffect(() => {
    publishBoxes(path, JSON.parse(boxKey) as FaceBox[]);
  }, [path, boxKey]);
  useEffect(
    () => () => {
      publishBoxes("", []);
      setHoveredFace(null);
    },
    [],
  );

  // With a folder job the workspace's filter chips narrow the window's stepping.
  const chosen = useNarrowingFilter();
  const jobFlags = jobView ? photoFlags(jobView.detections, jobView.thresholds) : null;
  // The window steps photos: a RAW+JPEG pair counts once, under one chip.
  const jobRows = jobView ? [...jobView.photosByPath.values()] : [];
  const jobCounts = jobView && jobFlags ? photoFilterCounts(jobRows, jobFlags) : null;
  const narrow = (f: WorkspaceFilter) => {
    if (!jobView || !jobFlags || f === "all") return setNarrowing(null);
    const chips = photoChips(jobRows, jobFlags);
    setNarrowing({ filter: f, keep: (file) => (chips.get(file.file_path) ?? "no_tags") === f });
  };

  const checkAgain = (label: string, title: string) => (
    <button type="button" className="tl-btn tl-btn-secondary mt-2" title={title} disabled={scopeLoading} onClick={() => void run()}>
      {label}
    </button>
  );

  let body;
  if (busy) body = <p>Looking at this photo…</p>;
  else if (warning) body = <p>{NO_INDEX}</p>;
  else if (error) body = <p className="text-red-400">{error}</p>;
  else if (cached) {
    body = (
      <>
        <p className="text-sm" data-testid="faces-summary">
          {resultSummary(cached.result, entries, rejected.length)}
        </p>
        <div className="mt-2 flex flex-wrap gap-3">
          {entries.map((e) => (
            <FaceCard key={e.candidate.face_index} entry={candidateCard(e)} thresholds={cached.thresholds} hovered={hovered === `c${e.candidate.face_index}`} onHover={(on) => setHovered(on ? `c${e.candidate.face_index}` : null)} onApprove={() => void confirmCandidate(e)} onReject={() => void rejectCandidate(e.subjectId)} />
          ))}
        </div>
        {rejected.length > 0 && (
          <div className="mt-2 text-sm">
            <div className="text-white/60">Rejected on this photo</div>
            {rejected.map((id) => (
              <button key={id} type="button" className="tl-link mr-2" onClick={() => void undoRejected(id)}>
                {nameOf(id)}
              </button>
            ))}
          </div>
        )}
      </>
    );
  } else if (jobView && jobPhoto) {
    body = (
      <>
        <p className="text-sm">{jobPhoto.status === "pending" ? "In this folder's Vorlink job — not processed yet." : jobEntries.length > 0 ? `Folder Vorlink run · ${jobEntries.length} ${jobEntries.length === 1 ? "person" : "people"} on this photo` : "Folder Vorlink run — no one surfaced on this photo."}</p>
        <div className="mt-2 flex flex-wrap gap-3">
          {jobEntries.map((e) => (
            <FaceCard key={e.detection.id} entry={jobCard(e)} thresholds={jobView.thresholds} hovered={hovered === `j${e.detection.id}`} onHover={(on) => setHovered(on ? `j${e.detection.id}` : null)} onApprove={() => void (e.accepted ? step("Tag", () => ensurePersonTag(path, e.subjectId)) : approveJob(e))} onReject={() => void rejectJob(e)} />
          ))}
        </div>
        {checkAgain("Check again", CHECK_TITLE)}
      </>
    );
  } else if (confirmed && confirmed.length === 0) {
    body = (
      <>
        <p className="text-sm">Vorlink hasn’t looked at this photo yet.</p>
        {checkAgain("Who is this? · Look now", RUN_TITLE)}
      </>
    );
  } else if (confirmed) {
    body = (
      <>
        <p className="text-sm">{`Vorlink tagged this photo${confirmed.length > 1 ? ` — ${confirmed.length} people` : ""}.`}</p>
        <div className="mt-1 flex flex-wrap gap-1">
          {confirmed.map((c) => (
            <span key={c.id} className="rounded bg-green-700 px-1 text-xs" title={`${c.name} — confirmed through Vorlink`}>
              {c.name}
            </span>
          ))}
        </div>
        {checkAgain("Check again", CHECK_TITLE)}
      </>
    );
  }

  return (
    <div className="border-b border-white/10 p-3" data-testid="faces-panel">
      <button type="button" className="tl-btn tl-btn-primary mb-2" disabled={busy || scopeLoading} title={cached ? AGAIN_TITLE : RUN_TITLE} onClick={() => void run()}>
        {busy ? "Matching…" : cached ? "Run again" : "Who is this?"}
      </button>
      {/* Without the face models, what is missing and where it goes. */}
      <FaceEngineLine />
      {jobCounts && (
        <div className="mb-2 flex flex-wrap gap-1" role="group" aria-label="Job filter">
          {WORKSPACE_FILTERS.map((f) => (
            <button key={f.id} type="button" title={f.title} aria-pressed={chosen === f.id} className={`rounded-full border border-white/30 px-2 text-xs ${chosen === f.id ? "bg-white/20" : ""}`} onClick={() => narrow(f.id)}>
              {`${f.label} ${jobCounts[f.id]}`}
            </button>
          ))}
        </div>
      )}
      {body}
      {picker && (
        <RosterPicker
          stored={scope?.selection ?? null}
          onClose={() => {
            runAfterPick.current = false;
            setPicker(false);
          }}
          onSave={(sel) => void savePicker(sel)}
        />
      )}
    </div>
  );
}

type Tree = { org: Organization; categories: { cat: CategoryWithCount; subs: SubcategoryWithCount[] }[] }[];

function RosterPicker({ stored, onClose, onSave }: { stored: FolderSelection | null; onClose: () => void; onSave: (sel: FolderSelection) => void }) {
  const { showToast } = useToast();
  const [tree, setTree] = useState<Tree | null>(null);
  const [cats, setCats] = useState<{ id: number; org: number }[]>([]);
  const [subs, setSubs] = useState<{ id: number; org: number }[]>([]);

  useEffect(() => {
    (async () => {
      const orgs = await callCommand("organizations_list");
      const out: Tree = [];
      for (const org of [...orgs].sort((a, b) => a.name.localeCompare(b.name))) {
        const [c, s] = await Promise.all([callCommand("categories_list", { organizationId: org.id }), callCommand("subcategories_list_by_org", { organizationId: org.id })]);
        out.push({ org, categories: [...c].sort((a, b) => a.name.localeCompare(b.name)).map((cat) => ({ cat, subs: s.filter((x) => x.category_id === cat.id).sort((a, b) => a.name.localeCompare(b.name)) })) });
      }
      setTree(out);
    })().catch((e) => showToast(`Load roster tree failed: ${errorText(e)}`, "error"));
  }, [showToast]);

  const leafCats = cats.filter((c) => tree?.some((t) => t.categories.some((x) => x.cat.id === c.id && x.subs.length === 0)));
  const canSave = subs.length > 0 || leafCats.length > 0;
  const toggle = (list: { id: number; org: number }[], set: (l: { id: number; org: number }[]) => void, id: number, org: number) => set(list.some((x) => x.id === id) ? list.filter((x) => x.id !== id) : [...list, { id, org }]);

  const save = () =>
    onSave({
      orgId: subs[0]?.org ?? cats[0]?.org ?? null,
      categoryId: leafCats[0]?.id ?? "",
      subcategoryIds: subs.map((s) => s.id),
      cascade: false,
      teamSlots: stored?.teamSlots ?? [null, null, null, null],
      codeSetIds: stored?.codeSetIds ?? null,
      confidence: stored?.confidence ?? null,
    });

  return (
    <ModalDialog
      open
      onClose={onClose}
      title="Pick a Vorlink roster for this folder"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={!canSave} onClick={save}>
            Save roster
          </button>
        </>
      }
    >
      <p className="mb-2 text-sm">Vorlink has no roster for this folder yet. Pick the team(s) whose faces should be compared against this photo. The choice is saved against the folder, so a later folder run uses the same roster.</p>
      <ul className="max-h-80 overflow-y-auto text-sm">
        {(tree ?? []).map((t) => (
          <li key={t.org.id}>
            <div className="font-semibold">{t.org.name}</div>
            <ul className="ml-3">
              {t.categories.map(({ cat, subs: list }) => (
                <li key={cat.id}>
                  <label className="flex items-center gap-1">
                    <input type="checkbox" checked={cats.some((c) => c.id === cat.id)} onChange={() => toggle(cats, setCats, cat.id, t.org.id)} />
                    {cat.name}
                  </label>
                  <ul className="ml-4">
                    {list.map((s) => (
                      <li key={s.id}>
                        <label className="flex items-center gap-1">
                          <input type="checkbox" checked={subs.some((x) => x.id === s.id)} onChange={() => toggle(subs, setSubs, s.id, t.org.id)} />
                          {s.display_name ?? s.name}
                        </label>
                      </li>
                    ))}
                  </ul>
                </li>
              ))}
            </ul>
          </li>
        ))}
      </ul>
    </ModalDialog>
  );
}
