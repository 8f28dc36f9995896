// One job: its heading, its photos filtered by status, and in the settings
// dialog the people assigned to it.
import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate, useParams } from "react-router-dom";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { baseName, counted, errorText } from "../common/text";
import { organizationsApi, type Organization } from "../organizations/api";
import { subjectsApi, type Subject } from "../subjects/api";
import { assignmentsApi, jobPhotosApi, jobsApi, type AssignmentWithSubject, type EffectiveTemplates, type Job, type JobPhoto, type StatusCounts } from "./api";
import { AssignmentDialog, BulkAssignDialog, EditJobDialog } from "./dialogs";
import { STATUS_WORDS, visiblePhotos, type ManualFlags } from "./rules";
import { TemplateEditor } from "../metadata/TemplateEditor";
import { CheckIcon } from "../../frame/icons";
import { traceFailure } from "../../frame/activity";

const CHIP: Record<string, string> = {
  matched: "bg-[var(--tl-accent)] text-white",
  embedded: "bg-green-600 text-white",
  unmatched: "bg-amber-500 text-black",
  error: "bg-red-600 text-white",
};

type Loaded = {
  job: Job;
  org: Organization;
  subjects: Subject[];
  orgs: Organization[];
  assignments: AssignmentWithSubject[];
  photos: JobPhoto[];
  counts: StatusCounts | null;
};

export default function JobPage() {
  const { id: raw } = useParams();
  const id = Number(raw);
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [data, setData] = useState<Loaded | null>(null);
  const [status, setStatus] = useState("all");
  const [manual, setManual] = useState({ approved: false, added: false });
  const [flags, setFlags] = useState<Map<number, ManualFlags> | null>(null);
  const [effective, setEffective] = useState<EffectiveTemplates | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [assignmentDialog, setAssignmentDialog] = useState<{ assignment: AssignmentWithSubject | null } | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const [editOpen, setEditOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const load = useCallback(
    () =>
      jobsApi
        .get(id)
        .then(async (job) => {
          if (!job) {
            showToast("Job not found", "error");
            navigate("/browse");
            return;
          }
          // The photo log belongs to the matching engine; without it the grid is empty.
          const [org, subjects, orgs, assignments, photos, counts] = await Promise.all([
            organizationsApi.get(job.organization_id),
            subjectsApi.listByOrg(job.organization_id),
            organizationsApi.list(),
            assignmentsApi.listForJob(job.id),
            jobPhotosApi.list(job.id).catch(traceFailure("job photos", [] as JobPhoto[])),
            jobPhotosApi.counts(job.id).catch(traceFailure("job photo counts", null)),
          ]);
          if (!org) throw `Organization ${job.organization_id} not found`;
          setData({ job, org, subjects, orgs, assignments, photos, counts });
          setFlags(null);
        })
        .catch((e) => showToast(`Failed to load: ${errorText(e)}`, "error")),
    [id, navigate, showToast],
  );
  const loadEffective = useCallback(() => {
    jobPhotosApi.effectiveTemplates(id).then(setEffective, (e) => (traceFailure("effective templates")(e), setEffective(null)));
  }, [id]);
  useEffect(() => {
    void load();
    loadEffective();
  }, [load, loadEffective]);
  // A template saved or reset below changes the job and its summary.
  const afterTemplate = useCallback(() => {
    void load();
    loadEffective();
  }, [load, loadEffective]);

  // Manual flags are worked out for every photo once a manual toggle is on;
  // until they arrive the toggles wait.
  const computing = data !== null && (manual.approved || manual.added) && flags === null && data.photos.length > 0;
  const inFlight = useRef(false);
  useEffect(() => {
    if (!computing || inFlight.current) return;
    inFlight.current = true;
    Promise.all(
      data.photos.map(async (p) => {
        try {
          const [links, detections] = await Promise.all([jobPhotosApi.photoSubjects(p.id), jobPhotosApi.detections(p.id)]);
          return [p.id, { added: links.some((l) => l.source === "manual"), approved: detections.some((d) => d.match_source === "confirmed") }] as const;
        } catch (e) {
          traceFailure("photo subjects")(e);
          return [p.id, { added: false, approved: false }] as const;
        }
      }),
    ).then((entries) => {
      inFlight.current = false;
      setFlags(new Map(entries));
    });
  }, [computing, data]);

  if (!data) return <p className="tl-muted p-6 text-sm">Loading…</p>;
  const { job, org, subjects, assignments, photos, counts } = data;
  const assigned = new Set(assignments.map((a) => a.subject_id));
  const shown = visiblePhotos(photos, status, manual, flags);
  const workspace = (photoIndex?: number) =>
    navigate(`/jobs/${job.id}/workspace`, { state: photoIndex === undefined ? { origin: "jobs" } : { origin: "jobs", photoIndex } });
  const countOf = (w: string) => (counts ? ((w === "all" ? counts.total : counts[w as keyof StatusCounts]) ?? 0) : 0);
  const enabledFields = effective ? effective.set.fields.filter((f) => f.enabled).length : 0;

  const remove = async () => {
    setDeleting(true);
    try {
      await jobsApi.remove(job.id);
      showToast("Job deleted", "success");
      setDeleteOpen(false);
      navigate("/browse");
    } catch (e) {
      showToast(failedText("Delete", e), "error");
      setDeleting(false);
    }
  };
  const reloadAfter = (close: () => void) => () => {
    close();
    void load();
  };

  return (
    <div className="h-full overflow-auto p-6">
      <header className="mb-4 flex flex-wrap items-start gap-3">
        <div className="min-w-0 flex-1">
          <Link to="/browse" className="tl-link text-sm">
            ← Browse
          </Link>
          <h1 className="mt-1 text-xl font-semibold" data-testid="screen-title">
            {job.name}
          </h1>
          <p className="tl-muted text-sm">
            <span className="font-mono">{job.external_id}</span>
            {" · "}
            <Link to={`/organizations/${org.id}`} className="tl-link">
              {org.name}
            </Link>
            {job.shoot_date && ` · ${job.shoot_date}`}
            {` · ${job.status}`}
          </p>
        </div>
        <button type="button" className="tl-btn tl-btn-primary" onClick={() => workspace()}>
          Open Workspace →
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setSettingsOpen(true)}>
          Settings
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setEditOpen(true)}>
          Edit Job
        </button>
        <button type="button" className="tl-btn tl-btn-danger" onClick={() => setDeleteOpen(true)}>
          Delete Job
        </button>
      </header>

      <div className="mb-4 flex flex-wrap items-center gap-1 text-sm">
        {STATUS_WORDS.map((w) => (
          <button key={w} type="button" aria-pressed={status === w} className={`tl-btn ${status === w ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => setStatus(w)}>
            <span className="font-semibold">{countOf(w)}</span> {w}
          </button>
        ))}
        <span className="mx-2 h-5 w-px bg-[var(--tl-border)]" />
        {(["approved", "added"] as const).map((k) => (
          <label key={k} className="ml-2 flex items-center gap-1">
            <input type="checkbox" disabled={computing} checked={manual[k]} onChange={(e) => setManual((m) => ({ ...m, [k]: e.target.checked }))} />
            {k === "approved" ? "Manually approved" : "Manually added"}
          </label>
        ))}
        {computing && <span className="tl-muted">computing…</span>}
      </div>

      {shown.length === 0 ? (
        <div className="tl-muted py-10 text-center text-sm">
          <p>No photos in this view.</p>
          <p>{photos.length === 0 ? "Add a folder to the job via the Workspace." : "Try a different filter."}</p>
        </div>
      ) : (
        <div className="grid gap-2" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(160px, 1fr))" }}>
          {shown.map((p, i) => {
            const f = flags?.get(p.id);
            const full = photos.findIndex((x) => x.id === p.id);
            return (
              <button key={p.id} type="button" title={baseName(p.file_path)} className="relative aspect-square overflow-hidden rounded bg-[var(--tl-surface)]" onClick={() => workspace(full >= 0 ? full : i)}>
                <img src={convertFileSrc(p.file_path)} alt="" loading="lazy" className="h-full w-full object-cover" />
                <span className={`absolute bottom-1 left-1 rounded px-1.5 text-xs ${CHIP[p.status] ?? "bg-black/50 text-white"}`}>{p.status}</span>
                {f?.approved && <span className="absolute right-1 top-1 rounded bg-green-600 px-1 text-xs text-white"><CheckIcon /></span>}
                {f?.added && <span className="absolute left-1 top-1 rounded bg-[var(--tl-accent)] px-1 text-xs text-white">+</span>}
              </button>
            );
          })}
        </div>
      )}

      <ModalDialog
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        title={`Settings — ${job.name}`}
        widthClass="max-w-3xl"
        actions={
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setSettingsOpen(false)}>
            Close
          </button>
        }
      >
        <section className="flex flex-col gap-3 text-sm">
          <div className="flex items-center gap-2">
            <h3 className="font-semibold">Assignments</h3>
            <span className="tl-muted" data-testid="assigned-line">{`${assignments.length} of ${counted(subjects.length, "subject")} assigned.`}</span>
            <button type="button" className="tl-btn tl-btn-secondary ml-auto" disabled={subjects.length === 0} onClick={() => setBulkOpen(true)}>
              + Assign by category…
            </button>
            <button type="button" className="tl-btn tl-btn-primary" disabled={subjects.length === 0} onClick={() => setAssignmentDialog({ assignment: null })}>
              + New Assignment
            </button>
          </div>
          {subjects.length === 0 ? (
            <p>
              {`No subjects in ${org.name} yet. `}
              <Link to="/subjects" className="tl-link">
                Add some
              </Link>
              {" before creating assignments."}
            </p>
          ) : assignments.length === 0 ? (
            <p className="tl-muted">{'No assignments yet. Click "+ New Assignment" to map a subject to a Person-Event ID.'}</p>
          ) : (
            <table className="w-full text-left" data-testid="assignments">
              <thead>
                <tr className="border-b border-[color:var(--tl-border)]">
                  <th className="py-1 pr-2">Subject</th>
                  <th className="py-1 pr-2">Person ID</th>
                  <th className="py-1 pr-2">Person-Event ID</th>
                  <th className="py-1">Secondary</th>
                </tr>
              </thead>
              <tbody>
                {assignments.map((a) => (
                  <tr key={a.id} className="cursor-pointer border-b border-[color:var(--tl-border)] hover:bg-[var(--tl-surface-2)]" onClick={() => setAssignmentDialog({ assignment: a })}>
                    <td className="py-1 pr-2">{a.subject_display_name}</td>
                    <td className="py-1 pr-2 font-mono">{a.subject_external_id}</td>
                    <td className="py-1 pr-2 font-mono">{a.stamp_value}</td>
                    <td className="py-1">{a.secondary_code ?? ""}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {effective && (
            <div className="mt-2 flex items-center border-t border-[color:var(--tl-border)] pt-3">
              <h3 className="mr-3 font-semibold">Effective Templates</h3>
              <span>
                {"Currently resolving from: "}
                {effective.source === "job" ? "this job's override" : effective.source === "organization" ? `${org.name}'s override` : "app default"}
              </span>
              <span className="tl-muted ml-auto">{`${counted(enabledFields, "field")} enabled`}</span>
            </div>
          )}
        </section>
      </ModalDialog>

      {assignmentDialog && (
        <AssignmentDialog
          job={job}
          assignment={assignmentDialog.assignment}
          available={subjects.filter((s) => !assigned.has(s.id))}
          onClose={() => setAssignmentDialog(null)}
          onDone={reloadAfter(() => setAssignmentDialog(null))}
        />
      )}
      {bulkOpen && <BulkAssignDialog job={job} assigned={assigned} onClose={() => setBulkOpen(false)} onDone={reloadAfter(() => setBulkOpen(false))} />}
      {editOpen && <EditJobDialog job={job} orgs={data.orgs} onClose={() => setEditOpen(false)} onDone={reloadAfter(() => setEditOpen(false))} />}
      <TemplateEditor kind="job" id={id} onSaved={afterTemplate} />
      <ModalDialog
        open={deleteOpen}
        onClose={() => setDeleteOpen(false)}
        title={`Delete ${job.name}?`}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setDeleteOpen(false)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" disabled={deleting} onClick={remove}>
              Delete job + all data
            </button>
          </>
        }
      >
        <div className="flex flex-col gap-2 text-sm">
          <p>This permanently removes this job and everything attached to it:</p>
          <ul className="list-disc pl-5">
            <li>{`All job assignments (${assignments.length})`}</li>
            <li>{"The photo log (every scanned photo's processing status)"}</li>
            <li>{'All face detections from "Find faces" runs'}</li>
            <li>The per-job template override, if any</li>
          </ul>
          <p>Photos on disk are not touched. Subjects + their enrolled embeddings stay too — only this job&apos;s record is removed.</p>
        </div>
      </ModalDialog>
    </div>
  );
}
