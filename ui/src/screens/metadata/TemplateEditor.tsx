// The Vorlink metadata section of the organization and job pages and of the
// settings screen: the field templates in force for the scope, a private copy
// to edit, a preview for sample people, validation and save, or a return to
// inheriting. The application default inherits from nothing: it is always
// edited in place.
import { useCallback, useMemo, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { useToast } from "../../frame/toast";
import { errorText } from "../common/text";
import { SAMPLES, previewTemplate } from "./templatePreview";
import { HIDDEN_TOKENS, TOKEN_CATALOG, TOKEN_CATEGORY_TITLES } from "./tokenCatalog";
import { useBrantleLabels } from "./brantleChoice";
import { labelBrantleTokens } from "./brantleRules";
import type { EffectiveTemplateSet, TemplateSet, ValidationIssue } from "../../host/contract";

export type TemplateScope = { kind: "organization"; id: number } | { kind: "job"; id: number } | { kind: "app" };

const TARGETS: [string, string, string][] = [
  ["UserComment", "EXIF UserComment", "Single value. Default field for barcode workflows (GotPhoto)."],
  ["Keywords", "IPTC Keywords", "Multi-value. Comma-separated. Searchable in most editors."],
  ["Caption-Abstract", "IPTC Caption-Abstract", "Single value, long-form caption."],
  ["PersonInImage", "XMP PersonInImage", "Multi-value. One entry per subject in the photo."],
];
const LABELS: Record<string, string> = { shoot_date: "Event Date", shoot_date_iso: "Event Date (ISO)" };
const label = (target: string) => TARGETS.find((t) => t[0] === target)?.[1] ?? target;
const copy = (s: TemplateSet): TemplateSet => ({ ...s, fields: s.fields.map((f) => ({ ...f })) });

function load(scope: TemplateScope): Promise<[EffectiveTemplateSet, TemplateSet | null]> {
  switch (scope.kind) {
    case "app":
      return callCommand("templates_app_default").then((set) => [{ source: "app_default", set }, set]);
    case "organization":
      return Promise.all([callCommand("templates_effective_for_org", { organizationId: scope.id }), callCommand("templates_get_org", { organizationId: scope.id })]);
    case "job":
      return Promise.all([callCommand("templates_effective_for_job", { jobId: scope.id }), callCommand("templates_get_job", { jobId: scope.id })]);
  }
}

// Only the organization and job levels can be dropped (payload null).
function store(scope: TemplateScope, payload: TemplateSet | null) {
  switch (scope.kind) {
    case "app":
      return callCommand("templates_set_app_default", { payload: payload! });
    case "organization":
      return callCommand("templates_set_org", { organizationId: scope.id, payload });
    case "job":
      return callCommand("templates_set_job", { jobId: scope.id, payload });
  }
}

// Lists the interface's own catalog; the {brantle_*} buttons carry the
// labels of the default camera-serial set, the one photos get unless their
// folder is bound to another.
function TokenList() {
  const [copied, setCopied] = useState<string | null>(null);
  const brantleLabels = useBrantleLabels();
  const tokens = useMemo(() => labelBrantleTokens(TOKEN_CATALOG, brantleLabels), [brantleLabels]);
  const click = (name: string) => {
    const show = (ms: number) => {
      setCopied(name);
      setTimeout(() => setCopied((c) => (c === name ? null : c)), ms);
    };
    void callCommand("clipboard_write_text", { text: `{${name}}` }).then(
      () => show(1200),
      // a failed copy shows for a shorter time
      () => show(800),
    );
  };
  return (
    <aside className="w-full shrink-0 lg:w-[280px]" aria-label="Template tokens">
      <h3 className="font-semibold">Tokens ({tokens.length})</h3>
      <p className="tl-muted text-xs">Click to copy. Paste anywhere in a template.</p>
      {TOKEN_CATEGORY_TITLES.map(([cat, title]) => {
        const list = tokens.filter((t) => t.category === cat && !HIDDEN_TOKENS.has(t.name));
        if (!list.length) return null;
        return (
          <section key={cat} className="mt-2">
            <h4 className="text-xs font-semibold">{title}</h4>
            {list.map((t) => (
              <button key={t.name} type="button" className="group block w-full truncate text-left text-xs" onClick={() => click(t.name)}>
                <code>{`{${t.name}}`}</code> {copied === t.name ? <span className="tl-muted">copied</span> : <span className="tl-muted invisible group-hover:visible">copy</span>}
                <div className="tl-muted truncate">
                  {LABELS[t.name] ?? t.label} — <i>{t.example}</i>
                </div>
              </button>
            ))}
          </section>
        );
      })}
    </aside>
  );
}

// Which level the job's templates come from, and how many fields they write.
function EffectiveSummary({ jobId, effective }: { jobId: number; effective: EffectiveTemplateSet }) {
  const orgName =
    usePromised(
      effective.source !== "organization"
        ? null
        : async () => {
            const job = await callCommand("jobs_get", { id: jobId });
            if (!job?.organization_id) return null;
            const org = await callCommand("organizations_get", { id: job.organization_id });
            return org?.name || null;
          },
      [jobId, effective.source],
    ) ?? null;
  const n = effective.set.fields.filter((f) => f.enabled).length;
  const from = effective.source === "job" ? "this job's override" : effective.source === "organization" ? `${orgName ?? "the organization"}'s override` : "app default";
  return (
    <div className="flex items-center justify-between rounded border border-[color:var(--tl-border)] p-3 text-sm" data-testid="effective-templates">
      <div>
        <h2 className="font-semibold">Effective Templates</h2>
        Currently resolving from: <strong>{from}</strong>
      </div>
      <span className="tl-muted">
        {n} field{n === 1 ? "" : "s"} enabled
      </span>
    </div>
  );
}

export function TemplateEditor({ kind, id = 0, onSaved }: { kind: TemplateScope["kind"]; id?: number; onSaved?: () => void }) {
  const scope = useMemo<TemplateScope>(() => (kind === "app" ? { kind } : { kind, id }), [kind, id]);
  const inherits = scope.kind !== "app";
  const { showToast } = useToast();
  const [effective, setEffective] = useState<EffectiveTemplateSet | null>(null);
  const [working, setWorking] = useState<TemplateSet | null>(null);
  const [override, setOverride] = useState(false);
  const [editable, setEditable] = useState(false);
  const [issues, setIssues] = useState<ValidationIssue[]>([]);
  const [busy, setBusy] = useState(false);
  const [generation, setGeneration] = useState(0);

  // Each read replaces the working copy: the scope's own set, or a copy of what it inherits.
  usePromised(
    (stillAsked) =>
      load(scope).then(
        ([eff, own]) => {
          if (!stillAsked()) return;
          setEffective(eff);
          setOverride(own !== null);
          setEditable(own !== null);
          setWorking(own ?? copy(eff.set));
        },
        (e: unknown) => stillAsked() && showToast(`Failed to load templates: ${errorText(e)}`, "error"),
      ),
    [scope, generation, showToast],
  );

  const reload = useCallback(() => {
    onSaved?.();
    setGeneration((g) => g + 1);
  }, [onSaved]);

  if (!working) return <p className="tl-muted text-sm">Loading templates…</p>;

  const setField = (target: string, patch: { enabled?: boolean; template?: string }) =>
    setWorking((w) => {
      if (!w) return w;
      const i = w.fields.findIndex((f) => f.target === target);
      return { ...w, fields: w.fields.map((f, j) => (j === i ? { ...f, ...patch } : f)) };
    });

  const save = async () => {
    setBusy(true);
    setIssues([]);
    try {
      const report = await callCommand("templates_validate", { payload: working });
      if (!report.ok) {
        setIssues(report.issues);
        showToast(`${report.issues.length} validation issue(s)`, "error");
        return;
      }
      await store(scope, working);
      showToast("Templates saved", "success");
      reload();
    } catch (e) {
      showToast(`Save failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const reset = async () => {
    setBusy(true);
    try {
      await store(scope, null);
      showToast("Override cleared — inheriting again", "success");
      reload();
    } catch (e) {
      showToast(`Reset failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const enabled = working.fields.filter((f) => f.enabled);
  return (
    <section className="flex flex-col gap-4 lg:flex-row" data-testid="template-editor">
      <div className="flex min-w-0 flex-1 flex-col gap-3">
        {scope.kind === "job" && effective && <EffectiveSummary jobId={scope.id} effective={effective} />}
        <h2 className="text-lg font-semibold">
          Vorlink Metadata
          {inherits && !override && <span className="tl-muted ml-2 rounded border px-1 text-xs font-normal">Inheriting from {scope.kind === "organization" ? "app default" : "org / app default"}</span>}
        </h2>
        {!editable && (
          <div className="rounded border border-[color:var(--tl-border)] p-3 text-sm">
            Currently using the inherited template set.{" "}
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              onClick={() => {
                if (effective) setWorking(copy(effective.set));
                setEditable(true);
                setOverride(true);
              }}
            >
              Customize for this {scope.kind === "organization" ? "org" : "job"}
            </button>
          </div>
        )}
        <div className={editable ? "" : "pointer-events-none opacity-50"}>
          {TARGETS.map(([target, title, help]) => {
            const f = working.fields.find((x) => x.target === target);
            if (!f) return null;
            return (
              <div key={target} className="mb-2 rounded border border-[color:var(--tl-border)] p-2 text-sm">
                <label className="flex items-center gap-2 font-medium">
                  <input type="checkbox" checked={f.enabled} onChange={(e) => setField(target, { enabled: e.target.checked })} />
                  {title}
                </label>
                <p className="tl-muted text-xs">{help}</p>
                <input aria-label={`${title} template`} className="tl-input w-full font-mono" placeholder="{token_name}" disabled={!f.enabled} value={f.template} onChange={(e) => setField(target, { template: e.target.value })} />
                {issues
                  .filter((i) => i.field_target === target)
                  .map((i, k) => (
                    <p key={k} className="text-xs text-red-600">
                      {i.detail}
                    </p>
                  ))}
              </div>
            );
          })}
        </div>
        <div>
          <h3 className="font-semibold">Preview</h3>
          {enabled.length === 0 ? (
            <p className="tl-muted text-sm">No fields enabled. Nothing will be written during processing.</p>
          ) : (
            enabled.map((f) => (
              <div key={f.target} className="mb-2 rounded border border-[color:var(--tl-border)] p-2 text-sm">
                <div className="font-medium">
                  {label(f.target)} <code>{f.template || <i>(empty)</i>}</code>
                </div>
                <table className="w-full text-xs">
                  <thead>
                    <tr>
                      <th className="text-left">Subject</th>
                      <th className="text-left">Resolves to</th>
                    </tr>
                  </thead>
                  <tbody>
                    {SAMPLES.map((s) => {
                      const r = previewTemplate(f.template, s);
                      return (
                        <tr key={s.person_id}>
                          <td>{s.person_name}</td>
                          <td>
                            {r.output || <i>(empty)</i>}
                            {r.unknown.length > 0 && <div className="text-red-600">unknown: {r.unknown.map((t) => `{${t}}`).join(", ")}</div>}
                            {r.empty.length > 0 && <div className="text-amber-600">empty: {r.empty.map((t) => `{${t}}`).join(", ")}</div>}
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              </div>
            ))
          )}
        </div>
        <div className="flex justify-end gap-2">
          {inherits && override && (
            <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} onClick={() => void reset()}>
              Reset to default
            </button>
          )}
          <button type="button" className="tl-btn tl-btn-primary" disabled={!editable || busy} onClick={() => void save()}>
            {busy ? "Saving…" : "Save templates"}
          </button>
        </div>
      </div>
      <TokenList />
    </section>
  );
}
