// One organization: its details form, a preview of its people and jobs, and
// its deletion.
import { useCallback, useEffect, useState } from "react";
import { Link, useNavigate, useParams } from "react-router-dom";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { Card, Field } from "../common/ui";
import { counted, errorText, trimOrNull } from "../common/text";
import { jobsApi, type Job } from "../jobs/api";
import { NewJobDialog } from "../jobs/dialogs";
import { subjectsApi, type Subject } from "../subjects/api";
import { organizationsApi, type Organization } from "./api";
import { TemplateEditor } from "../metadata/TemplateEditor";

const PREVIEW = 8;

export default function OrganizationPage() {
  const { id: raw } = useParams();
  const id = Number(raw);
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [org, setOrg] = useState<Organization | null>(null);
  const [subjects, setSubjects] = useState<Subject[]>([]);
  const [jobs, setJobs] = useState<Job[]>([]);
  const [name, setName] = useState("");
  const [type, setType] = useState("");
  const [notes, setNotes] = useState("");
  const [confirm, setConfirm] = useState(false);
  const [newJob, setNewJob] = useState(false);
  const [busy, setBusy] = useState(false);

  // The request starts at once; state changes only when it answers.
  const load = useCallback(
    () =>
      Promise.all([organizationsApi.get(id), subjectsApi.listByOrg(id), jobsApi.listByOrg(id)]).then(
        ([o, s, j]) => {
          if (!o) {
            showToast("Organization not found", "error");
            navigate("/subjects");
            return;
          }
          setOrg(o);
          setSubjects(s);
          setJobs(j);
          setName(o.name);
          setType(o.org_type ?? "");
          setNotes(o.notes ?? "");
        },
        (e) => showToast(`Failed to load: ${errorText(e)}`, "error"),
      ),
    [id, navigate, showToast],
  );
  useEffect(() => {
    void load();
  }, [load]);

  if (!org) return <p className="tl-muted p-6 text-sm">Loading…</p>;

  const save = async () => {
    const n = name.trim();
    if (n === "") return showToast("Name is required", "error");
    setBusy(true);
    try {
      await organizationsApi.update({ id: org.id, name: n, org_type: trimOrNull(type), notes: trimOrNull(notes), stamp_templates: org.stamp_templates });
      showToast("Saved", "success");
      await load();
    } catch (e) {
      showToast(failedText("Save", e), "error");
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    setBusy(true);
    try {
      await organizationsApi.remove(org.id);
      showToast("Organization deleted", "success");
      setConfirm(false);
      navigate("/subjects");
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="h-full overflow-auto p-6">
      <div className="mx-auto flex max-w-5xl flex-col gap-4">
        <div>
          <Link to="/subjects" className="tl-link text-sm">
            ← People
          </Link>
          <h1 className="mt-2 text-xl font-semibold" data-testid="screen-title">
            {org.name}
          </h1>
          <p className="tl-muted text-sm" data-testid="org-counts">{`${counted(subjects.length, "subject")} · ${counted(jobs.length, "job")}`}</p>
        </div>
        <Card title="Details">
          <div className="grid grid-cols-2 gap-3">
            <Field label="Name">
              <input className="tl-input" value={name} onChange={(e) => setName(e.target.value)} />
            </Field>
            <Field label="Type">
              <input className="tl-input" value={type} onChange={(e) => setType(e.target.value)} />
            </Field>
            <div className="col-span-2">
              <Field label="Notes">
                <textarea className="tl-input w-full" rows={3} value={notes} onChange={(e) => setNotes(e.target.value)} />
              </Field>
            </div>
          </div>
          <div className="mt-3 flex justify-end gap-2">
            <button type="button" className="tl-btn tl-btn-danger mr-auto" onClick={() => setConfirm(true)}>
              Delete
            </button>
            <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={save}>
              Save details
            </button>
          </div>
        </Card>
        <div className="grid grid-cols-2 gap-4">
          <Card
            title="Vorlink People"
            right={
              <Link to="/subjects" className="tl-link text-sm">
                Manage →
              </Link>
            }
          >
            {subjects.length === 0 ? (
              <p className="tl-muted text-sm">No people yet.</p>
            ) : (
              <ul className="flex flex-col gap-1 text-sm">
                {subjects.slice(0, PREVIEW).map((s) => (
                  <li key={s.id} className="flex justify-between gap-2">
                    <span className="truncate">{s.display_name}</span>
                    <span className="tl-muted font-mono text-xs">{s.external_id}</span>
                  </li>
                ))}
                {subjects.length > PREVIEW && <li className="tl-muted">{`+ ${subjects.length - PREVIEW} more`}</li>}
              </ul>
            )}
          </Card>
          <Card
            title="Jobs"
            right={
              <span className="flex items-center gap-3">
                <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setNewJob(true)}>
                  New job
                </button>
                <Link to="/browse" className="tl-link text-sm">
                  Browse →
                </Link>
              </span>
            }
          >
            {jobs.length === 0 ? (
              <p className="tl-muted text-sm">No jobs yet.</p>
            ) : (
              <ul className="flex flex-col gap-1 text-sm">
                {jobs.slice(0, PREVIEW).map((j) => (
                  <li key={j.id}>
                    <Link to={`/jobs/${j.id}`} className="flex justify-between gap-2 hover:underline">
                      <span className="truncate">{j.name}</span>
                      <span className="tl-muted font-mono text-xs">{j.external_id}</span>
                    </Link>
                  </li>
                ))}
                {jobs.length > PREVIEW && <li className="tl-muted">{`+ ${jobs.length - PREVIEW} more`}</li>}
              </ul>
            )}
          </Card>
        </div>
      </div>
      <TemplateEditor kind="organization" id={id} onSaved={() => void load()} />
      {newJob && <NewJobDialog orgs={[org]} organizationId={org.id} onClose={() => setNewJob(false)} onCreated={(job) => navigate(`/jobs/${job.id}`)} />}
      <ModalDialog
        open={confirm}
        onClose={() => setConfirm(false)}
        title={`Delete ${org.name}?`}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setConfirm(false)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" disabled={busy} onClick={remove}>
              Delete
            </button>
          </>
        }
      >
        <p className="text-sm">This will also delete all subjects and jobs under this organization (cascade delete). Photos on disk are not touched.</p>
      </ModalDialog>
    </div>
  );
}
