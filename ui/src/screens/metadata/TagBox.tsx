// The tag box: a code, name or common code typed with completion, its
// suggestions, and Tab, Space, Enter (Shift: without the number; Alt: put the
// text at the cursor instead) and Escape.
import { useMemo, type KeyboardEvent, type RefObject } from "react";
import type { PhotoIptcTag } from "../../host/contract";
import { CheckIcon } from "../../frame/icons";
import type { FolderRoster } from "./captionRoster";
import type { CaptionAction, CaptionState } from "./captionState";
import { candidates, completion, delimitedTarget, shortPosition, spaceTakes, tagQuery, type Candidate } from "./captionTagRules";

export type TagBoxProps = {
  state: CaptionState;
  roster: FolderRoster;
  tags: PhotoIptcTag[];
  dispatch: (a: CaptionAction) => void;
  boxRef: RefObject<HTMLInputElement | null>;
  // Tags (or untags) the candidate; `alt` puts its text at the cursor instead.
  onTake: (c: Candidate, hide: boolean, alt: boolean) => void;
};

export function TagBox({ state, roster, tags, dispatch, boxRef, onTake }: TagBoxProps) {
  const { typed, highlight, hideCompletion, delimiter } = state;
  const view = (patch: Extract<CaptionAction, { type: "viewChanged" }>["patch"]) => dispatch({ type: "viewChanged", patch });
  const query = tagQuery(typed, delimiter);
  const list = useMemo(() => candidates(query, roster.players, roster.codes), [query, roster]);
  const current = list.length ? list[((highlight % list.length) + list.length) % list.length] : undefined;
  const offered = !hideCompletion && query && !typed.includes(delimiter) ? completion(typed, current) : null;

  const take = (c: Candidate | undefined, hide: boolean, alt = false) => {
    if (!c) return;
    view({ typed: "", highlight: 0 });
    onTake(c, hide, alt);
  };

  const onType = (value: string) => {
    view({ hideCompletion: false, highlight: 0 });
    const target = delimitedTarget(value, delimiter, roster.players, roster.codes);
    if (target) return take(target, false);
    view({ typed: value });
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
    if (step) {
      e.preventDefault();
      view({ highlight: list.length ? (((highlight + step) % list.length) + list.length) % list.length : 0 });
    } else if (e.key === "Enter" || (e.key === "Tab" && offered !== null) || (e.key === " " && offered !== null && spaceTakes(typed, roster.players))) {
      if (!query) return;
      e.preventDefault();
      take(current, e.shiftKey, e.key === "Enter" && e.altKey);
    } else if (e.key === "Escape" && (typed || offered)) {
      e.preventDefault();
      e.stopPropagation();
      if (offered && !hideCompletion) view({ hideCompletion: true });
      else view({ typed: "" });
    }
  };

  const tagged = (c: Candidate) => (c.kind === "player" ? tags.some((t) => t.tag_kind === "csv_roster" && (t.roster_code ?? "").toLowerCase() === c.player.code.toLowerCase()) : tags.some((t) => t.tag_kind === "common_code" && t.roster_code === c.code.code));
  const hidesNumber = (c: Candidate) => c.kind === "player" && tags.some((t) => t.tag_kind === "csv_roster" && t.roster_id === roster.rosterId && (t.roster_code ?? "").toLowerCase() === c.player.code.toLowerCase() && t.hide_number);

  return (
    <>
      <div className="relative">
        <input
          ref={boxRef}
          aria-label="Tag box"
          className="w-full rounded bg-white/10 px-2 py-1"
          placeholder="Type a code, name or common code — Tab, ↑↓ or Enter (Ctrl+K)"
          value={typed}
          onChange={(e) => onType(e.target.value)}
          onKeyDown={onKey}
        />
        {offered && (
          <span className="pointer-events-none absolute left-2 top-1 whitespace-pre text-white/40" aria-hidden>
            <span className="invisible">{typed}</span>
            {offered}
          </span>
        )}
      </div>
      {query && (
        <ul role="listbox" aria-label="Tag suggestions">
          {list.length === 0 && <li className="opacity-70">Nothing matches “{query}”.</li>}
          {list.map((c, i) => {
            const code = c.kind === "player" ? c.player.code : c.code.code;
            return (
              <li
                key={`${c.kind}:${code}`}
                role="option"
                aria-selected={c === current}
                className={`flex cursor-pointer gap-2 px-1 ${c === current ? "bg-white/20" : ""}`}
                onMouseDown={(e) => {
                  e.preventDefault();
                  view({ highlight: i });
                  take(c, false);
                }}
              >
                <span className="font-mono">{code}</span>
                {c.kind === "player" && c.player.number && <span className={`font-mono opacity-70 ${hidesNumber(c) ? "line-through" : ""}`}>#{c.player.number}</span>}
                <span>{c.kind === "player" ? c.player.name : c.code.phrase}</span>
                {c.kind === "player" ? (
                  <>
                    <span className="opacity-70">{shortPosition(c.player.position)}</span>
                    {c.player.team && <span className="opacity-70">{c.player.team}</span>}
                    {/* A switch, not a fact about the row: shown on the row at hand, or once it hides the number. */}
                    {(c === current || hidesNumber(c)) && (
                    <button
                      type="button"
                      aria-pressed={hidesNumber(c)}
                      aria-label="Tag without the jersey number"
                      className={`ml-auto rounded border border-white/30 px-1 text-xs ${hidesNumber(c) ? "bg-white/30" : "bg-white/10"}`}
                      title={hidesNumber(c) ? "Tagged without the jersey number — pick the row itself to show it again" : "Tag without the jersey number — for a frame that doesn't show it (Shift+Enter)"}
                      onMouseDown={(e) => {
                        e.preventDefault();
                        e.stopPropagation();
                        view({ highlight: i });
                        take(c, true);
                      }}
                    >
                      no #
                    </button>
                    )}
                  </>
                ) : (
                  <span className="opacity-70">Common</span>
                )}
                {tagged(c) && (
                  <span aria-label="tagged">
                    <CheckIcon />
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </>
  );
}
