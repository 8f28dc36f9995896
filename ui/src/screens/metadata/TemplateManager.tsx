// The named templates' manager: rename one in place, delete the ticked ones.
// The screen stores the result; a refusal shows here and changes nothing.
import { useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { deleteTemplates, isLocked, renameTemplate, type Templates } from "./templateRules";

type Props = {
  templates: Templates;
  active: string;
  onClose: () => void;
  onRename: (from: string, to: string, templates: Templates) => Promise<boolean>;
  onDelete: (names: string[], templates: Templates, toast: string) => Promise<boolean>;
};

export function TemplateManager({ templates, active, onClose, onRename, onDelete }: Props) {
  const { showToast } = useToast();
  const [editing, setEditing] = useState<{ from: string; to: string } | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);

  const startRename = (name: string) => {
    const out = renameTemplate(templates, name, name);
    // Only the refusals that do not depend on the new name stop the field opening.
    if ("error" in out) showToast(out.error, "error");
    else setEditing({ from: name, to: name });
  };

  const commitRename = async () => {
    if (!editing) return;
    const out = renameTemplate(templates, editing.from, editing.to);
    if ("error" in out) {
      showToast(out.error, "error");
      return;
    }
    if ("unchanged" in out) {
      setEditing(null);
      return;
    }
    if (await onRename(editing.from, out.name, out.templates)) setEditing(null);
  };

  const remove = async () => {
    const out = deleteTemplates(templates, ticked);
    if ("error" in out) {
      showToast(out.error, "error");
      return;
    }
    if (await onDelete(ticked, out.templates, out.toast)) setTicked([]);
  };

  return (
    <ModalDialog
      open
      onClose={onClose}
      title="Manage templates"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary tl-danger" disabled={ticked.length === 0} onClick={() => void remove()}>
            Delete
          </button>
          <button type="button" className="tl-btn tl-btn-primary" onClick={onClose}>
            Done
          </button>
        </>
      }
    >
      <ul className="flex flex-col gap-1 text-sm" data-testid="template-manager">
        {Object.keys(templates).map((name) => (
          <li key={name} className="flex items-center gap-2">
            <input
              type="checkbox"
              aria-label={`Select ${name}`}
              checked={ticked.includes(name)}
              onChange={(e) => setTicked((t) => (e.target.checked ? [...t, name] : t.filter((n) => n !== name)))}
            />
            {editing?.from === name ? (
              <input
                aria-label={`New name for ${name}`}
                className="tl-input flex-1"
                autoFocus
                value={editing.to}
                onChange={(e) => setEditing({ from: name, to: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void commitRename();
                  if (e.key === "Escape") {
                    e.stopPropagation();
                    setEditing(null);
                  }
                }}
              />
            ) : (
              <span className="flex-1">
                {name}
                {name === active && <span className="tl-muted"> · in use</span>}
                {templates[name]?.team && (
                  <span className="tl-badge ml-2" data-testid="team-badge" title={isLocked(templates[name]) ? "Shared by your team and locked — read-only here" : `Shared with your team (v${templates[name].team?.version})`}>
                    {isLocked(templates[name]) ? "Team · locked" : "Team"}
                  </span>
                )}
              </span>
            )}
            {editing?.from === name ? (
              <button type="button" className="tl-link text-xs" onClick={() => void commitRename()}>
                OK
              </button>
            ) : (
              <button type="button" className="tl-link text-xs disabled:opacity-50" disabled={isLocked(templates[name])} title={isLocked(templates[name]) ? "Locked by your team" : undefined} onClick={() => startRename(name)}>
                Rename
              </button>
            )}
          </li>
        ))}
      </ul>
    </ModalDialog>
  );
}
