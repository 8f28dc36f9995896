// The batch view of a job's processing: pick a job, scan a folder into it,
// find faces, tag photos by hand and embed the metadata.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router-dom";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { readStoredId, writeStored } from "../common/storage";
import { baseName, errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { FaceEngineLine } from "../common/faceEngine";
import { NewJobDialog } from "../jobs/dialogs";
import { toggled } from "../rosters/ImportWizard";
import { callCommand, listen, noMatchReason, NO_MATCH_TEXT, pickAndScan, proc, scanInto } from "./api";
import { ProgressBar } from "./parts";
import { assignedText, clickSelection, countedFields, detectSummary, embedText, findFacesText, leftToSaveText, tagButtonText, writtenFields } from "./rules";
import { photoCountOfPaths, photosAndFiles } from "../browse/pairs";
import { defaultTemplate } from "../metadata/stamping";
import type { DetectionProgress, Job, JobPhoto, JobStatusCounts, Organization, ProcessingProgress, Subject } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const SELECTED_JOB_KEY = "tvl-local.process.selected-job";

type StatusFilter = "all" | "pending" | "matched" | "unmatched" | "embedded" | "error";
// The chips count the job's rows by status; a status is a file's.
const CHIPS: { id: StatusFilter; label: string; count: (c: JobStatusCounts) => number; title?: string }[] = [
  { id: "all", label: "Total", count: (c) => c.total },
  { id: "pending", label: "Pending", count: (c) => c.pending },
  { id: "matched", label: "Matched", count: (c) => c.matched, title: "Files in the matched state: Find faces found a face or a jersey number in them, or a person was tagged by hand, and they are not embedded yet" },
  { id: "unmatched", label: "Unmatched", count: (c) => c.unmatched },
  { id: "embedded", label: "Embedded", count: (c) => c.embedded },
  { id: "error", label: "Errored", count: (c) => c.error },
];

type JobData = { photos: JobPhoto[]; counts: JobStatusCounts; subjects: Subject[]; photoSubjects: Map<number, number[]> };

const FIELD_NAMES: Record<string, string> = { UserComment: "User comment", Keywords: "Keywords", "Caption-Abstract": "Description", PersonInImage: "Persons" };
const SOURCE_TEXT: Record<string, string> = { job: "this job's override", organization: "organization override", app_default: "app default" };

export default function ProcessScreen() {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [jobs, setJobs] = useState<Job[]>([]);
  const [orgs, setOrgs] = useState<Organization[]>([]);
  const [jobId, setJobId] = useState<number | null>(null);
  const [data, setData] = useState<JobData | null>(null);
  const [templates, setTemplates] = useState<{ text: string; title: string; leftToSave: string | null } | null>(null);
  const [filter, setFilter] = useState<StatusFilter>("all");
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [scanning, setScanning] = useState(false);
  const [detecting, setDetecting] = useState(false);
  const [embedding, setEmbedding] = useState(false);
  const [detectProgress, setDetectProgress] = useState<DetectionProgress | null>(null);
  const [embedProgress, setEmbedProgress] = useState<ProcessingProgress | null>(null);
  const [tagOpen, setTagOpen] = useState(false);
  const [embedAsk, setEmbedAsk] = useState(false);
  // "?folder=…" (the Dashboard's "Run Vorlink →" on a folder without a job)
  // opens New job on that folder.
  const [params, setParams] = useSearchParams();
  const [newJob, setNewJob] = useState(() => params.get("folder") !== null);
  const [newJobFolder] = useState(() => params.get("folder") ?? "");
  useEffect(() => {
    if (params.get("folder") !== null) setParams({}, { replace: true });
  }, [params, setParams]);
  const navigate = useNavigate();
  // Why the last Find faces matched no one, when the job's set-up explains it.
  const [noMatch, setNoMatch] = useState<{ jobId: number } | null>(null);
  // The job whose answers the screen still wants.
  const wanted = useRef<number | null>(null);

  useEffect(() => {
    Promise.all([callCommand("jobs_list"), callCommand("organizations_list")]).then(
      ([js, os]) => {
        setJobs(js);
        setOrgs(os);
        const stored = readStoredId(SELECTED_JOB_KEY);
        if (stored !== null && js.some((j) => j.id === stored)) {
          wanted.current = stored;
          setJobId(stored);
        }
        else if (stored !== null) writeStored(SELECTED_JOB_KEY, null);
      },
      (e) => showToast(`Failed to load: ${errorText(e)}`, "error"),
    );
  }, [showToast]);

  useEffect(() => {
    const a = listen("detection-progress", setDetectProgress);
    const b = listen("processing-progress", setEmbedProgress);
    return () => {
      a();
      b();
    };
  }, []);

  const job = jobs.find((j) => j.id === jobId) ?? null;

  const load = useCallback(async (job: Job) => {
    try {
      const [photos, counts, subjects] = await Promise.all([proc("processing_list_photos", { jobId: job.id }), proc("processing_status_counts", { jobId: job.id }), callCommand("subjects_list_by_org", { organizationId: job.organization_id })]);
      const lists = await Promise.all(photos.map((p) => proc("processing_list_photo_subjects", { photoId: p.id }).catch(traceFailure("processing_list_photo_subjects", []))));
      const photoSubjects = new Map(photos.map((p, i) => [p.id, lists[i].map((s) => s.subject_id)]));
      if (wanted.current !== job.id) return;
      setData({ photos, counts, subjects, photoSubjects });
    } catch (e) {
      showToast(`Refresh failed: ${errorText(e)}`, "error");
    }
    callCommand("templates_effective_for_job", { jobId: job.id }).then(
      (t) => {
        if (wanted.current !== job.id) return;
        const fields = writtenFields(t.set);
        const names = fields.map((f) => FIELD_NAMES[f.target] ?? f.target).join(", ");
        const line = {
          text: `Templates resolving from: ${SOURCE_TEXT[t.source] ?? t.source} · ${countedFields(fields)}${names ? ` (${names})` : ""}`,
          title: "The fields Embed metadata writes into each photo that has people",
          leftToSave: null as string | null,
        };
        setTemplates(line);
        // The app default is the caption template: its fields beyond these
        // four reach a file only through the photo window's Save.
        if (t.source !== "app_default") return;
        defaultTemplate().then(
          (template) => wanted.current === job.id && setTemplates({ ...line, leftToSave: leftToSaveText(template) }),
          traceFailure("caption template for the Processing line"),
        );
      },
      (e) => (traceFailure("templates_effective_for_job")(e), setTemplates(null)),
    );
  }, [showToast]);
  const refresh = useCallback(async () => {
    if (job) await load(job);
  }, [job, load]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- refresh() sets state only after its first await
    void refresh();
  }, [refresh]);

  const chooseJob = (id: number | null) => {
    // Choosing the job already shown keeps its photos: nothing would load them again.
    if (id === jobId && data !== null) return;
    wanted.current = id;
    setJobId(id);
    setData(null);
    setTemplates(null);
    setSelected(new Set());
    setFilter("all");
    setNoMatch(null);
    writeStored(SELECTED_JOB_KEY, id === null ? null : String(id));
  };

  const visible = useMemo(() => (data?.photos ?? []).filter((p) => filter === "all" || p.status === filter), [data, filter]);

  const scan = () => job && pickAndScan(job.id, pick, showToast, setScanning, refresh);

  const detect = async () => {
    if (!job) return;
    setDetecting(true);
    setDetectProgress(null);
    try {
      const r = await proc("processing_detect_job", { jobId: job.id });
      showToast(detectSummary(r, allPaths), r.errored > 0 ? "error" : "success");
      setNoMatch(await noMatchReason(job.id, r));
      await refresh();
    } catch (e) {
      showToast(`Find faces failed: ${errorText(e)}`, "error");
    } finally {
      setDetecting(false);
    }
  };

  const embed = async () => {
    if (!job) return;
    setEmbedAsk(false);
    setEmbedding(true);
    setEmbedProgress(null);
    try {
      const r = await proc("processing_embed_job", { jobId: job.id });
      showToast(embedText(r), r.errored > 0 ? "error" : "success");
      await refresh();
    } catch (e) {
      showToast(`Embed failed: ${errorText(e)}`, "error");
    } finally {
      setEmbedding(false);
    }
  };

  const org = job ? orgs.find((o) => o.id === job.organization_id) : undefined;
  // The embed job writes every photo with a person linked, whatever its
  // status: the button and its dialog count those.
  const selectedPaths = data ? data.photos.filter((p) => selected.has(p.id)).map((p) => p.file_path) : [];
  const linkedPaths = data ? data.photos.filter((p) => (data.photoSubjects.get(p.id)?.length ?? 0) > 0).map((p) => p.file_path) : [];
  const linked = linkedPaths.length;
  // Where RAW+JPEG pairs make the job's files more than its photos, the
  // counts say which they count.
  const allPaths = data?.photos.map((p) => p.file_path) ?? [];
  const unit = photoCountOfPaths(allPaths) !== allPaths.length ? " files" : "";

  return (
    <div className="flex h-full flex-col gap-3 overflow-y-auto p-6" data-testid="process-screen">
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-xl font-semibold">Processing</h1>
        <select className="tl-input" aria-label="Job" value={jobId ?? ""} onChange={(e) => chooseJob(e.target.value === "" ? null : Number(e.target.value))}>
          <option value="">Pick a job…</option>
          {jobs.map((j) => (
            <option key={j.id} value={j.id}>
              {j.name}
            </option>
          ))}
        </select>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setNewJob(true)}>
          New job
        </button>
        {org && <span className="tl-muted text-sm">{org.name}</span>}
        {job && (
          <Link className="tl-link text-sm" to={`/jobs/${job.id}/workspace`}>
            Open workspace
          </Link>
        )}
        <span className="ml-auto flex gap-2">
          <button type="button" className="tl-btn tl-btn-secondary" disabled={!job || scanning} onClick={() => void scan()}>
            Pick folder…
          </button>
          <button type="button" className="tl-btn tl-btn-secondary" disabled={!data || data.photos.length === 0 || detecting} onClick={() => void detect()}>
            {findFacesText(data?.photos.map((p) => p.file_path) ?? [])}
          </button>
          <button type="button" className="tl-btn tl-btn-secondary" disabled={selected.size === 0 || !data || data.subjects.length === 0} onClick={() => setTagOpen(true)}>
            {tagButtonText(selectedPaths)}
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={linked === 0 || embedding} onClick={() => setEmbedAsk(true)}>
            {photoCountOfPaths(linkedPaths) === linked ? `Embed metadata (${linked})` : `Embed metadata (${photosAndFiles(linkedPaths)})`}
          </button>
        </span>
      </div>
      <FaceEngineLine />
      {templates && (
        <div className="tl-muted text-sm" title={templates.title}>
          {templates.text}
        </div>
      )}
      {templates?.leftToSave && (
        <div className="tl-muted text-sm" data-testid="left-to-save">
          {templates.leftToSave}
        </div>
      )}
      {job && noMatch?.jobId === job.id && (
        <div className="flex flex-wrap items-center gap-2 rounded border border-amber-500/60 p-2 text-sm" role="status" data-testid="no-match-reason">
          <span>{NO_MATCH_TEXT}</span>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => navigate(`/jobs/${job.id}`)}>
            Assign people…
          </button>
          <button
            type="button"
            className="tl-btn tl-btn-primary"
            disabled={detecting}
            onClick={() =>
              void callCommand("jobs_set_match_scope", { id: job.id, scope: "global" }).then(
                () => detect(),
                (e) => showToast(`Couldn't change the scope: ${errorText(e)}`, "error"),
              )
            }
          >
            Match against all people and find faces again
          </button>
        </div>
      )}
      {detecting && detectProgress && (
        <ProgressBar completed={detectProgress.completed} total={detectProgress.total} path={detectProgress.current_path}>
          {`Faces: ${detectProgress.current_faces} · auto ${detectProgress.current_auto_approved} · review ${detectProgress.current_review}`}
        </ProgressBar>
      )}
      {embedding && embedProgress && <ProgressBar completed={embedProgress.completed} total={embedProgress.total} path={embedProgress.current_path} />}
      {data && (
        <div className="flex flex-wrap items-center gap-2" role="group" aria-label="Status">
          {CHIPS.map((c) => (
            <button key={c.id} type="button" title={c.title} aria-pressed={filter === c.id} className={`rounded-full border px-3 py-1 text-sm ${filter === c.id ? "bg-[var(--tl-accent)] text-white" : ""}`} onClick={() => setFilter(c.id)}>
              {`${c.label} ${c.count(data.counts)}${unit}`}
            </button>
          ))}
          <span className="ml-auto flex gap-2 text-sm">
            <button type="button" className="tl-link" onClick={() => setSelected(new Set(visible.map((p) => p.id)))}>
              Select all visible
            </button>
            <button type="button" className="tl-link" onClick={() => setSelected(new Set())}>
              Clear selection
            </button>
          </span>
        </div>
      )}
      {!data || data.photos.length === 0 ? (
        <div className="tl-muted flex flex-col items-center gap-2 py-10 text-center text-sm">
          {job?.source_folder ? (
            <>
              <span>{`No photos scanned yet from ${job.source_folder}.`}</span>
              <button type="button" className="tl-btn tl-btn-primary" disabled={scanning} onClick={() => job.source_folder && void scanInto(job.id, job.source_folder, showToast, setScanning, refresh)}>
                {`Scan ${baseName(job.source_folder)}`}
              </button>
            </>
          ) : (
            <span>No photos yet. Pick a job and then a folder to scan.</span>
          )}
        </div>
      ) : (
        <ul className="grid grid-cols-[repeat(auto-fill,minmax(12rem,1fr))] gap-2" data-testid="process-grid">
          {visible.map((p) => {
            const n = data.photoSubjects.get(p.id)?.length ?? 0;
            const on = selected.has(p.id);
            return (
              <li key={p.id}>
                <button
                  type="button"
                  aria-pressed={on}
                  data-testid="process-photo"
                  className={`w-full rounded border p-2 text-left text-sm ${on ? "border-[var(--tl-accent)] bg-[var(--tl-accent)]/10" : "border-[color:var(--tl-border)]"}`}
                  onClick={(e) =>
                    setSelected((s) =>
                      clickSelection(
                        visible.map((v) => v.id),
                        s,
                        p.id,
                        e.shiftKey,
                      ),
                    )
                  }
                >
                  <div className="truncate font-medium">{baseName(p.file_path)}</div>
                  <div className="mt-1 flex gap-2 text-xs">
                    <span className="rounded bg-[var(--tl-surface)] px-1">{p.status}</span>
                    {n > 0 && <span>{`${n} subj`}</span>}
                  </div>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {tagOpen && data && (
        <TagDialog
          subjects={data.subjects}
          photoIds={[...selected]}
          paths={selectedPaths}
          initial={selected.size === 1 ? (data.photoSubjects.get([...selected][0]) ?? []) : []}
          onClose={() => setTagOpen(false)}
          onDone={async () => {
            setTagOpen(false);
            await refresh();
          }}
        />
      )}
      <ModalDialog
        open={embedAsk}
        onClose={() => setEmbedAsk(false)}
        title="Embed metadata?"
        onEnter={() => void embed()}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setEmbedAsk(false)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" onClick={() => void embed()}>
              Embed now
            </button>
          </>
        }
      >
        <p className="text-sm">{`ExifTool will write metadata into every photo that has at least one person linked (${photosAndFiles(linkedPaths)}). RAW files get an .xmp sidecar instead of being modified.`}</p>
        <p className="mt-2 text-sm">Backups are not created — make sure you have your usual workflow safety net in place before running.</p>
      </ModalDialog>
      {newJob && (
        <NewJobDialog
          orgs={orgs}
          organizationId={null}
          onClose={() => setNewJob(false)}
          folder={newJobFolder}
          onCreated={(created) => {
            setNewJob(false);
            setJobs((js) => [created, ...js.filter((j) => j.id !== created.id)]);
            chooseJob(created.id);
            // The folder the dialog asked for is scanned at once.
            if (created.source_folder) void scanInto(created.id, created.source_folder, showToast, setScanning, () => load(created));
          }}
        />
      )}
      {dialog}
    </div>
  );
}

function TagDialog({ subjects, photoIds, paths, initial, onClose, onDone }: { subjects: Subject[]; photoIds: number[]; paths: string[]; initial: number[]; onClose: () => void; onDone: () => Promise<void> }) {
  const { showToast } = useToast();
  const [query, setQuery] = useState("");
  const [ticked, setTicked] = useState<Set<number>>(new Set(initial));
  const [busy, setBusy] = useState(false);
  const q = query.trim().toLowerCase();
  const shown = subjects.filter((s) => q === "" || s.display_name.toLowerCase().includes(q) || s.external_id.toLowerCase().includes(q) || (s.team_or_group ?? "").toLowerCase().includes(q));

  const send = async (ids: number[], clearing: boolean) => {
    setBusy(true);
    try {
      if (photoIds.length === 1) await proc("processing_set_photo_subjects", { photoId: photoIds[0], subjectIds: ids });
      else await proc("processing_set_photo_subjects_bulk", { photoIds, subjectIds: ids });
      showToast(clearing ? "Subjects cleared" : assignedText(ids.length, paths), "success");
      await onDone();
    } catch (e) {
      showToast(`${clearing ? "Clear" : "Save"} failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      open
      onClose={onClose}
      title={tagButtonText(paths).replace("…", "")}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-danger" disabled={busy} onClick={() => void send([], true)}>
            Clear all
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => void send([...ticked], false)}>
            {`Save (${ticked.size})`}
          </button>
        </>
      }
    >
      <input className="tl-input mb-2 w-full" placeholder="Filter by name, person id or team" aria-label="Filter subjects" value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul className="max-h-80 overflow-y-auto text-sm">
        {shown.map((s) => (
          <li key={s.id}>
            <label className="flex items-center gap-2 py-0.5">
              <input
                type="checkbox"
                checked={ticked.has(s.id)}
                onChange={() => setTicked((t) => toggled(t, s.id))}
              />
              <span>{s.display_name}</span>
              <span className="tl-muted">{[s.external_id, s.team_or_group].filter(Boolean).join(" · ")}</span>
            </label>
          </li>
        ))}
      </ul>
    </ModalDialog>
  );
}
