// The people screen's dialogs: organization, person and moving people.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { ModalDialog } from "../../frame/ModalDialog";
import { uiTrace, traceFailure } from "../../frame/activity";
import { failedText, useToast } from "../../frame/toast";
import { usePromised } from "../../host/useCommand";
import { Field } from "../common/ui";
import { people, trimOrNull } from "../common/text";
import { organizationsApi, type Organization } from "../organizations/api";
import { categoriesApi, subjectsApi, type CategoryWithCount, type SubcategoryWithCount, type Subject, type SubjectFields } from "./api";
import { DiagnoseDialog, FacesPanel } from "./FacesPanel";

export function OrgDialog({
  org,
  onClose,
  onDone,
}: {
  org: Organization | null;
  onClose: () => void;
  onDone: (saved: Organization, created: boolean) => void;
}) {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [name, setName] = useState(org?.name ?? "");
  const [type, setType] = useState(org?.org_type ?? "");
  const [notes, setNotes] = useState(org?.notes ?? "");
  const [busy, setBusy] = useState(false);
  const save = async () => {
    const n = name.trim();
    if (n === "") {
      showToast("Name is required", "error");
      return;
    }
    setBusy(true);
    try {
      if (org) {
        const saved = await organizationsApi.update({ id: org.id, name: n, org_type: trimOrNull(type), notes: trimOrNull(notes), stamp_templates: org.stamp_templates });
        showToast(`${saved.name} saved`, "success");
        onDone(saved, false);
      } else {
        const saved = await organizationsApi.create({ name: n, org_type: trimOrNull(type), notes: trimOrNull(notes) });
        showToast(`${saved.name} created`, "success");
        onDone(saved, true);
      }
    } catch (e) {
      showToast(failedText(org ? "Save" : "Create", e), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={org ? "Organization settings" : "New organization"}
      onEnter={save}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={save}>
            {org ? "Save" : "Create"}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <Field label="Name">
          <input className="tl-input" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <Field label="Type (optional)">
          <input className="tl-input" placeholder="team, school, studio, club…" value={type} onChange={(e) => setType(e.target.value)} />
        </Field>
        <Field label="Notes (optional)">
          <textarea className="tl-input" rows={3} value={notes} onChange={(e) => setNotes(e.target.value)} />
        </Field>
        {org && (
          <button
            type="button"
            className="tl-link self-start text-sm"
            onClick={() => {
              onClose();
              navigate(`/organizations/${org.id}`);
            }}
          >
            Advanced: per-org metadata fields →
          </button>
        )}
      </div>
    </ModalDialog>
  );
}

type SubjectForm = {
  external_id: string;
  display_name: string;
  grade_or_year: string;
  team_or_group: string;
  jersey_number: string;
  position: string;
  reference: string;
  is_staff: boolean;
  notes: string;
  category_id: number | null;
  subcategory_id: number | null;
};

function formOf(s: Subject | null, defaults: { categoryId: number | null; subcategoryId: number | null }): SubjectForm {
  return {
    external_id: s?.external_id ?? "",
    display_name: s?.display_name ?? "",
    grade_or_year: s?.grade_or_year ?? "",
    team_or_group: s?.team_or_group ?? "",
    jersey_number: s?.jersey_number ?? "",
    position: s?.position ?? "",
    reference: s?.reference ?? "",
    is_staff: s?.is_staff ?? false,
    notes: s?.notes ?? "",
    category_id: s ? s.category_id : defaults.categoryId,
    subcategory_id: s ? s.subcategory_id : defaults.subcategoryId,
  };
}

export function SubjectDialog({
  subject,
  organizationId,
  defaults,
  onClose,
  onDone,
  onFacesChanged,
}: {
  subject: Subject | null;
  organizationId: number | null;
  defaults: { categoryId: number | null; subcategoryId: number | null };
  onClose: () => void;
  onDone: () => void;
  onFacesChanged: () => void;
}) {
  const { showToast } = useToast();
  const [diagnosing, setDiagnosing] = useState(false);
  const [f, setF] = useState<SubjectForm>(() => formOf(subject, defaults));
  const [cats, setCats] = useState<CategoryWithCount[]>([]);
  const [subs, setSubs] = useState<SubcategoryWithCount[] | null>(null);
  const [busy, setBusy] = useState(false);
  const orgId = subject?.organization_id ?? organizationId;

  useEffect(() => {
    if (orgId === null) return;
    categoriesApi.list(orgId).then(setCats, (e) => (traceFailure("categories")(e), setCats([])));
  }, [orgId]);
  // No category, no subcategory list.
  if (f.category_id === null && subs !== null) setSubs(null);
  const catId = f.category_id;
  const subsRead = usePromised(catId === null ? null : () => categoriesApi.subList(catId).catch(traceFailure("subcategories", [] as SubcategoryWithCount[])), [catId]);
  // Each list read shows, and a subcategory not in it is cleared.
  const [adopted, setAdopted] = useState(subsRead);
  if (subsRead !== adopted) {
    setAdopted(subsRead);
    if (subsRead) {
      setSubs(subsRead);
      setF((cur) => (cur.subcategory_id !== null && !subsRead.some((s) => s.id === cur.subcategory_id) ? { ...cur, subcategory_id: null } : cur));
    }
  }

  const set = <K extends keyof SubjectForm>(k: K, v: SubjectForm[K]) => setF((cur) => ({ ...cur, [k]: v }));
  const save = async () => {
    const external = f.external_id.trim();
    const name = f.display_name.trim();
    if (external === "") return showToast("Person ID is required", "error");
    if (name === "") return showToast("Name is required", "error");
    if (!subject && orgId === null) return showToast("No organization selected", "error");
    const fields: SubjectFields = {
      external_id: external,
      display_name: name,
      grade_or_year: trimOrNull(f.grade_or_year),
      team_or_group: trimOrNull(f.team_or_group),
      jersey_number: trimOrNull(f.jersey_number),
      position: trimOrNull(f.position),
      reference: trimOrNull(f.reference),
      is_staff: f.is_staff,
      notes: trimOrNull(f.notes),
      category_id: f.category_id,
      subcategory_id: f.subcategory_id,
    };
    setBusy(true);
    try {
      if (subject) {
        await subjectsApi.update({ id: subject.id, ...fields });
        showToast("Subject updated", "success");
      } else {
        await subjectsApi.create({ organization_id: orgId!, ...fields });
        showToast("Subject created", "success");
      }
      onDone();
    } catch (e) {
      uiTrace("error", `subject ${subject ? "update" : "create"} failed: ${String(e)}`);
      showToast(failedText("Save", e), "error");
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!subject) return;
    setBusy(true);
    try {
      await subjectsApi.remove(subject.id);
      showToast("Subject deleted", "success");
      onDone();
    } catch (e) {
      showToast(failedText("Delete", e), "error");
    } finally {
      setBusy(false);
    }
  };
  const text = (k: "external_id" | "display_name" | "grade_or_year" | "team_or_group" | "jersey_number" | "position" | "reference") => (
    <input className="tl-input" value={f[k]} onChange={(e) => set(k, e.target.value)} />
  );
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={subject ? `Edit ${subject.display_name}` : "New Subject"}
      widthClass={subject ? "max-w-6xl" : "max-w-lg"}
      actions={
        <>
          {subject && (
            <button type="button" className="tl-btn tl-btn-danger mr-auto" disabled={busy} onClick={remove}>
              Delete
            </button>
          )}
          {subject && (
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              title="Re-detect this person's enrolled photos and verify each stored reference still matches (healthy scores are 0.95+)"
              onClick={() => setDiagnosing(true)}
            >
              Diagnose
            </button>
          )}
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={save}>
            {subject ? "Save" : "Create"}
          </button>
        </>
      }
    >
      <div className="flex gap-6">
      <div className="grid min-w-0 flex-1 grid-cols-2 gap-3">
        <Field label="Person ID *" hint="Photographer-supplied identifier. Permanent within the organization.">
          {text("external_id")}
        </Field>
        <Field label="Display Name *">{text("display_name")}</Field>
        <Field label="Grade / Year">{text("grade_or_year")}</Field>
        <Field label="Team / Group">{text("team_or_group")}</Field>
        <Field label="Jersey #" hint="Auto-filled by OCR from indexed headshots when visible.">
          {text("jersey_number")}
        </Field>
        <Field label="Position">{text("position")}</Field>
        <Field label="Reference" hint="Separate reference ID, unrelated to jersey number.">
          {text("reference")}
        </Field>
        <label className="flex items-center gap-2 self-center text-sm">
          <input type="checkbox" checked={f.is_staff} onChange={(e) => set("is_staff", e.target.checked)} />
          Staff / coach (not student / athlete)
        </label>
        <Field label="Category">
          <select
            className="tl-input"
            value={f.category_id ?? ""}
            onChange={(e) => set("category_id", e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">{cats.length === 0 ? "No categories yet" : "(uncategorized)"}</option>
            {cats.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Subcategory">
          <select
            className="tl-input"
            disabled={f.category_id === null}
            value={f.subcategory_id ?? ""}
            onChange={(e) => set("subcategory_id", e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">{f.category_id === null ? "Pick a category first" : subs && subs.length === 0 ? "No subcategories" : "(none)"}</option>
            {(subs ?? []).map((s) => (
              <option key={s.id} value={s.id}>
                {s.display_name || s.name}
              </option>
            ))}
          </select>
        </Field>
        <div className="col-span-2">
          <Field label="Notes">
            <textarea className="tl-input w-full" rows={3} value={f.notes} onChange={(e) => set("notes", e.target.value)} />
          </Field>
        </div>
      </div>
      {subject && (
        <div className="min-w-0 flex-1">
          <FacesPanel subject={subject} onFacesChanged={onFacesChanged} />
        </div>
      )}
      </div>
      {subject && diagnosing && <DiagnoseDialog subject={subject} onClose={() => setDiagnosing(false)} />}
    </ModalDialog>
  );
}

export function moveMessage(moved: number, skipped: string[], where: string): { text: string; error: boolean } {
  if (skipped.length > 0) {
    return { text: `Moved ${moved} — skipped ${skipped.length} (same Person ID ${where}): ${skipped.join(", ")}`, error: true };
  }
  return { text: `Moved ${people(moved)}`, error: false };
}

export function MoveDialog({
  ids,
  orgs,
  shownOrgId,
  onClose,
  onDone,
}: {
  ids: number[];
  orgs: Organization[];
  shownOrgId: number | null;
  onClose: () => void;
  onDone: () => void;
}) {
  const { showToast } = useToast();
  const [orgId, setOrgId] = useState<number | null>(shownOrgId);
  const [catId, setCatId] = useState<number | null>(null);
  const [subId, setSubId] = useState<number | null>(null);
  // Each list is kept with the organization or category it was read for; a
  // category list that fails to load shows none.
  const catsOf = usePromised(orgId === null ? null : () => categoriesApi.list(orgId).then((list) => ({ orgId, list }), () => ({ orgId, list: [] as CategoryWithCount[] })), [orgId]);
  const subsOf = usePromised(catId === null ? null : () => categoriesApi.subList(catId).then((list) => ({ catId, list }), traceFailure("subcategories", { catId, list: [] as SubcategoryWithCount[] })), [catId]);
  const cats = catsOf !== undefined && catsOf.orgId === orgId ? catsOf.list : [];
  const subs = subsOf !== undefined && subsOf.catId === catId ? subsOf.list : [];
  const [busy, setBusy] = useState(false);
  const move = async () => {
    if (orgId === null) return showToast("Pick a destination organization", "error");
    setBusy(true);
    try {
      const r = await subjectsApi.moveBulk(ids, orgId, catId, subId);
      const m = moveMessage(r.moved, r.skipped, "already at destination");
      showToast(m.text, m.error ? "error" : "success");
      onDone();
    } catch (e) {
      showToast(failedText("Move", e), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={`Move ${people(ids.length)}`}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={move}>
            Move
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <p className="text-sm">Faces, references, and tags move with each person. Anyone with the same Person ID already at the destination is skipped and reported.</p>
        <Field label="Organization">
          <select
            className="tl-input"
            value={orgId ?? ""}
            onChange={(e) => {
              setOrgId(e.target.value === "" ? null : Number(e.target.value));
              setCatId(null);
              setSubId(null);
            }}
          >
            <option value="">Pick an organization</option>
            {orgs.map((o) => (
              <option key={o.id} value={o.id}>
                {o.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Category">
          <select
            className="tl-input"
            value={catId ?? ""}
            disabled={orgId === null}
            onChange={(e) => {
              setCatId(e.target.value === "" ? null : Number(e.target.value));
              setSubId(null);
            }}
          >
            <option value="">{orgId === null ? "Pick an organization first" : cats.length === 0 ? "No categories" : "(uncategorized)"}</option>
            {cats.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Subcategory">
          <select className="tl-input" value={subId ?? ""} disabled={catId === null} onChange={(e) => setSubId(e.target.value === "" ? null : Number(e.target.value))}>
            <option value="">{catId === null ? "Pick a category first" : subs.length === 0 ? "No subcategories" : "(none)"}</option>
            {subs.map((s) => (
              <option key={s.id} value={s.id}>
                {s.display_name || s.name}
              </option>
            ))}
          </select>
        </Field>
      </div>
    </ModalDialog>
  );
}
