// The "Ingest from card" dialog: gathers the photos of the chosen cards and
// folders, names them by the active ingest profile, decides what was already
// ingested, checks free space and copies the rest in chunks, stamping and
// focus-checking what lands. Several dialogs may be open; a registry keeps
// two of them from ingesting one source.
import { useEffect, useRef, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { onBus } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { isRaw } from "../browse/mediaClasses";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { useStore } from "../common/useStore";
import { DEFAULT_PROFILE, ingestButtonText, photosText, sameProfile, seqModeOf, type IngestProfile } from "./ingestPlan";
import { usablePattern } from "./namingPattern";
import { readScope, scopeKey } from "./ingestBinding";
import { boolPref, listPref, sessionRoster, setPref, storeSessionRoster, textPref } from "./ingestPrefs";
import { held } from "./ingestRegistry";
import { runIngest } from "./ingestRun";
import { ingestReducer, initialIngestState } from "./ingestState";
import { ProfileBar } from "./ProfileBar";
import { useConfirm } from "./useConfirm";
import { useIngestPlan } from "./useIngestPlan";
import { useIngestSetup } from "./useIngestSetup";
import { traceFailure } from "../../frame/activity";

export function IngestDialogHost() {
  const [dialogs, setDialogs] = useState<{ id: number; source: string | null }[]>([]);
  const nextId = useRef(1);
  useEffect(
    () =>
      onBus("tvl:ingest-open", (detail) => {
        const source = detail && typeof detail === "object" && typeof (detail as { source?: unknown }).source === "string" ? (detail as { source: string }).source : null;
        setDialogs((open) => {
          if (open.length > 0 && source === null) return open;
          return [...open, { id: nextId.current++, source }];
        });
      }),
    [],
  );
  return (
    <>
      {dialogs.map((d) => (
        <IngestDialog key={d.id} id={d.id} initialSource={d.source} onClose={() => setDialogs((open) => open.filter((x) => x.id !== d.id))} />
      ))}
    </>
  );
}

function IngestDialog({ id, initialSource, onClose }: { id: number; initialSource: string | null; onClose: () => void }) {
  const { showToast, dismissToast } = useToast();
  const { pick, dialog: pathDialog } = usePathDialog();
  const { ask, dialog: confirmDialog } = useConfirm();
  const [state, dispatch] = useStore(ingestReducer, initialIngestState);
  const { profiles, active, profile, loaded, sources, selected, recursive, incremental, kinds, protectedFirst, openDest, focusSetting, running, ingestAgain, rosters, templates, brantleSets, scopes } = state;
  const autoTried = useRef(false);
  const runRef = useRef<{ runId: string; stopped: boolean } | null>(null);

  useIngestSetup(state, dispatch, initialSource);
  const { listing, kept, captures, seqStart, plan, planAt, dups, checkNote, ledgerNote, toCopy } = useIngestPlan(state, dispatch);
  const unsaved = loaded && !sameProfile(profile, profiles[active] ?? DEFAULT_PROFILE);

  // The bindings chosen: the profile's, else the last choice of this window.
  const templateName = profile.templateName ?? textPref("ingestTemplateName");
  const applyTemplate = profile.applyTemplate ?? boolPref("ingestApplyTemplate", true);
  const rosterId = profile.rosterId ?? sessionRoster();
  const brantleSetId = profile.brantleSetId ?? null;
  const vorlinkScope = readScope(profile.vorlinkScope);

  const edit = (patch: Partial<IngestProfile>) => dispatch({ type: "profileEdited", patch });

  const storeProfiles = async (next: Record<string, IngestProfile>, activeName: string) => {
    await callCommand("settings_set", { key: "ingest_profiles", value: JSON.stringify(next) });
    await callCommand("settings_set", { key: "ingest_active_profile", value: activeName });
    dispatch({ type: "profilesStored", profiles: next, active: activeName });
  };

  const chooseDest = async () => {
    const picked = await pick({ kind: "open", title: "Choose the destination folder", directory: true, defaultPath: profile.dest || undefined });
    if (picked) edit({ dest: picked });
  };
  const addFolder = async () => {
    const picked = await pick({ kind: "open", title: "Add a card or folder", directory: true });
    if (!picked) return;
    const custom = listPref("ingestCustomFolders");
    if (!custom.includes(picked)) setPref("ingestCustomFolders", JSON.stringify([...custom, picked]));
    dispatch({ type: "sourceAdded", path: picked });
  };
  const toggleSource = (path: string) => {
    const owner = held.get(path);
    if (owner !== undefined && owner !== id) {
      showToast(`${path} is being ingested now. You can pick it again when that ingest finishes.`, "info");
      return;
    }
    dispatch({ type: "sourceToggled", path });
  };

  const close = () => onClose();

  const start = () =>
    runIngest({
      id,
      initialSource,
      state,
      plan,
      planAt,
      captures,
      seqStart,
      bindings: { templateName, applyTemplate, rosterId, brantleSetId, vorlinkScope },
      dispatch,
      showToast,
      dismissToast,
      ask,
      close,
      runRef,
    });

  const stop = () => {
    if (!runRef.current) return;
    runRef.current.stopped = true;
    void callCommand("files_ingest_cancel", { runId: runRef.current.runId }).catch(traceFailure("files_ingest_cancel"));
  };

  // A card that was just put in: read it, and with automatic ingest on and
  // everything in place, start without a click.
  const startRef = useRef(start);
  useEffect(() => {
    startRef.current = start;
  });
  const { autoOn } = state;
  useEffect(() => {
    if (initialSource === null) return;
    if (listing) {
      showToast("Card detected — reading the card…", "info", { id: `card-${id}`, progress: true, log: false, durationMs: 120_000 });
      return;
    }
    dismissToast(`card-${id}`);
    if (!autoOn || !loaded || autoTried.current || running) return;
    if (captures.length === 0 || !profile.dest || (profile.renameEnabled && !usablePattern(profile.pattern))) return;
    autoTried.current = true;
    showToast(`Card detected — ingesting ${photosText(captures.length)} automatically`, "info");
    void startRef.current();
  }, [initialSource, listing, autoOn, loaded, running, captures.length, profile, id, showToast, dismissToast]);

  // Counts shown: captures, and the files when they differ.
  const rawCount = kept.filter((f) => isRaw(f.extension.toLowerCase())).length;
  const countText = kept.length === captures.length ? photosText(captures.length) : `${photosText(captures.length)} · ${kept.length} files (${rawCount} RAW + ${kept.length - rawCount} JPEG)`;
  const preview = plan.slice(0, 3);
  const patternOk = !profile.renameEnabled || usablePattern(profile.pattern);

  return (
    <>
      <ModalDialog
        open
        onClose={() => !running && close()}
        title="Ingest from card"
        widthClass="max-w-3xl"
        movableKey="ingest"
        actions={
          <>
            {running ? (
              <button type="button" className="tl-btn tl-btn-secondary" onClick={stop}>
                Stop
              </button>
            ) : (
              <button type="button" className="tl-btn tl-btn-secondary" onClick={close}>
                Cancel
              </button>
            )}
            <button type="button" className="tl-btn tl-btn-primary" disabled={running || listing || plan.length === 0 || toCopy === 0 || !patternOk} onClick={() => void start()}>
              {ingestButtonText(toCopy)}
            </button>
          </>
        }
      >
        <fieldset disabled={!loaded} className="flex flex-col gap-3 text-sm" data-testid="ingest-dialog">
          <ProfileBar
            kind="ingest"
            names={Object.keys(profiles)}
            active={active}
            unsaved={unsaved}
            onPick={(name) => {
              dispatch({ type: "profileChosen", name });
              void callCommand("settings_set", { key: "ingest_active_profile", value: name }).catch(traceFailure("settings_set"));
            }}
            onSave={async () => {
              await storeProfiles({ ...profiles, [active]: profile }, active);
              showToast(`Saved profile “${active}”`, "success");
            }}
            onSaveAs={async (name) => {
              await storeProfiles({ ...profiles, [name]: profile }, name);
              showToast(`Saved profile “${name}”`, "success");
            }}
            onRename={async (from, to) => {
              const next: Record<string, IngestProfile> = {};
              for (const [n, p] of Object.entries(profiles)) next[n === from ? to : n] = p;
              await storeProfiles(next, active === from ? to : active);
            }}
            onDelete={async (name) => {
              const { [name]: _gone, ...rest } = profiles;
              const nextActive = active === name ? "Default" : active;
              await storeProfiles(rest, nextActive);
              if (active === name) dispatch({ type: "profileChosen", name: "Default" });
            }}
            onError={(e) => showToast(`Couldn't save profiles: ${errorText(e)}`, "error")}
          />

          <fieldset className="flex flex-col gap-1">
            <legend className="font-medium">Cards and folders</legend>
            {sources.length === 0 && <p className="tl-muted">No card found. Add a folder.</p>}
            {sources.map((s) => (
              <label key={s.path} className="flex items-center gap-2">
                <input type="checkbox" checked={selected.includes(s.path)} onChange={() => toggleSource(s.path)} />
                <span>{s.label}</span>
                {s.camera && <span className="tl-badge">card</span>}
              </label>
            ))}
            <div className="flex flex-wrap items-center gap-3">
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void addFolder()}>
                Add folder…
              </button>
              <label className="flex items-center gap-1">
                <input
                  type="checkbox"
                  checked={recursive}
                  onChange={(e) => {
                    dispatch({ type: "optionsChanged", patch: { recursive: e.target.checked } });
                    setPref("ingestRecursive", String(e.target.checked));
                  }}
                />
                Include subfolders
              </label>
              <label className="flex items-center gap-1">
                File kinds
                <select
                  className="tl-input"
                  value={kinds}
                  onChange={(e) => {
                    const v = e.target.value as "both" | "raw" | "direct";
                    dispatch({ type: "optionsChanged", patch: { kinds: v } });
                    setPref("ingestFileKinds", v);
                  }}
                >
                  <option value="both">RAW and JPEG</option>
                  <option value="raw">RAW only</option>
                  <option value="direct">JPEG only</option>
                </select>
              </label>
            </div>
            <p data-testid="ingest-count">{listing ? "Reading the card…" : countText}</p>
          </fieldset>

          <fieldset className="flex flex-col gap-2">
            <legend className="font-medium">Destination</legend>
            <div className="flex items-center gap-2">
              <span className="flex-1 truncate font-mono" data-testid="ingest-dest">
                {profile.dest || "No destination"}
              </span>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void chooseDest()}>
                Choose…
              </button>
            </div>
            <div className="flex flex-wrap items-center gap-3">
              <label className="flex items-center gap-1">
                <input type="radio" name={`folder-mode-${id}`} checked={profile.folderMode === "existing"} onChange={() => edit({ folderMode: "existing" })} />
                Into folder above
              </label>
              <label className="flex items-center gap-1">
                <input type="radio" name={`folder-mode-${id}`} checked={profile.folderMode === "create"} onChange={() => edit({ folderMode: "create" })} />
                Into a new sub-folder
              </label>
              {profile.folderMode === "create" && (
                <input className="tl-input" aria-label="Sub-folder pattern" value={profile.folderPattern} onChange={(e) => edit({ folderPattern: e.target.value })} />
              )}
              <label className="flex items-center gap-1">
                Mode
                <select className="tl-input" value={profile.mode} onChange={(e) => edit({ mode: e.target.value === "move" ? "move" : "copy" })}>
                  <option value="copy">Copy</option>
                  <option value="move">Move</option>
                </select>
              </label>
            </div>
          </fieldset>

          <fieldset className="flex flex-col gap-2">
            <legend className="font-medium">Names</legend>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={profile.renameEnabled} onChange={(e) => edit({ renameEnabled: e.target.checked })} />
              Rename files
            </label>
            {profile.renameEnabled && (
              <div className="flex flex-wrap items-center gap-3">
                <label className="flex flex-1 items-center gap-1">
                  Pattern
                  <input className="tl-input flex-1 font-mono" aria-label="Ingest pattern" placeholder="{date}_{name}_{seq}" value={profile.pattern} onChange={(e) => edit({ pattern: e.target.value })} />
                </label>
                <label className="flex items-center gap-1">
                  Digits
                  <input className="tl-input w-16" type="number" min={1} max={6} value={profile.seqDigits} onChange={(e) => edit({ seqDigits: clampInt(e.target.value, 1, 6, 1) })} />
                </label>
                <label className="flex items-center gap-1">
                  Start at
                  <input className="tl-input w-20" type="number" min={0} value={seqStart} disabled={seqModeOf(profile) === "folder"} onChange={(e) => edit({ seqStart: clampInt(e.target.value, 0, 1e9, 1) })} />
                </label>
                <label className="flex items-center gap-1">
                  Numbering
                  <select className="tl-input" value={seqModeOf(profile)} onChange={(e) => edit({ seqMode: e.target.value as IngestProfile["seqMode"], seqCrossIngest: e.target.value === "global" })}>
                    <option value="manual">Start where I say</option>
                    <option value="global">Continue across ingests</option>
                    <option value="folder">Continue per destination folder</option>
                  </select>
                </label>
              </div>
            )}
            {!patternOk && <p className="text-red-600">Rename pattern needs at least one {"{token}"}</p>}
            <ul className="font-mono text-xs" data-testid="ingest-preview">
              {preview.map((p) => (
                <li key={p.file.file_path}>
                  {p.file.file_name} → {p.target}
                </li>
              ))}
            </ul>
            {dups > 0 && <p className="tl-muted">{dups} duplicate target names — those get a letter suffix</p>}
            {checkNote && <p className="tl-muted" data-testid="ingest-check-note">{checkNote}</p>}
            {ledgerNote && <p className="tl-muted" data-testid="ingest-ledger-note">{ledgerNote}</p>}
          </fieldset>

          <fieldset className="flex flex-wrap items-center gap-x-4 gap-y-1" data-testid="ingest-bindings">
            <legend className="font-medium">Bind to the photos</legend>
            <label className="flex items-center gap-1">
              Metadata template
              <select
                className="tl-input"
                aria-label="Metadata template"
                value={templateName && templates[templateName] ? templateName : ""}
                onChange={(e) => {
                  const name = e.target.value === "" ? null : e.target.value;
                  setPref("ingestTemplateName", name ?? "");
                  edit({ templateName: name });
                }}
              >
                <option value="">None</option>
                {Object.keys(templates).map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={applyTemplate}
                disabled={!templateName}
                onChange={(e) => {
                  setPref("ingestApplyTemplate", String(e.target.checked));
                  edit({ applyTemplate: e.target.checked });
                }}
              />
              Apply template
            </label>
            <label className="flex items-center gap-1">
              Roster
              <select
                className="tl-input"
                aria-label="Roster"
                value={rosterId === null ? "" : String(rosterId)}
                onChange={(e) => {
                  const v = e.target.value === "" ? null : Number(e.target.value);
                  storeSessionRoster(v);
                  edit({ rosterId: v });
                }}
              >
                <option value="">None</option>
                {rosters.map((r) => (
                  <option key={r.id} value={String(r.id)}>
                    {r.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-1">
              Vorlink scope
              <select
                className="tl-input"
                aria-label="Vorlink scope"
                value={vorlinkScope ? scopeKey(vorlinkScope) : ""}
                onChange={(e) => edit({ vorlinkScope: scopes.find((s) => scopeKey(s) === e.target.value) ?? null })}
              >
                <option value="">None</option>
                {vorlinkScope && !scopes.some((s) => scopeKey(s) === scopeKey(vorlinkScope)) && <option value={scopeKey(vorlinkScope)}>{vorlinkScope.label || "Saved scope"}</option>}
                {scopes.map((s) => (
                  <option key={scopeKey(s)} value={scopeKey(s)}>
                    {s.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-1">
              Camera set
              <select
                className="tl-input"
                aria-label="Camera set"
                value={brantleSetId === null ? "" : String(brantleSetId)}
                onChange={(e) => edit({ brantleSetId: e.target.value === "" ? null : Number(e.target.value) })}
              >
                <option value="">None</option>
                {brantleSets.map((b) => (
                  <option key={b.id} value={String(b.id)}>
                    {b.name}
                  </option>
                ))}
              </select>
            </label>
          </fieldset>

          <fieldset className="flex flex-wrap gap-x-4 gap-y-1">
            <legend className="font-medium">Options</legend>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={incremental}
                onChange={(e) => {
                  dispatch({ type: "optionsChanged", patch: { incremental: e.target.checked } });
                  setPref("ingestIncremental", String(e.target.checked));
                }}
              />
              Skip photos already ingested
            </label>
            {incremental && (
              <label className="flex items-center gap-1">
                <input type="checkbox" checked={ingestAgain} onChange={(e) => dispatch({ type: "optionsChanged", patch: { ingestAgain: e.target.checked } })} />
                Ingest them again
              </label>
            )}
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={protectedFirst}
                onChange={(e) => {
                  dispatch({ type: "optionsChanged", patch: { protectedFirst: e.target.checked } });
                  setPref("ingestProtectedFirst", String(e.target.checked));
                }}
              />
              Protected photos first
            </label>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={openDest}
                onChange={(e) => {
                  dispatch({ type: "optionsChanged", patch: { openDest: e.target.checked } });
                  setPref("ingestOpenDest", String(e.target.checked));
                }}
              />
              Open the destination
            </label>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={profile.focusCheck ?? focusSetting} onChange={(e) => (dispatch({ type: "optionsChanged", patch: { focusSetting: e.target.checked } }), edit({ focusCheck: e.target.checked }))} />
              Focus check after ingest
            </label>
          </fieldset>
          {running && <p data-testid="ingest-running">Ingesting…</p>}
        </fieldset>
      </ModalDialog>
      {confirmDialog}
      {pathDialog}
    </>
  );
}

const clampInt = (text: string, lo: number, hi: number, dflt: number) => {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dflt;
};

