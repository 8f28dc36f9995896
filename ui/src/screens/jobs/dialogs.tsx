// The job dialogs: one assignment, assigning a category in bulk, editing a
// job and creating one.
import { useEffect, useState, type ReactNode } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { usePromised } from "../../host/useCommand";
import { Field } from "../common/ui";
import { usePathDialog } from "../common/usePathDialog";
import { counted, nextNumberAfter, paddedId, trimOrNull } from "../common/text";
import type { Organization } from "../organizations/api";
import { categoriesApi, subjectsApi, type CategoryWithCount, type SubcategoryWithCount, type Subject } from "../subjects/api";
import { assignmentsApi, jobsApi, type AssignmentWithSubject, type Job } from "./api";
import { bulkMessage, bulkProblem, bulkRows, jobFormProblem, readPadding, type BulkRow, type JobForm } from "./rules";
import { CloseIcon } from "../../frame/icons";
import { traceFailure } from "../../frame/activity";

const cancelButton = (onClose: () => void) => (
  <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
    Cancel
  </button>
);

export function AssignmentDialog({
  job,
  assignment,
  available,
  onClose,
  onDone,
}: {
  job: Job;
  assignment: AssignmentWithSubject | null;
  available: Subject[];
  onClose: () => void;
  onDone: () => void;
}) {
  const { showToast } = useToast();
  const [subjectId, setSubjectId] = useState<number | null>(assignment?.subject_id ?? null);
  const [eventId, setEventId] = useState(assignment?.stamp_value ?? "");
  const [secondary, setSecondary] = useState(assignment?.secondary_code ?? "");
  const [busy, setBusy] = useState(false);
  const save = async () => {
    if (subjectId === null) return showToast("Select a subject", "error");
    if (eventId.trim() === "") return showToast("Person-Event ID is required", "error");
    setBusy(true);
    try {
      if (assignment) {
        await assignmentsApi.update({ id: assignment.id, stamp_value: eventId.trim(), secondary_code: trimOrNull(secondary) });
        showToast("Assignment updated", "success");
      } else {
        await assignmentsApi.create({ job_id: job.id, subject_id: subjectId, stamp_value: eventId.trim(), secondary_code: trimOrNull(secondary) });
        showToast("Assignment created", "success");
      }
      onDone();
    } catch (e) {
      showToast(failedText("Save", e), "error");
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!assignment) return;
    setBusy(true);
    try {
      await assignmentsApi.remove(assignment.id);
      showToast("Assignment deleted", "success");
      onDone();
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={assignment ? `Edit assignment — ${assignment.subject_display_name}` : "New Assignment"}
      actions={
        <>
          {assignment && (
            <button type="button" className="tl-btn tl-btn-danger mr-auto" disabled={busy} onClick={remove}>
              Delete
            </button>
          )}
          {cancelButton(onClose)}
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={save}>
            {assignment ? "Save" : "Create"}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        {assignment ? (
          <div className="text-sm">
            <span className="font-medium">Subject</span>
            <p>{`${assignment.subject_display_name} (${assignment.subject_external_id})`}</p>
          </div>
        ) : (
          <Field label="Subject *">
            <select className="tl-input" value={subjectId ?? ""} onChange={(e) => setSubjectId(e.target.value === "" ? null : Number(e.target.value))}>
              <option value="">{available.length === 0 ? "All subjects assigned" : "Pick a subject…"}</option>
              {available.map((s) => (
                <option key={s.id} value={s.id}>
                  {`${s.display_name} — ${s.external_id}`}
                </option>
              ))}
            </select>
          </Field>
        )}
        <Field label="Person-Event ID *" hint="Written to EXIF via the {event_id} token.">
          <input className="tl-input" value={eventId} onChange={(e) => setEventId(e.target.value)} />
        </Field>
        <Field label="Secondary Code" hint="Optional — e.g., GotPhoto access code. Available as {secondary_code}.">
          <input className="tl-input" value={secondary} onChange={(e) => setSecondary(e.target.value)} />
        </Field>
      </div>
    </ModalDialog>
  );
}

export function BulkAssignDialog({
  job,
  assigned,
  onClose,
  onDone,
}: {
  job: Job;
  assigned: ReadonlySet<number>;
  onClose: () => void;
  onDone: () => void;
}) {
  const { showToast } = useToast();
  const [step, setStep] = useState<1 | 2>(1);
  const [cats, setCats] = useState<CategoryWithCount[]>([]);
  const [catId, setCatId] = useState<number | null>(null);
  // Subcategories are kept with the category they were read for; a list
  // that fails to load shows none.
  const subsOf = usePromised(catId === null ? null : () => categoriesApi.subList(catId).then((list) => ({ catId, list }), () => ({ catId, list: [] as SubcategoryWithCount[] })), [catId]);
  const subs = subsOf !== undefined && subsOf.catId === catId ? subsOf.list : [];
  const [subId, setSubId] = useState<number | null>(null);
  const [usePersonId, setUsePersonId] = useState(true);
  const [base, setBase] = useState("");
  const [padding, setPadding] = useState(4);
  const [rows, setRows] = useState<BulkRow[]>([]);
  const [loadingRows, setLoadingRows] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    categoriesApi.list(job.organization_id).then(setCats, (e) => showToast(failedText("Categories load", e), "error"));
  }, [job.organization_id, showToast]);
  // The first number continues after the organization's Person IDs with this base.
  const counting = !usePersonId && base.trim() !== "";
  const trimmedBase = base.trim();
  const nextFree =
    usePromised(
      counting
        ? () =>
            subjectsApi.externalIdsWithPrefix(job.organization_id, trimmedBase).then(
              (ids) => nextNumberAfter(trimmedBase, ids),
              traceFailure("subjects with the Person ID prefix", 1),
            )
        : null,
      [counting, trimmedBase, job.organization_id],
    ) ?? 1;
  const first = counting ? nextFree : 1;

  const cat = cats.find((c) => c.id === catId);
  const sub = subs.find((s) => s.id === subId);
  const scope = [cat?.name, sub ? sub.display_name || sub.name : null].filter(Boolean).join(" · ");

  const next = async () => {
    setStep(2);
    setLoadingRows(true);
    setRows([]);
    try {
      const list = subId !== null ? await subjectsApi.listBySubcategory(subId) : await subjectsApi.listByCategory(catId!);
      setRows(bulkRows(list, assigned, { usePersonId, base, first, padding }));
    } catch (e) {
      showToast(failedText("Subjects load", e), "error");
    } finally {
      setLoadingRows(false);
    }
  };
  const assign = async () => {
    const problem = bulkProblem(rows);
    if (problem) return showToast(problem, "error");
    setBusy(true);
    try {
      const r = await assignmentsApi.createBulk(
        job.id,
        rows.map((row) => ({ job_id: job.id, subject_id: row.subjectId, stamp_value: row.eventId.trim(), secondary_code: trimOrNull(row.secondary) })),
      );
      showToast(bulkMessage(r), r.errored > 0 ? "error" : "success");
      onDone();
    } catch (e) {
      showToast(failedText("Bulk assign", e), "error");
    } finally {
      setBusy(false);
    }
  };
  const edit = (i: number, patch: Partial<BulkRow>) => setRows((rs) => rs.map((r, k) => (k === i ? { ...r, ...patch } : r)));

  return (
    <ModalDialog
      open
      onClose={onClose}
      widthClass="max-w-2xl"
      title={step === 1 ? "Assign by category — step 1 of 2" : `Assign by category — step 2 of 2: ${scope}`}
      actions={
        step === 1 ? (
          <>
            {cancelButton(onClose)}
            <button type="button" className="tl-btn tl-btn-primary" disabled={catId === null || (!usePersonId && base.trim() === "")} onClick={next}>
              Next: review subjects
            </button>
          </>
        ) : (
          <>
            <button type="button" className="tl-btn tl-btn-secondary mr-auto" onClick={() => setStep(1)}>
              Back
            </button>
            {cancelButton(onClose)}
            <button type="button" className="tl-btn tl-btn-primary" disabled={rows.length === 0 || busy} onClick={assign}>
              {`Assign ${rows.length}`}
            </button>
          </>
        )
      }
    >
      {step === 1 ? (
        <div className="flex flex-col gap-3 text-sm">
          <p>Pick a category (and optionally subcategory). All non-assigned subjects in that scope will be queued.</p>
          <Field label="Category *">
            <select
              className="tl-input"
              value={catId ?? ""}
              onChange={(e) => {
                setCatId(e.target.value === "" ? null : Number(e.target.value));
                setSubId(null);
              }}
            >
              <option value="">{cats.length === 0 ? "No categories yet" : "Pick a category…"}</option>
              {cats.map((c) => (
                <option key={c.id} value={c.id}>
                  {`${c.name} — ${counted(c.subject_count, "subject")}`}
                </option>
              ))}
            </select>
          </Field>
          {catId !== null && (
            <Field label="Subcategory (optional)">
              <select className="tl-input" value={subId ?? ""} onChange={(e) => setSubId(e.target.value === "" ? null : Number(e.target.value))}>
                <option value="">{subs.length === 0 ? "No subcategories — uses whole category" : "(all subcategories)"}</option>
                {subs.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.display_name || s.name}
                  </option>
                ))}
              </select>
            </Field>
          )}
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={usePersonId} onChange={(e) => setUsePersonId(e.target.checked)} />
            {"Use each subject's Person ID as the Person-Event ID"}
          </label>
          {!usePersonId && (
            <div className="grid grid-cols-[1fr_8rem] gap-3">
              <Field label="Base Person-Event ID" hint={'e.g., "GP26" → GP260001, GP260002, …'}>
                <input className="tl-input" value={base} onChange={(e) => setBase(e.target.value)} />
              </Field>
              <Field label="Padding">
                <input
                  className="tl-input"
                  type="number"
                  min={1}
                  max={10}
                  value={padding}
                  onChange={(e) => setPadding(readPadding(e.target.value, padding))}
                />
              </Field>
              {base.trim() !== "" && (
                <p className="col-span-2" data-testid="first-id">
                  {`First ID will be ${paddedId(base.trim(), first, padding)}`}
                  {first > 1 ? ` (${first - 1} existing IDs with this prefix)` : ""}
                </p>
              )}
            </div>
          )}
        </div>
      ) : loadingRows ? (
        <p className="tl-muted text-sm">Loading subjects…</p>
      ) : rows.length === 0 ? (
        <p className="text-sm">{`No unassigned subjects in ${scope}.`}</p>
      ) : (
        <div className="flex flex-col gap-3 text-sm">
          <p>{`${counted(rows.length, "subject")} ready to assign. Edit Person-Event ID and Secondary Code per row before clicking Assign.`}</p>
          <table className="w-full text-left" data-testid="bulk-rows">
            <thead>
              <tr className="border-b border-[color:var(--tl-border)]">
                <th className="py-1 pr-2">Subject</th>
                <th className="py-1 pr-2">Person-Event ID *</th>
                <th className="py-1 pr-2">Secondary Code</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((r, i) => (
                <tr key={r.subjectId} className="border-b border-[color:var(--tl-border)]">
                  <td className="py-1 pr-2">
                    <div>{r.name}</div>
                    <div className="tl-muted font-mono text-xs">{r.personId}</div>
                  </td>
                  <td className="py-1 pr-2">
                    <input className="tl-input w-full font-mono" aria-label={`Person-Event ID for ${r.name}`} value={r.eventId} onChange={(e) => edit(i, { eventId: e.target.value })} />
                  </td>
                  <td className="py-1 pr-2">
                    <input className="tl-input w-full" placeholder="(optional)" aria-label={`Secondary Code for ${r.name}`} value={r.secondary} onChange={(e) => edit(i, { secondary: e.target.value })} />
                  </td>
                  <td>
                    <button type="button" className="tl-icon-button" title="Skip this subject" onClick={() => setRows((rs) => rs.filter((_, k) => k !== i))}>
                      <CloseIcon />
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="tl-muted text-xs">Person-Event ID writes via the {"{event_id}"} token. Secondary Code writes via {"{secondary_code}"}.</p>
        </div>
      )}
    </ModalDialog>
  );
}

export const JOB_STATUSES = ["draft", "active", "processing", "complete", "archived"];

function JobFields({
  form,
  onChange,
  orgs,
  organizationFixed,
  children,
}: {
  form: JobForm;
  onChange: (patch: Partial<JobForm>) => void;
  orgs: Organization[];
  organizationFixed: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-3">
      <Field label="Job ID *" hint="Photographer-supplied identifier.">
        <input className="tl-input" value={form.externalId} onChange={(e) => onChange({ externalId: e.target.value })} />
      </Field>
      <Field label="Name *">
        <input className="tl-input" value={form.name} onChange={(e) => onChange({ name: e.target.value })} />
      </Field>
      <Field label="Organization *">
        <select
          className="tl-input"
          value={form.organizationId ?? ""}
          disabled={organizationFixed}
          onChange={(e) => onChange({ organizationId: e.target.value === "" ? null : Number(e.target.value) })}
        >
          <option value="">Select organization…</option>
          {orgs.map((o) => (
            <option key={o.id} value={o.id}>
              {o.name}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Event Date">
        <input type="date" className="tl-input" value={form.date} onChange={(e) => onChange({ date: e.target.value })} />
      </Field>
      {children}
      <Field label="Notes">
        <textarea className="tl-input" rows={3} value={form.notes} onChange={(e) => onChange({ notes: e.target.value })} />
      </Field>
    </div>
  );
}

function useJobForm(initial: JobForm) {
  const [form, setForm] = useState(initial);
  return [form, (patch: Partial<JobForm>) => setForm((f) => ({ ...f, ...patch }))] as const;
}

export function EditJobDialog({ job, orgs, onClose, onDone }: { job: Job; orgs: Organization[]; onClose: () => void; onDone: () => void }) {
  const { showToast } = useToast();
  const [form, change] = useJobForm({ externalId: job.external_id, name: job.name, organizationId: job.organization_id, date: job.shoot_date ?? "", notes: job.notes ?? "" });
  const [status, setStatus] = useState(job.status);
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const problem = jobFormProblem(form);
    if (problem) return showToast(problem, "error");
    setBusy(true);
    try {
      await jobsApi.update({
        id: job.id,
        external_id: form.externalId.trim(),
        name: form.name.trim(),
        shoot_date: trimOrNull(form.date),
        status,
        source_folder: job.source_folder,
        notes: trimOrNull(form.notes),
        stamp_templates: job.stamp_templates,
        aws_enabled: job.aws_enabled,
      });
      showToast("Job updated", "success");
      onDone();
    } catch (e) {
      showToast(failedText("Save", e), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={`Edit ${job.name}`}
      actions={
        <>
          {cancelButton(onClose)}
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={save}>
            Save
          </button>
        </>
      }
    >
      {/* A job's organization is fixed once it exists; the update carries none. */}
      <JobFields form={form} onChange={change} orgs={orgs} organizationFixed>
        <Field label="Status">
          <select className="tl-input" value={status} onChange={(e) => setStatus(e.target.value)}>
            {JOB_STATUSES.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </Field>
      </JobFields>
    </ModalDialog>
  );
}

// A new job of an organization (the given one, or one picked here), with the
// folder of its photos when the photographer names one: a job on a folder
// that earlier jobs used takes over their roster and team kit.
export function NewJobDialog({
  orgs,
  organizationId,
  folder: startFolder = "",
  onClose,
  onCreated,
}: {
  orgs: Organization[];
  organizationId: number | null;
  folder?: string;
  onClose: () => void;
  onCreated: (job: Job) => void;
}) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const only = orgs.length === 1 ? orgs[0].id : null;
  const [form, change] = useJobForm({ externalId: "", name: "", organizationId: organizationId ?? only, date: "", notes: "" });
  // The organizations may arrive after the dialog opens: the only one is
  // chosen then, unless the user chose already.
  const chosen = form.organizationId;
  useEffect(() => {
    if (chosen === null && only !== null) change({ organizationId: only });
  }, [chosen, only, change]);
  const [folder, setFolder] = useState(startFolder);
  const [inherit, setInherit] = useState(true);
  const [busy, setBusy] = useState(false);
  const dirty = form.externalId !== "" || form.name !== "" || form.date !== "" || form.notes !== "" || folder !== "";
  const chooseFolder = async () => {
    try {
      const path = await pick({ kind: "open", title: "Pick the folder of the job's photos", directory: true });
      if (path) setFolder(path);
    } catch (e) {
      showToast(failedText("Open dialog", e), "error");
    }
  };
  const create = async () => {
    const problem = jobFormProblem(form);
    if (problem) return showToast(problem, "error");
    setBusy(true);
    try {
      const job = await jobsApi.create(
        {
          external_id: form.externalId.trim(),
          name: form.name.trim(),
          organization_id: form.organizationId!,
          shoot_date: trimOrNull(form.date),
          source_folder: trimOrNull(folder),
          notes: trimOrNull(form.notes),
        },
        inherit,
      );
      showToast("Job created", "success");
      onCreated(job);
    } catch (e) {
      showToast(failedText("Create", e), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      dirty={dirty}
      title="New Job"
      actions={
        <>
          {cancelButton(onClose)}
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy || orgs.length === 0} onClick={() => void create()}>
            Create
          </button>
        </>
      }
    >
      {orgs.length === 0 ? (
        <p className="text-sm">Create an organization first: a job belongs to one.</p>
      ) : (
        <JobFields form={form} onChange={change} orgs={orgs} organizationFixed={organizationId !== null}>
          <Field label="Photo folder" hint="Optional. A job on a folder that an earlier job used always takes over its team kit colours.">
            <div className="flex gap-2">
              <input className="tl-input min-w-0 flex-1 font-mono text-xs" aria-label="Photo folder" value={folder} onChange={(e) => setFolder(e.target.value)} />
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void chooseFolder()}>
                Choose…
              </button>
            </div>
          </Field>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={inherit} disabled={folder.trim() === ""} onChange={(e) => setInherit(e.target.checked)} />
            {"Take over the roster of the latest job on this folder"}
          </label>
        </JobFields>
      )}
      {dialog}
    </ModalDialog>
  );
}
