// One person's card: picture, face count and the inline-edited fields.
import { useEffect, useRef, useState } from "react";
import { convertFileSrc } from "../../host/asset";
import { counted } from "../common/text";
import { DRAG_TYPE } from "./Sidebar";
import type { Subject } from "./api";
import { AddFacesButton, type AddFaces } from "./FacesPanel";
import type { FileFilter } from "./headshotApi";

export type InlineKey = "display_name" | "jersey_number" | "position" | "team_or_group";

function InlineField({
  value,
  placeholder,
  label,
  onSave,
  className = "",
  prefix,
}: {
  value: string | null;
  placeholder: string;
  label: string;
  onSave: (text: string) => Promise<boolean>;
  className?: string;
  prefix?: string;
}) {
  const stored = value ?? "";
  const [text, setText] = useState(stored);
  const [ok, setOk] = useState(false);
  const skipBlur = useRef(false);
  // A new stored value replaces the text being edited.
  const [shown, setShown] = useState(stored);
  if (shown !== stored) {
    setShown(stored);
    setText(stored);
  }
  useEffect(() => {
    if (!ok) return;
    const t = setTimeout(() => setOk(false), 750);
    return () => clearTimeout(t);
  }, [ok]);
  const commit = async () => {
    if (text.trim() === stored.trim()) return;
    if (await onSave(text)) setOk(true);
    else setText(stored);
  };
  return (
    <span className={`flex min-w-0 items-center ${className}`}>
      {prefix && <span className="tl-muted">{prefix}</span>}
      <input
        aria-label={label}
        placeholder={placeholder}
        value={text}
        className={`w-full min-w-0 rounded border bg-transparent px-1 ${
          ok ? "border-green-600" : text === "" ? "border-dashed border-[color:var(--tl-border)]" : "border-transparent hover:border-[color:var(--tl-border)]"
        }`}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          if (skipBlur.current) {
            skipBlur.current = false;
            return;
          }
          void commit();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            (e.target as HTMLInputElement).blur();
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            setText(stored);
            skipBlur.current = true;
            (e.target as HTMLInputElement).blur();
          }
        }}
      />
    </span>
  );
}

export function SubjectCard({
  subject,
  faces,
  selected,
  onImageClick,
  onDragStart,
  onSaveField,
  onEdit,
  version,
  addFaces,
  pickFiles,
  onReferences,
}: {
  subject: Subject;
  faces: number;
  selected: boolean;
  onImageClick: (e: React.MouseEvent) => void;
  onDragStart: () => number;
  onSaveField: (key: InlineKey, text: string) => Promise<boolean>;
  onEdit: () => void;
  version: number;
  addFaces: AddFaces;
  pickFiles: (title: string, filters: FileFilter[]) => Promise<string[]>;
  onReferences: () => void;
}) {
  const s = subject;
  return (
    <article
      data-testid="subject-card"
      data-subject-id={s.id}
      aria-selected={selected}
      draggable
      onDragStart={(e) => {
        const n = onDragStart();
        e.dataTransfer.setData(DRAG_TYPE, String(n));
        e.dataTransfer.effectAllowed = "move";
      }}
      className={`flex flex-col overflow-hidden rounded-lg border bg-[var(--tl-surface)] text-sm ${
        selected ? "border-[color:var(--tl-accent)] ring-2 ring-[color:var(--tl-accent)]" : "border-[color:var(--tl-border)]"
      }`}
    >
      <button
        type="button"
        className="relative aspect-square w-full bg-[var(--tl-surface-2)]"
        title="Click to select · Ctrl-click toggles · Shift-click selects a range"
        onClick={onImageClick}
      >
        {s.thumbnail_path ? (
          <img src={`${convertFileSrc(s.thumbnail_path)}?v=${version}`} alt="" className="h-full w-full object-cover" draggable={false} />
        ) : (
          <svg viewBox="0 0 100 100" className="tl-muted h-full w-full p-6" aria-hidden>
            <circle cx="50" cy="36" r="18" fill="currentColor" opacity="0.35" />
            <path d="M16 92c4-22 18-32 34-32s30 10 34 32z" fill="currentColor" opacity="0.35" />
          </svg>
        )}
        <span
          className={`absolute right-1 top-1 rounded px-1.5 text-xs ${faces > 0 ? "bg-[var(--tl-accent)] text-white" : "bg-black/40 text-white"}`}
        >
          {counted(faces, "face")}
        </span>
      </button>
      <div className="flex flex-col gap-1 p-2">
        <div className="flex items-center gap-1">
          <InlineField label="Name" placeholder="Name" value={s.display_name} className="flex-1 font-medium" onSave={(t) => onSaveField("display_name", t)} />
          {s.is_staff && <span className="rounded bg-[var(--tl-surface-2)] px-1 text-xs">staff</span>}
        </div>
        <div className="flex items-center gap-2">
          <span className="tl-muted truncate font-mono text-xs" data-testid="person-id">
            {s.external_id}
          </span>
          <InlineField label="Jersey number" placeholder="" prefix="#" value={s.jersey_number} className="w-16" onSave={(t) => onSaveField("jersey_number", t)} />
        </div>
        <InlineField label="Position" placeholder="Position" value={s.position} onSave={(t) => onSaveField("position", t)} />
        <InlineField label="Team / group" placeholder="Team / group" value={s.team_or_group} onSave={(t) => onSaveField("team_or_group", t)} />
      </div>
      <footer className="mt-auto flex flex-wrap gap-2 border-t border-[color:var(--tl-border)] px-2 py-1">
        <button type="button" className="tl-link text-xs" title="Edit fields and manage this person's faces" onClick={onEdit}>
          Edit
        </button>
        <AddFacesButton subject={s} add={addFaces} pick={pickFiles} />
        {faces > 0 && (
          <button type="button" className="tl-link text-xs" title="View and prune the reference photos used to match this subject" onClick={onReferences}>
            References
          </button>
        )}
      </footer>
    </article>
  );
}
