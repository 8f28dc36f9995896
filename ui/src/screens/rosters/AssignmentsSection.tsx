// The "Code assignments" section: which code sets each template subscribes to.
import { useEffect, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { failedText, useToast } from "../../frame/toast";
import { toggled } from "./ImportWizard";
import { plural } from "./labels";
import type { CodeSet, RosterTemplate } from "../../host/contract";

const sameSet = (a: ReadonlySet<number>, b: ReadonlySet<number>) => a.size === b.size && [...a].every((x) => b.has(x));

export default function AssignmentsSection() {
  const { showToast } = useToast();
  const [templates, setTemplates] = useState<RosterTemplate[] | null>(null);
  const [sets, setSets] = useState<CodeSet[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [loaded, setLoaded] = useState<Set<number>>(new Set());
  const [working, setWorking] = useState<Set<number>>(new Set());
  const [filter, setFilter] = useState("");

  useEffect(() => {
    Promise.all([callCommand("roster_templates_list"), callCommand("code_sets_list")]).then(
      ([t, s]) => {
        setTemplates(t);
        setSets(s);
        setSelected(t[0]?.id ?? null);
      },
      (e) => {
        setTemplates([]);
        showToast(failedText("Load", e), "error");
      },
    );
  }, [showToast]);

  const read = usePromised(
    selected === null
      ? null
      : (stillAsked) =>
          callCommand("code_set_assignments_for_template", { templateId: selected }).catch((e: unknown) => {
            if (stillAsked()) showToast(failedText("Assignments load", e), "error");
            return [] as number[];
          }),
    [selected, showToast],
  );
  // Each answer read becomes both the saved and the edited choice.
  const [adopted, setAdopted] = useState(read);
  if (read !== adopted) {
    setAdopted(read);
    if (read) {
      setLoaded(new Set(read));
      setWorking(new Set(read));
    }
  }

  const save = async () => {
    if (selected === null) return;
    const ids = [...working].sort((a, b) => a - b);
    try {
      await callCommand("code_set_assignments_replace_for_template", { templateId: selected, setIds: ids });
      setLoaded(new Set(ids));
      showToast(`Saved ${ids.length} code set${plural(ids.length)}`, "success");
    } catch (e) {
      showToast(failedText("Save", e), "error");
    }
  };

  if (templates === null) return <p>Loading…</p>;
  if (templates.length === 0)
    return (
      <div>
        <p>No templates yet.</p>
        <p className="tl-muted">Create a template first in the Templates tab.</p>
      </div>
    );
  const f = filter.trim().toLowerCase();
  const shown = sets.filter((s) => !f || s.name.toLowerCase().includes(f) || (s.description ?? "").toLowerCase().includes(f));
  const unsaved = !sameSet(loaded, working);
  return (
    <div className="flex gap-4">
      <ul className="w-60 shrink-0 rounded border">
        {templates.map((t) => (
          <li key={t.id}>
            <button
              type="button"
              className={`w-full px-3 py-2 text-left ${selected === t.id ? "tl-rail-selected" : ""}`}
              onClick={() => setSelected(t.id)}
            >
              {t.name}
            </button>
          </li>
        ))}
      </ul>
      <div className="min-w-0 flex-1 space-y-2">
        {sets.length === 0 ? (
          <div>
            <p>No code sets yet.</p>
            <p className="tl-muted">Create one in the Custom codes tab first.</p>
          </div>
        ) : (
          <>
            <div className="flex items-center gap-2">
              <input className="tl-input" aria-label="Filter code sets" value={filter} onChange={(e) => setFilter(e.target.value)} />
              {unsaved && <span className="text-xs">• unsaved</span>}
              <button type="button" className="tl-btn tl-btn-secondary" disabled={!unsaved} onClick={() => setWorking(new Set(loaded))}>
                Cancel
              </button>
              <button type="button" className="tl-btn tl-btn-primary" disabled={!unsaved} onClick={() => void save()}>
                Save
              </button>
            </div>
            <ul>
              {shown.map((s) => (
                <li key={s.id}>
                  <label className="flex items-center gap-2">
                    <input type="checkbox" checked={working.has(s.id)} onChange={() => setWorking((w) => toggled(w, s.id))} />
                    {s.name}
                    <span className="tl-muted text-xs">{s.description ?? ""}</span>
                  </label>
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </div>
  );
}
