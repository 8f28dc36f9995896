// A person's reference faces: adding photos (with the warning step for poor
// references), listing and pruning them, choosing the main photo, and the
// diagnosis that re-checks the stored references.
import { useCallback, useEffect, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { usePromised } from "../../host/useCommand";

import { baseName, errorText } from "../common/text";
import type { Subject } from "./api";
import { headshotApi, onProgress, supportedFormats, type FileFilter } from "./headshotApi";
import { addEnrollAnswer, emptyTotals, enrollReport, faceCropStyle, percent, poorDialogTexts, selfMatchHealth, VERDICTS, withEnrollError, type EnrollTotals } from "./headshotRules";
import { usePathDialog } from "../common/usePathDialog";
import type { RefThumbSource, SubjectDiagnosis } from "../../host/contract";

const CARD_FILTERS: FileFilter[] = [
  { name: "All images", extensions: ["jpg", "jpeg", "jpe", "jfif", "png", "webp", "heic", "heif", "tif", "tiff"] },
  { name: "JPEG", extensions: ["jpg", "jpeg", "jpe", "jfif"] },
  { name: "PNG", extensions: ["png"] },
  { name: "WebP", extensions: ["webp"] },
  { name: "HEIC", extensions: ["heic", "heif"] },
  { name: "TIFF", extensions: ["tif", "tiff"] },
];

const withVersion = (path: string, version: number) => `${convertFileSrc(path)}?v=${version}`;

type PoorStep = { subject: Subject; paths: string[]; totals: EnrollTotals };

// Adds picked photos to a person one file at a time, then asks about the
// poor ones before reporting. The screen holds it, so that a reload of the
// people list (which replaces the cards) loses neither the run nor the question.
export function useAddFaces(onChanged: () => void) {
  const { showToast } = useToast();
  const [busy, setBusy] = useState<number | null>(null);
  const [progress, setProgress] = useState<{ completed: number; total: number } | null>(null);
  const [poor, setPoor] = useState<PoorStep | null>(null);

  const enroll = async (subject: Subject, files: string[], allowPoor: boolean, start: EnrollTotals): Promise<EnrollTotals> => {
    let totals = start;
    let done = 0;
    // A file's error reaches the page only in its progress event.
    const reasons: string[] = [];
    const stop = onProgress("enroll-progress", (p) => {
      if (p.subject_id !== subject.id) return;
      setProgress({ completed: done + p.completed, total: files.length });
      if (p.current_status === "error" && p.error_message) reasons.push(p.error_message);
    });
    try {
      for (const file of files) {
        try {
          totals = addEnrollAnswer(totals, await headshotApi.enrollFile(subject.id, file, allowPoor), allowPoor);
        } catch (e) {
          totals = { ...totals, errored: totals.errored + 1 };
          reasons.push(errorText(e));
        }
        done += 1;
      }
      totals = reasons.reduce(withEnrollError, totals);
    } finally {
      stop();
    }
    return totals;
  };

  const report = (t: EnrollTotals) => {
    const r = enrollReport(t);
    showToast(r.text, r.type);
  };

  const run = async (subject: Subject, files: string[]) => {
    if (files.length === 0 || busy !== null) return;
    setBusy(subject.id);
    try {
      const totals = await enroll(subject, files, false, emptyTotals());
      onChanged();
      if (totals.poorPaths.length > 0) setPoor({ subject, paths: totals.poorPaths, totals });
      else report(totals);
    } finally {
      setBusy(null);
      setProgress(null);
    }
  };

  const addAnyway = async () => {
    if (!poor) return;
    const step = poor;
    setPoor(null);
    setBusy(step.subject.id);
    try {
      const totals = await enroll(step.subject, step.paths, true, step.totals);
      onChanged();
      report(totals);
    } finally {
      setBusy(null);
      setProgress(null);
    }
  };
  const skip = () => {
    if (!poor) return;
    report({ ...poor.totals, poorSkipped: poor.paths.length });
    setPoor(null);
  };

  // The card's button text while its person is being enrolled, or null.
  const runningLabel = (subjectId: number) =>
    busy === subjectId ? (progress ? `${progress.completed}/${progress.total}…` : "Enrolling…") : null;
  const dialog = poor && <PoorReferenceDialog step={poor} onAdd={() => void addAnyway()} onSkip={skip} />;
  return { busy, run, runningLabel, dialog };
}

export type AddFaces = ReturnType<typeof useAddFaces>;

function PoorReferenceDialog({ step, onAdd, onSkip }: { step: PoorStep; onAdd: () => void; onSkip: () => void }) {
  const t = poorDialogTexts(step.paths.length, step.subject.display_name, step.totals.good);
  const shown = step.paths.slice(0, 6);
  return (
    <ModalDialog
      open
      onClose={onSkip}
      title={t.title}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onSkip}>
            Don’t add
          </button>
          <button type="button" className="tl-btn tl-btn-danger" onClick={onAdd}>
            Add anyway
          </button>
        </>
      }
    >
      <div className="mb-3 flex flex-wrap gap-2">
        {shown.map((p) => (
          <figure key={p} className="w-20 text-xs">
            <img src={convertFileSrc(p)} alt="" className="aspect-square w-20 object-cover" />
            <figcaption className="truncate">{baseName(p)}</figcaption>
          </figure>
        ))}
        {step.paths.length > 6 && <span className="tl-muted self-center text-sm">{`+${step.paths.length - 6} more`}</span>}
      </div>
      <p className="mb-2 text-sm">{t.look}</p>
      <p className="mb-2 text-sm">{t.risk}</p>
      <p className="tl-muted text-sm">{t.after}</p>
    </ModalDialog>
  );
}

// "+ Add faces…" on a person's card, with the card's fixed image filters.
export function AddFacesButton({ subject, add, pick }: { subject: Subject; add: AddFaces; pick: (title: string, filters: FileFilter[]) => Promise<string[]> }) {
  const label = add.runningLabel(subject.id) ?? "+ Add faces…";
  return (
    <button type="button" className="tl-link text-xs" disabled={add.busy !== null} onClick={async () => void add.run(subject, await pick("Add reference faces", CARD_FILTERS))}>
      {label}
    </button>
  );
}

// A reference taken from a detection, cropped around its face box.
function FaceCrop({ photo, box }: { photo: string; box: { x: number; y: number; w: number; h: number } }) {
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const style = size ? faceCropStyle(box, size.w, size.h) : null;
  return (
    <div className="relative overflow-hidden" style={{ width: style?.width ?? 200, height: style?.height ?? 200 }}>
      <img
        src={convertFileSrc(photo)}
        alt=""
        onLoad={(e) => setSize({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
        style={style ? { position: "absolute", maxWidth: "none", width: style.imageWidth, height: style.imageHeight, left: style.offsetX, top: style.offsetY } : { visibility: "hidden" }}
      />
    </div>
  );
}

function ReferenceImage({ r }: { r: RefThumbSource }) {
  if (r.thumb_path) return <img src={convertFileSrc(r.thumb_path)} alt="" className="h-[200px] w-[200px] object-cover" />;
  if (r.detection_id !== null && r.photo_path && r.bbox_x !== null && r.bbox_y !== null && r.bbox_w !== null && r.bbox_h !== null) {
    return <FaceCrop photo={r.photo_path} box={{ x: r.bbox_x, y: r.bbox_y, w: r.bbox_w, h: r.bbox_h }} />;
  }
  if (r.source_image_path) return <img src={convertFileSrc(r.source_image_path)} alt="" className="h-[200px] w-[200px] object-cover" />;
  return <div className="tl-muted flex h-[200px] w-[200px] items-center justify-center text-xs">no source image</div>;
}

export function FacesPanel({ subject, onFacesChanged }: { subject: Subject; onFacesChanged: () => void }) {
  const { showToast } = useToast();
  const [refs, setRefs] = useState<RefThumbSource[] | null>(null);
  const [main, setMain] = useState<string | null>(subject.thumbnail_path);
  const [version, setVersion] = useState(0);
  const picker = usePathDialog();

  const load = useCallback(() => {
    headshotApi.listReferences(subject.id).then(setRefs, (e) => {
      setRefs([]);
      showToast(failedText("Faces load", e), "error");
    });
  }, [subject.id, showToast]);
  useEffect(load, [load]);

  const changed = () => {
    onFacesChanged();
    load();
  };
  const add = useAddFaces(changed);

  const remove = async (r: RefThumbSource) => {
    if (!window.confirm("Remove this reference photo from the matching pool?")) return;
    try {
      await headshotApi.deleteReference(r.id);
      setRefs((list) => (list ?? []).filter((x) => x.id !== r.id));
      showToast("Reference removed", "success");
      onFacesChanged();
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    }
  };
  const setAsMain = async (r: RefThumbSource) => {
    try {
      const path = await headshotApi.setMainFace(subject.id, r.id);
      setMain(path);
      setVersion((v) => v + 1);
      showToast("Main photo updated", "success");
      onFacesChanged();
    } catch (e) {
      showToast(failedText("Set main", e), "error");
    }
  };
  const pick = async () => {
    let decodable: string[];
    try {
      decodable = (await supportedFormats()).decodable;
    } catch (e) {
      showToast(`Could not read supported formats: ${String(e)}`, "error");
      return;
    }
    await add.run(subject, await picker.pickMany("Add reference faces", [{ name: "Images", extensions: decodable }]));
  };

  return (
    <section className="flex min-w-0 flex-col gap-2 text-sm" data-testid="faces-panel">
      <div className="flex items-center gap-2">
        <h3 className="font-semibold">Faces &amp; references</h3>
        <button type="button" className="tl-btn tl-btn-secondary ml-auto" disabled={add.busy !== null} onClick={() => void pick()}>
          {add.busy !== null ? "Adding…" : "+ Add faces…"}
        </button>
      </div>
      <div className="flex items-start gap-3">
        {main ? (
          <img src={withVersion(main, version)} alt="" data-testid="main-photo" className="h-20 w-20 rounded object-cover" />
        ) : (
          <div className="tl-muted flex h-20 w-20 items-center justify-center rounded bg-[var(--tl-surface-2)] text-xs">no photo</div>
        )}
        <p className="tl-muted text-xs">
          Main photo — shown on the People grid. Pick any reference below and select Set as main to replace it. Each reference is one photo Vorlink compares
          incoming faces against; remove anything that looks wrong — bad references pull matches away from the right person.
        </p>
      </div>
      {refs === null ? (
        <p className="tl-muted">Loading references…</p>
      ) : refs.length === 0 ? (
        <p className="tl-muted">{'No reference photos. Use "+ Add faces…" or index a headshot to populate this person.'}</p>
      ) : (
        <div className="flex flex-wrap gap-2">
          {refs.map((r) => (
            <figure key={r.id} data-testid="reference-tile" className="relative flex w-[200px] flex-col gap-1">
              <ReferenceImage r={r} />
              <span className="absolute left-1 top-1 rounded bg-black/50 px-1 text-xs text-white">{r.detection_id !== null ? "Alternate" : "Headshot"}</span>
              <figcaption className="truncate text-xs">
                {r.detection_id !== null ? `detection #${r.detection_id}` : r.source_image_path ? baseName(r.source_image_path) : "—"}
                {r.quality_score !== null && <span className="tl-muted">{` · quality ${r.quality_score.toFixed(2)}`}</span>}
              </figcaption>
              <div className="flex gap-2">
                <button type="button" className="tl-link text-xs" title="Use this face as the main photo on the People grid" onClick={() => void setAsMain(r)}>
                  Set as main
                </button>
                <button type="button" className="tl-link tl-danger text-xs" onClick={() => void remove(r)}>
                  Delete
                </button>
              </div>
            </figure>
          ))}
        </div>
      )}
      {picker.dialog}
      {add.dialog}
    </section>
  );
}

export function ReferencesDialog({ subject, onClose, onFacesChanged }: { subject: Subject; onClose: () => void; onFacesChanged: () => void }) {
  return (
    <ModalDialog open onClose={onClose} title={`References — ${subject.display_name}`} widthClass="max-w-4xl">
      <FacesPanel subject={subject} onFacesChanged={onFacesChanged} />
    </ModalDialog>
  );
}

const HEALTH_CLASS = { good: "text-green-600", fair: "text-amber-600", bad: "text-red-600" } as const;

function statusClass(status: string): string {
  if (status === "matched") return HEALTH_CLASS.good;
  if (status === "no_face" || status === "missing_path" || status === "file_missing") return HEALTH_CLASS.fair;
  return HEALTH_CLASS.bad;
}

export function DiagnoseDialog({ subject, onClose }: { subject: Subject; onClose: () => void }) {
  const { showToast } = useToast();
  const diagnosis = usePromised(
    (stillAsked) =>
      headshotApi.diagnose(subject.id).then(
        (r) => ({ result: r as SubjectDiagnosis | null, failed: false }),
        (e) => {
          if (stillAsked()) showToast(failedText("Diagnose", e), "error");
          return { result: null, failed: true };
        },
      ),
    [subject.id, showToast],
  );
  const result = diagnosis?.result ?? null;
  const failed = diagnosis?.failed ?? false;
  const avg = result?.avg_self_match ?? null;
  const health = avg === null ? null : selfMatchHealth(avg);
  return (
    <ModalDialog open onClose={onClose} title={`Diagnose — ${subject.display_name}`} widthClass="max-w-3xl">
      <p className="tl-muted mb-3 text-sm">
        Re-detects each enrolled photo and compares to the stored embedding. A working pipeline scores at least 0.95 (the same image should produce essentially
        the same embedding).
      </p>
      {!result && !failed && <p className="text-sm">Running diagnostic…</p>}
      {result && (
        <div className="flex flex-col gap-3 text-sm" data-testid="diagnosis">
          <div>
            <span>Average self-match </span>
            <span className={`font-semibold ${health ? HEALTH_CLASS[health] : ""}`}>{percent(avg)}</span>
          </div>
          <p className="tl-muted">{`${result.embedding_count} ${result.embedding_count === 1 ? "embedding" : "embeddings"} for this subject`}</p>
          {health && <p>{VERDICTS[health]}</p>}
          <table className="w-full text-left text-xs">
            <thead>
              <tr>
                <th>Photo</th>
                <th>Source</th>
                <th>Status</th>
                <th>Score</th>
                <th>Quality</th>
              </tr>
            </thead>
            <tbody>
              {result.rows.map((r) => (
                <tr key={r.embedding_id}>
                  <td>{r.source_image_path ? <img src={convertFileSrc(r.source_image_path)} alt="" className="h-10 w-10 object-cover" /> : null}</td>
                  <td>{r.source_image_path ? baseName(r.source_image_path) : "—"}</td>
                  <td>
                    <span className={statusClass(r.status)}>{r.status}</span>
                    {r.error_message && <div className="tl-muted">{r.error_message}</div>}
                  </td>
                  <td>{percent(r.self_match_score)}</td>
                  <td>{r.redetect_quality === null ? "—" : r.redetect_quality.toFixed(2)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </ModalDialog>
  );
}
