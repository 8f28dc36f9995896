// The Rename dialog: renames the chosen photos in place by a pattern, one
// number and one stem per capture, under named profiles kept in the settings.
import { useEffect, useMemo, useRef, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { errorText } from "../common/text";
import { pairFinalPaths } from "./ingestPlan";
import { TOKEN_LIST, groupCaptures, metadataTokens, onlySubsecTokens, targetNames, tokenInsertText, usablePattern, type PeopleSettings, type RatingRecord } from "./namingPattern";
import { readPatternMeta } from "./patternMeta";
import { ProfileBar } from "./ProfileBar";
import { DEFAULT_RENAME, continuedBy, duplicateNames, readRenameProfiles, renameToast, sameRename, type RenameProfile } from "./renamePlan";
import type { ScannedFile } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const NO_RATINGS = new Map<string, RatingRecord>();
const NO_META = new Map<string, Record<string, string>>();
// The metadata read for one token set and its photos, whole once `done`.
type MetaRead = { key: string; meta: Map<string, Record<string, string>>; people: PeopleSettings | undefined; done: boolean };

export type RenameDialogProps = { files: ScannedFile[]; onClose: () => void; onRenamed: (pairs: [string, string][]) => void };

export function RenameDialog({ files, onClose, onRenamed }: RenameDialogProps) {
  const { showToast } = useToast();
  const [profiles, setProfiles] = useState<Record<string, RenameProfile>>({ Default: { ...DEFAULT_RENAME } });
  const [active, setActive] = useState("Default");
  const [edits, setEdits] = useState<RenameProfile>({ ...DEFAULT_RENAME });
  // Fields wait for the stored profiles, so that typing is never replaced.
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const patternRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    void (async () => {
      const all = readRenameProfiles(await callCommand("settings_get", { key: "rename_profiles" }).catch(traceFailure("settings_get rename_profiles", null)));
      const name = await callCommand("settings_get", { key: "rename_active_profile" }).catch(traceFailure("settings_get rename_active_profile", null));
      const activeName = name && all[name] ? name : "Default";
      setProfiles(all);
      setActive(activeName);
      setEdits(all[activeName]);
      setLoaded(true);
    })();
  }, []);

  const ratings =
    usePromised(
      files.length === 0
        ? null
        : () =>
            callCommand("ratings_get_batch", { paths: files.map((f) => f.file_path) }).then(
              (rows) => new Map<string, RatingRecord>(rows.map((r) => [r.file_path, { rating: r.rating, color_label: r.color_label }])),
            ),
      [files],
    ) ?? NO_RATINGS;

  const captures = useMemo(() => groupCaptures(files), [files]);
  const tokens = useMemo(() => metadataTokens(edits.pattern), [edits.pattern]);
  const tokenKey = tokens.join(",");
  const reps = useMemo(
    () => (tokenKey === "" ? [] : captures.map((c) => c.rep).filter((r) => !onlySubsecTokens(tokenKey.split(",")) || r.capture_at === null)),
    [tokenKey, captures],
  );
  const readKey = `${tokenKey}\n${reps.map((r) => r.file_path).join("\n")}`;
  // The metadata shows chunk by chunk as it is read; a failed read keeps
  // what came before it.
  const metaRead = usePromised<MetaRead>(
    reps.length === 0
      ? null
      : (_stillAsked, show) => {
          let last = new Map<string, Record<string, string>>();
          return readPatternMeta(reps, (m) => {
            // The reader fills one map as it goes: each chunk shows as a new one.
            last = new Map(m);
            show({ key: readKey, meta: last, people: undefined, done: false });
          }).then(
            (r) => ({ key: readKey, meta: r.meta, people: r.people, done: true }),
            (e) => (traceFailure("reading the pattern metadata")(e), { key: readKey, meta: last, people: undefined, done: true }),
          );
        },
    [reps, readKey],
  );
  const reading = reps.length > 0 && !(metaRead?.key === readKey && metaRead.done);
  const meta = metaRead?.meta ?? NO_META;
  const people = metaRead?.people;

  const usable = usablePattern(edits.pattern);
  const targets = useMemo(
    () => targetNames(files, { pattern: edits.pattern, seqStart: edits.seqStart, seqDigits: edits.seqDigits, ratings, meta, people }),
    [files, edits, ratings, meta, people],
  );
  const targetList = files.map((f) => targets.get(f.file_path) ?? f.file_name);
  const dups = duplicateNames(targetList);
  const unsaved = !sameRename(edits, profiles[active] ?? DEFAULT_RENAME);

  const store = async (next: Record<string, RenameProfile>, activeName: string) => {
    await callCommand("settings_set", { key: "rename_profiles", value: JSON.stringify(next) });
    await callCommand("settings_set", { key: "rename_active_profile", value: activeName }).catch(traceFailure("settings_set"));
    setProfiles(next);
    setActive(activeName);
  };

  const insertToken = (label: string) => {
    const text = tokenInsertText(label);
    const el = patternRef.current;
    const at = el?.selectionStart ?? edits.pattern.length;
    const end = el?.selectionEnd ?? at;
    setEdits((e) => ({ ...e, pattern: e.pattern.slice(0, at) + text + e.pattern.slice(end) }));
    requestAnimationFrame(() => {
      el?.focus();
      el?.setSelectionRange(at + text.length, at + text.length);
    });
  };

  const canRename = loaded && files.length > 0 && usable && !reading && !busy;
  const rename = async () => {
    if (!canRename) return;
    setBusy(true);
    const paths = files.map((f) => f.file_path);
    try {
      const out = await callCommand("files_rename_batch", { paths, targetNames: targetList });
      const t = renameToast(out);
      showToast(t.text, t.error ? "error" : "success");
      if (edits.seqCrossBatch && out.succeeded > 0) {
        const moved = { ...edits, seqStart: edits.seqStart + continuedBy(paths, targetList, out.failed) };
        await store({ ...profiles, [active]: moved }, active).catch((e) => showToast(`Couldn't save profiles: ${errorText(e)}`, "error"));
      }
      onRenamed(pairFinalPaths(paths, out));
      onClose();
    } catch (e) {
      showToast(`Rename failed: ${errorText(e)}`, "error");
      setBusy(false);
    }
  };

  const preview = files.slice(0, 3);
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={`Rename ${files.length} ${files.length === 1 ? "photo" : "photos"}`}
      widthClass="max-w-3xl"
      dirty={unsaved}
      onSave={canRename ? rename : undefined}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="tl-btn tl-btn-primary"
            disabled={!canRename}
            title={reading ? "Reading IPTC / camera values for the name tokens…" : undefined}
            onClick={() => void rename()}
          >
            {reading ? "Reading metadata…" : `Rename ${files.length}`}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm" data-testid="rename-dialog">
        <ProfileBar
          kind="rename"
          names={Object.keys(profiles)}
          active={active}
          unsaved={unsaved}
          onPick={(name) => {
            setActive(name);
            setEdits(profiles[name]);
            void callCommand("settings_set", { key: "rename_active_profile", value: name }).catch(traceFailure("settings_set"));
          }}
          onSave={async () => {
            await store({ ...profiles, [active]: edits }, active);
            showToast(`Saved profile “${active}”`, "success");
          }}
          onSaveAs={async (name) => {
            await store({ ...profiles, [name]: edits }, name);
            showToast(`Saved profile “${name}”`, "success");
          }}
          onRename={async (from, to) => {
            const next: Record<string, RenameProfile> = {};
            for (const [n, p] of Object.entries(profiles)) next[n === from ? to : n] = p;
            await store(next, active === from ? to : active);
          }}
          onDelete={async (name) => {
            const { [name]: _gone, ...rest } = profiles;
            await store(rest, active === name ? "Default" : active);
            if (active === name) setEdits(rest.Default);
          }}
          onError={(e) => showToast(`Couldn't save profiles: ${errorText(e)}`, "error")}
        />
        <fieldset disabled={!loaded} className="flex flex-col gap-3">
        <label className="flex flex-col gap-1">
          Rename pattern
          <input
            ref={patternRef}
            className="tl-input font-mono"
            placeholder="{date}_{name}_{seq}"
            value={edits.pattern}
            onChange={(e) => setEdits({ ...edits, pattern: e.target.value })}
          />
        </label>
        <div className="flex flex-wrap items-center gap-4">
          <label className="flex items-center gap-1">
            Seq digits
            <input
              className="tl-input w-16"
              type="number"
              min={1}
              max={6}
              value={edits.seqDigits}
              onChange={(e) => setEdits({ ...edits, seqDigits: Math.min(6, Math.max(1, Math.trunc(Number(e.target.value)) || 1)) })}
            />
          </label>
          <label className="flex items-center gap-1">
            Start at
            <input
              className="tl-input w-20"
              type="number"
              min={0}
              value={edits.seqStart}
              onChange={(e) => setEdits({ ...edits, seqStart: Math.max(0, Math.trunc(Number(e.target.value)) || 0) })}
            />
          </label>
          <label className="flex items-center gap-1">
            <input type="checkbox" checked={edits.seqCrossBatch} onChange={(e) => setEdits({ ...edits, seqCrossBatch: e.target.checked })} />
            Continue across renames
          </label>
        </div>
        </fieldset>
        <p className="tl-muted text-xs">{"{seq} uses the digits above; {seq:N} overrides per-token. Files are renamed in place — no folder change."}</p>
        <details>
          <summary>
            Tokens <span className="tl-muted">· click to insert</span>
          </summary>
          <div className="grid max-h-48 grid-cols-2 gap-1 overflow-auto pt-1">
            {TOKEN_LIST.map((t) => (
              <button key={t.label} type="button" className="tl-btn tl-btn-secondary text-left" title={`${t.description} e.g. ${t.example}`} onClick={() => insertToken(t.label)}>
                <span className="font-mono">{t.label}</span> <span className="tl-muted text-xs">{t.description}</span>
              </button>
            ))}
          </div>
        </details>
        <div data-testid="rename-preview">
          <p className="font-medium">
            Preview{files.length > 3 ? ` (first 3 of ${files.length})` : ""}
          </p>
          {files.length === 0 && <p className="tl-muted">No photos selected</p>}
          <ul className="font-mono text-xs">
            {preview.map((f) => (
              <li key={f.file_path}>
                {f.file_name} → {targets.get(f.file_path)}
              </li>
            ))}
          </ul>
          {dups > 0 && <p className="text-amber-700">{dups} duplicate names — the rename makes them unique</p>}
          {!usable && <p className="text-red-600">Pattern needs at least one token (e.g. {"{seq}"}) or every file would get the same name.</p>}
        </div>
      </div>
    </ModalDialog>
  );
}
