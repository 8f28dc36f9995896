// The caption panel's tagging in the photo window: the badge strip in caption
// order, the tag box with completion, the roster, code and Vorlink cards, and
// the folder template's fields composed from the tags. Every tag change goes
// to the photo's tag ledger at once; the fields reach the file on Save.
import { useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { onBus, raise } from "../../frame/bus";
import { TAG_BOX_FIELD, type WindowPanelProps } from "../browse/slots";
import { useStore } from "../common/useStore";
import { folderOf } from "./folderSets";
import { BadgeStrip } from "./BadgeStrip";
import { CodeCards, NewCodeDialog, RosterCards, VorlinkCards } from "./CaptionCards";
import { composedFields } from "./captionRecompose";
import { captionReducer, dirtyFields, initialCaptionState, tagsOf, type CaptionAction } from "./captionState";
import { badgeFor, moveBadge, tagQuery, type Badge } from "./captionTagRules";
import { COLUMN_LETTERS } from "../rosters/outputColumns";
import { fieldLabel, FIELD_BY_ID } from "./fieldCatalog";
import { fieldShortenedNote } from "./iptcLimits";
import { TagBox } from "./TagBox";
import { COMMON_CODE_TOKENS } from "./tokenCatalog";
import { useBadgeLookups, useCaptionLedger } from "./useCaptionLedger";
import { useCaptionLoad } from "./useCaptionLoad";
import type { PhotoIptcTag } from "../../host/contract";
import { usePromised } from "../../host/useCommand";
import { hasFolderSelection } from "../process/scope";

// Whether a change made on folder `at` (a path from an event) reaches `folder`.
function reaches(at: string | undefined, folder: string): boolean {
  const a = at?.replace(/[\\/]+$/, "");
  return !!a && (folder === a || folder.startsWith(`${a}/`) || folder.startsWith(`${a}\\`));
}

export function CaptionPanel({ file, handle, rosterMode: startMode, regions: hostRegions, focusField = null }: WindowPanelProps) {
  // A host that chooses the regions also owns the roster switch.
  const regions = hostRegions ?? "both";
  const ownSwitch = hostRegions === undefined;
  const { showToast } = useToast();
  const filePath = file.file_path;
  const folder = folderOf(filePath);
  const [state, dispatch, get] = useStore(captionReducer, () => initialCaptionState(filePath, startMode ?? "iptc"));
  const view = (patch: Extract<CaptionAction, { type: "viewChanged" }>["patch"]) => dispatch({ type: "viewChanged", patch });
  const { roster, template, values, carried, job, rosterMode, cardView, displayColumn, busy, confirm } = state;
  const tags = tagsOf(state, filePath);
  const rootRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLInputElement>(null);

  const visible = useMemo(() => Object.keys(template).filter((id) => FIELD_BY_ID.has(id)), [template]);
  const sequence = useMemo(() => Object.values(template).some((t) => t.includes("{sequence}")), [template]);
  const templated = composedFields(template).length > 0;
  const codeTokenUsed = Object.values(template).some((t) => COMMON_CODE_TOKENS.some((k) => t.includes(`{${k}`) || t.includes(`|${k}`)));

  const loading = useCaptionLoad(file, folder, state, get, dispatch);
  const look = useBadgeLookups(state);
  const ledger = useCaptionLedger({ file, state, get, dispatch, visible, look, loading });

  const badgeTag = new Map<Badge, PhotoIptcTag>();
  for (const t of tags) {
    const b = badgeFor(t, look);
    if (b) badgeTag.set(b, t);
  }
  const badges = [...badgeTag.keys()];
  // A person tagged another way (a card, a face) while the tag box holds text
  // that names them: the text has found its person and goes, instead of
  // standing over the list as a search still to do.
  const seenBadges = useRef<{ path: string; labels: Map<number, string> } | null>(null);
  const badgeIds = badges.map((b) => `${b.id}:${b.label}`).join("\n");
  useEffect(() => {
    const before = seenBadges.current;
    seenBadges.current = { path: filePath, labels: new Map(badges.map((b) => [b.id, b.label])) };
    const query = tagQuery(state.typed, state.delimiter);
    if (!query || before?.path !== filePath) return;
    // New, or named only now (a subject's name arrives after its tag).
    const named = (b: Badge) => b.group === "person" && before.labels.get(b.id) !== b.label && `${b.label}\n${b.title}`.toLowerCase().includes(query);
    if (badges.some(named)) dispatch({ type: "viewChanged", patch: { typed: "", highlight: 0 } });
    // The badges are read when their ids or names change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [badgeIds, filePath]);
  const move = (id: number, step: -1 | 1) => {
    const order = moveBadge(tags, badges, id, step, sequence);
    if (order) ledger.reorder(order);
  };

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "k" || e.shiftKey || e.altKey) return;
      e.preventDefault();
      boxRef.current?.focus();
      boxRef.current?.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // A roster set on this folder, or on a folder above it, shows at once.
  useEffect(() => onBus("tvl:roster-binding-changed", (d) => reaches(d?.folder, folder) && dispatch({ type: "rosterReloadAsked" })), [folder, dispatch]);
  // So does a Vorlink roster picked for it: the folder then has a roster,
  // though not an IPTC roster file.
  const [selectionChanges, setSelectionChanges] = useState(0);
  useEffect(() => onBus("tvl:vorlink-selection-changed", (d) => reaches(d?.folder, folder) && setSelectionChanges((n) => n + 1)), [folder]);
  const vorlinkRoster = usePromised(() => hasFolderSelection(folder), [folder, selectionChanges]) === true;

  const dirty = dirtyFields(state, visible);
  useImperativeHandle(handle, () => ({
    hasUnsavedEdits: () => dirty.length > 0,
    saveNow: () => (dirty.length > 0 ? ledger.save() : Promise.resolve(true)),
    focusedField: () => {
      const el = document.activeElement;
      if (!el || !rootRef.current?.contains(el)) return null;
      return el === boxRef.current ? TAG_BOX_FIELD : (el.getAttribute("data-field") ?? null);
    },
    refreshTags: ledger.refreshTags,
    toggleCode: (code) => ledger.toggleCode(code),
    quickTagByCode: ledger.quickTagByCode,
  }));

  // A focus handed over by the host lands once the fields are there.
  const { loadedPath } = state;
  useEffect(() => {
    if (!focusField || loadedPath !== filePath) return;
    const el = focusField === TAG_BOX_FIELD ? boxRef.current : [...(rootRef.current?.querySelectorAll<HTMLElement>("[data-field]") ?? [])].find((x) => x.dataset.field === focusField);
    el?.focus();
  }, [focusField, loadedPath, filePath]);

  const vorlinkShown = job !== null && rosterMode === "vorlink";
  // Said for as long as the text is longer than IPTC holds, saved or not: a
  // RAW file's sidecar holds XMP alone, which keeps any length.
  const shortenedNote = (id: string) => (file.kind === "direct" ? fieldShortenedNote(id, values[id] ?? "") : null);
  const cursorAt = (id: string, el: HTMLTextAreaElement) => ledger.placeCursor({ id, start: el.selectionStart, end: el.selectionEnd });

  return (
    <div ref={rootRef} className="flex flex-col gap-2 text-sm" data-testid="caption-panel">
      <BadgeStrip
        badges={badges}
        badgeTag={badgeTag}
        sequence={sequence}
        menuFor={state.menuFor}
        onMenu={(t) => view({ menuFor: t })}
        onMove={move}
        onQualifier={ledger.setQualifier}
        onRemove={(t) => void ledger.removeTag(t)}
      />
      {regions === "both" && (
        <>
          <TagBox
            state={state}
            roster={roster}
            tags={tags}
            dispatch={dispatch}
            boxRef={boxRef}
            onTake={(c, hide, alt) => {
              if (alt) return ledger.insertOrWarn(c.kind === "player" ? c.player.name : c.code.phrase);
              void (c.kind === "player" ? ledger.tagPlayer(c.player, hide) : ledger.toggleCode(c.code));
            }}
          />
          <div className="flex flex-wrap items-center gap-1">
            {job !== null && ownSwitch && (
              <span role="radiogroup" aria-label="Roster" className="mr-2 flex gap-1">
                {(
                  [
                    ["vorlink", "Vorlink roster"],
                    ["iptc", "IPTC roster"],
                  ] as const
                ).map(([mode, text]) => (
                  <button key={mode} type="button" role="radio" aria-checked={rosterMode === mode} className={`rounded px-1.5 ${rosterMode === mode ? "bg-white/30" : "bg-white/10"}`} onClick={() => view({ rosterMode: mode })}>
                    {text}
                  </button>
                ))}
              </span>
            )}
            {!vorlinkShown && (
              <span role="tablist" aria-label="Cards" className="flex gap-1">
                {(
                  [
                    ["people", "People"],
                    ["codes", `Common · ${roster.codes.length}`],
                  ] as const
                ).map(([v, text]) => (
                  <button key={v} type="button" role="tab" aria-selected={cardView === v} className={`rounded px-1.5 ${cardView === v ? "bg-white/30" : "bg-white/10"}`} onClick={() => view({ cardView: v })}>
                    {text}
                  </button>
                ))}
              </span>
            )}
            {!vorlinkShown && cardView === "people" && !templated && roster.rosterId !== null && (
              <span aria-label="Display column" className="ml-auto flex gap-1">
                {roster.columnLabels.map((label, i) => (
                  <button key={i} type="button" title={label} aria-pressed={displayColumn === i} className={`rounded px-1 text-xs ${displayColumn === i ? "bg-white/30" : "bg-white/10"}`} onClick={() => view({ displayColumn: i })}>
                    {COLUMN_LETTERS[i]}
                  </button>
                ))}
              </span>
            )}
          </div>
          {vorlinkShown ? (
            <VorlinkCards people={job.people} tags={tags} busy={busy} onToggle={(p, on) => void ledger.toggleSubject(p, on)} />
          ) : cardView === "people" ? (
            <RosterCards roster={roster} tags={tags} look={look} displayColumn={displayColumn} onToggle={(p, shown) => void ledger.toggleCard(p, shown)} onInsert={ledger.insertOrWarn} onSetRoster={() => raise("tvl:bind-rosters-open", folder)} vorlinkRoster={vorlinkRoster} />
          ) : (
            <CodeCards roster={roster} tags={tags} tokenUsed={codeTokenUsed} onToggle={(c) => void ledger.toggleCode(c)} onInsert={ledger.insertOrWarn} onNew={() => view({ newCodeOpen: true })} />
          )}
        </>
      )}
      {visible.length > 0 && (
        <div className="flex flex-col gap-1" data-testid="caption-fields">
          {visible.map((id) => (
            <label key={id} className="flex flex-col text-xs">
              <span className="opacity-70" title={carried[id] ?? template[id]}>
                {fieldLabel(id)}
              </span>
              <textarea
                aria-label={fieldLabel(id)}
                data-field={id}
                rows={1}
                className="rounded bg-white/10 px-1 py-0.5 text-sm"
                value={values[id] ?? ""}
                onChange={(e) => {
                  dispatch({ type: "fieldEdited", id, value: e.target.value });
                  cursorAt(id, e.target);
                }}
                onSelect={(e) => cursorAt(id, e.currentTarget)}
                onFocus={(e) => cursorAt(id, e.currentTarget)}
              />
              {shortenedNote(id) && (
                <span role="note" className="text-amber-300" data-testid="iptc-shortened">
                  {shortenedNote(id)}
                </span>
              )}
            </label>
          ))}
          <div className="flex gap-1">
            <button type="button" className="rounded bg-white/10 px-1.5" onClick={() => view({ confirm: "clear" })}>
              Clear Fields
            </button>
            <button type="button" className="rounded bg-white/10 px-1.5" onClick={() => view({ confirm: "reapply" })}>
              Reapply Template
            </button>
            <button type="button" className="ml-auto rounded bg-white/20 px-2 disabled:opacity-40" disabled={busy || dirty.length === 0} onClick={() => void ledger.save()}>
              Save
            </button>
          </div>
        </div>
      )}
      {state.newCodeOpen && (
        <NewCodeDialog
          roster={roster}
          onClose={() => view({ newCodeOpen: false })}
          onAdded={(code, setName) => {
            view({ newCodeOpen: false });
            showToast(`Added "${code}" to ${setName}`, "success");
            ledger.codeAdded(code);
          }}
        />
      )}
      <ModalDialog
        open={confirm !== null}
        onClose={() => view({ confirm: null })}
        title={confirm === "clear" ? "Clear this photo's fields?" : "Reapply the folder template?"}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => view({ confirm: null })}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" onClick={() => confirm && void ledger.cleanSlate(confirm)}>
              {confirm === "clear" ? "Clear Fields" : "Reapply Template"}
            </button>
          </>
        }
      >
        <p className="text-sm">
          {confirm === "clear"
            ? "Every visible field is blanked and all tags come off this photo. Nothing touches the file until you Save."
            : "Visible fields reset to this folder's template and all tags come off, so you can re-tag from a clean slate. Nothing touches the file until you Save."}
        </p>
      </ModalDialog>
    </div>
  );
}
