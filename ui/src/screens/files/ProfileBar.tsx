// The profile row of the Rename and ingest dialogs: the list of profiles
// (the active one marked while edited), Save, Save As… with its overwrite
// question, and Manage… to rename or delete profiles. "Default" always stays.
import { useState } from "react";
import { createPortal } from "react-dom";
import { ModalDialog } from "../../frame/ModalDialog";

export type ProfileBarProps = {
  kind: "rename" | "ingest";
  names: string[];
  active: string;
  unsaved: boolean;
  onPick: (name: string) => void;
  onSave: () => Promise<void>;
  onSaveAs: (name: string) => Promise<void>;
  onRename: (from: string, to: string) => Promise<void>;
  onDelete: (name: string) => Promise<void>;
  onError: (e: unknown) => void;
};

// The refusal for renaming `from` to `to`, null when it may go ahead, or
// "cancel" when nothing should happen.
export function renameRefusal(names: readonly string[], from: string, to: string): string | null | "cancel" {
  const name = to.trim();
  if (!name || name === from) return "cancel";
  if (from === "Default") return "Can't rename the Default profile";
  if (names.includes(name)) return `Profile “${name}” already exists`;
  return null;
}

export function ProfileBar(p: ProfileBarProps) {
  const [saveAs, setSaveAs] = useState<string | null>(null);
  const [saveAsNote, setSaveAsNote] = useState("");
  const [overwrite, setOverwrite] = useState(false);
  const [manage, setManage] = useState(false);
  const [renaming, setRenaming] = useState<{ from: string; text: string } | null>(null);
  const [manageNote, setManageNote] = useState("");

  const run = (f: () => Promise<void>) => f().catch(p.onError);

  const submitSaveAs = () => {
    const name = (saveAs ?? "").trim();
    if (!name) return setSaveAsNote("Name is required");
    if (name !== p.active && p.names.includes(name) && !overwrite) {
      setOverwrite(true);
      return setSaveAsNote(`Overwrite “${name}”?`);
    }
    void run(async () => {
      await p.onSaveAs(name);
      setSaveAs(null);
    });
  };

  const commitRename = () => {
    if (!renaming) return;
    const refusal = renameRefusal(p.names, renaming.from, renaming.text);
    if (refusal === "cancel") return setRenaming(null);
    if (refusal) return setManageNote(refusal);
    void run(async () => {
      await p.onRename(renaming.from, renaming.text.trim());
      setRenaming(null);
      setManageNote("");
    });
  };

  return (
    <div className="flex flex-wrap items-center gap-2" data-testid={`${p.kind}-profiles`}>
      <label className="flex items-center gap-1">
        Profile
        <select className="tl-input" aria-label="Profile" value={p.active} onChange={(e) => p.onPick(e.target.value)}>
          {p.names.map((n) => (
            <option key={n} value={n}>
              {n === p.active && p.unsaved ? `${n} •` : n}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="tl-btn tl-btn-secondary" disabled={!p.unsaved} onClick={() => void run(p.onSave)}>
        Save
      </button>
      <button
        type="button"
        className="tl-btn tl-btn-secondary"
        onClick={() => {
          setSaveAs("");
          setSaveAsNote("");
          setOverwrite(false);
        }}
      >
        Save As…
      </button>
      <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setManage(true)}>
        Manage…
      </button>
      {p.unsaved && <span className="tl-muted">Unsaved changes</span>}

      {createPortal(
        <>
      <ModalDialog
        open={saveAs !== null}
        onClose={() => setSaveAs(null)}
        title="Save profile as"
        onEnter={submitSaveAs}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setSaveAs(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" onClick={submitSaveAs}>
              {overwrite ? "Overwrite" : "Save"}
            </button>
          </>
        }
      >
        <label className="flex flex-col gap-1 text-sm">
          Profile name
          <input
            className="tl-input"
            aria-label="Profile name"
            autoFocus
            value={saveAs ?? ""}
            onChange={(e) => {
              setSaveAs(e.target.value);
              setOverwrite(false);
              setSaveAsNote("");
            }}
          />
        </label>
        {saveAsNote && <p className="mt-1 text-sm text-red-600">{saveAsNote}</p>}
      </ModalDialog>

      <ModalDialog
        open={manage}
        onClose={() => setManage(false)}
        title="Manage profiles"
        actions={
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => setManage(false)}>
            Done
          </button>
        }
      >
        <ul className="flex flex-col gap-1 text-sm">
          {p.names.map((n) => (
            <li key={n} className="flex items-center gap-2">
              {renaming?.from === n ? (
                <input
                  className="tl-input flex-1"
                  autoFocus
                  value={renaming.text}
                  onChange={(e) => setRenaming({ from: n, text: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") commitRename();
                    if (e.key === "Escape") {
                      e.stopPropagation();
                      setRenaming(null);
                    }
                  }}
                />
              ) : (
                <span className="flex-1">{n}</span>
              )}
              {n === p.active && <span className="tl-badge">Active</span>}
              <button
                type="button"
                className="tl-btn tl-btn-secondary"
                onClick={() => {
                  if (n === "Default") return setManageNote("Can't rename the Default profile");
                  setRenaming({ from: n, text: n });
                }}
              >
                Rename
              </button>
              <button
                type="button"
                className="tl-btn tl-btn-secondary tl-danger"
                onClick={() => {
                  if (n === "Default") return setManageNote("Can't delete the Default profile");
                  void run(() => p.onDelete(n));
                }}
              >
                Delete
              </button>
            </li>
          ))}
        </ul>
        {manageNote && <p className="mt-1 text-sm text-red-600">{manageNote}</p>}
        <p className="tl-muted mt-2 text-xs">
          {p.kind === "rename"
            ? "To change a profile’s pattern or numbering, pick it in the Profile list, make the change, then press Save. The Default profile can’t be renamed or deleted. Switching profiles drops unsaved edits to the current one."
            : "To change a profile, pick it in the Profile list, make the change, then press Save. The Default profile can’t be renamed or deleted."}
        </p>
      </ModalDialog>
        </>,
        document.body,
      )}
    </div>
  );
}
