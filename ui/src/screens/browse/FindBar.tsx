// The find bar of a folder: narrows the grid to the photos whose file name
// holds the text. With no match the grid stays as it is and the bar says so.
import { useEffect, useRef } from "react";
import { CloseIcon, SearchIcon } from "../../frame/icons";
import type { ScannedFile } from "../../host/contract";

// Null when the bar does not narrow the grid (closed, empty or no match).
export function findMatchesOf(files: readonly ScannedFile[], text: string | null): ReadonlySet<string> | null {
  const needle = (text ?? "").trim().toLocaleLowerCase();
  if (needle === "") return null;
  const hits = new Set(files.filter((f) => f.file_name.toLocaleLowerCase().includes(needle)).map((f) => f.file_path));
  return hits.size > 0 ? hits : null;
}

export function FindBar({ text, matches, total, onChange, onClose }: { text: string; matches: number; total: number; onChange: (t: string) => void; onClose: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const blank = text.trim() === "";
  return (
    <div className="flex items-center gap-2 border-b border-black/10 px-2 py-1 text-sm" role="search" data-testid="find-bar">
      <SearchIcon />
      <input
        ref={input}
        className="tl-input w-64"
        aria-label="Find in this folder"
        placeholder="File name contains…"
        value={text}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      <span className="tl-muted" data-testid="find-count">
        {blank ? `${total} photo${total === 1 ? "" : "s"}` : matches === 0 ? "No matches" : `${matches} of ${total} match`}
      </span>
      <button type="button" className="ml-auto" aria-label="Close find" title="Close find (Esc)" onClick={onClose}>
        <CloseIcon />
      </button>
    </div>
  );
}
