// The "Import roster" dialog: a roster file read by the back end becomes a
// new roster with its team settings, rows and code-set assignments.
import { useEffect, useMemo, useRef, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { listen } from "../../host/bridge";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { usePathDialog } from "../common/usePathDialog";
import { rosterApi } from "./api";
import {
  acceptedPath,
  commonCodeCandidates,
  dropHint,
  fileNames,
  fileKindLabel,
  fileStem,
  importProblem,
  importRows,
  importSummary,
  importTeamSettings,
  importedToast,
  initialCommonFlags,
  ROSTER_FILE_FILTERS,
  distinctTeams,
  trimmedCode,
  unusableFile,
} from "./importRules";
import { NameField } from "./dialogParts";
import { plural } from "./labels";
import { RosterDraft } from "./rosterDraft";
import type { CodeSet, ImportedRow, SkippedImportRow } from "../../host/contract";
import { jsonText } from "../../host/jsonText";
import { traceFailure } from "../../frame/activity";

export const draftApi = {
  create: rosterApi.create,
  get: rosterApi.get,
  update: rosterApi.update,
  remove: rosterApi.remove,
};

export type ReadFile = {
  path: string;
  sourceKind: string;
  encoding: string | null;
  rows: ImportedRow[];
  // A workbook's sheet that was read and its visible sheets with data.
  sheet?: string | null;
  sheets?: string[];
  skipped?: SkippedImportRow[];
  // Lines of a UTF-8 file whose rows were read as Windows-1252.
  windows1252?: number[];
};

// Creates (or, after a failed attempt, updates) the roster of a read file
// with its team settings and rows; `origin` left out records a refresh.
export async function writeFileRoster(draft: RosterDraft, file: ReadFile, name: string, flags: ReadonlySet<number>, origin?: string) {
  const teams = distinctTeams(file.rows);
  const id = await draft.write({
    name: name.trim(),
    template_id: null,
    league: null,
    teams_json: jsonText(teams),
    source_kind: file.sourceKind,
    source_file: file.path,
    auto_update: false,
  });
  if (teams.length > 0) await rosterApi.replaceTeamSettings(id, importTeamSettings(file.rows));
  const plan = importRows(file.rows, flags);
  await rosterApi.replaceRows(id, plan.rows, origin);
  return { id, plan };
}

// Window drops while `active`: the paths of the first drop, and a hover flag
// from the page's own drag events.
export function useFileDrop(active: boolean, onPaths: (paths: string[]) => void): boolean {
  const [hover, setHover] = useState(false);
  const latest = useRef(onPaths);
  useEffect(() => {
    latest.current = onPaths;
  });
  useEffect(() => {
    if (!active) return;
    const over = (e: DragEvent) => {
      e.preventDefault();
      setHover(true);
    };
    const leave = () => setHover(false);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", leave);
    const stop = listen("drag-drop", (payload) => {
      setHover(false);
      latest.current(payload.paths);
    });
    return () => {
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", leave);
      stop();
    };
  }, [active]);
  return hover;
}

export function CodeSetPicker({
  sets,
  failed,
  picked,
  onToggle,
  empty = "No code sets yet. Create one in Rosters › Custom codes.",
}: {
  sets: CodeSet[] | null;
  failed: boolean;
  picked: ReadonlySet<number>;
  onToggle: (id: number) => void;
  empty?: string;
}) {
  if (failed) return <p className="tl-muted text-xs">Couldn’t load the code sets. Assign them from the roster editor after importing.</p>;
  if (!sets) return null;
  if (sets.length === 0) return <p className="tl-muted text-xs">{empty}</p>;
  return (
    <ul className="space-y-1 text-sm">
      {sets.map((s) => (
        <li key={s.id}>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={picked.has(s.id)} onChange={() => onToggle(s.id)} />
            <span>{s.name}</span>
            <span className="tl-muted text-xs">
              {s.column_count} column{plural(s.column_count)} · {s.row_count} row{plural(s.row_count)}
            </span>
          </label>
        </li>
      ))}
    </ul>
  );
}

export function toggled<T>(set: ReadonlySet<T>, v: T): Set<T> {
  const next = new Set(set);
  if (next.has(v)) next.delete(v);
  else next.add(v);
  return next;
}

export default function ImportWizard({ open, onClose, onImported }: { open: boolean; onClose: () => void; onImported: (id: number) => void }) {
  const { showToast } = useToast();
  const { pick, dialog: pathDialog } = usePathDialog();
  const [read, setRead] = useState<ReadFile | null>(null);
  const [name, setName] = useState("");
  const [flags, setFlags] = useState<Set<number>>(new Set());
  const [sets, setSets] = useState<CodeSet[] | null>(null);
  const [setsFailed, setSetsFailed] = useState(false);
  const [picked, setPicked] = useState<Set<number>>(new Set());
  const [reading, setReading] = useState(false);
  const [saving, setSaving] = useState(false);
  const draft = useRef(new RosterDraft(draftApi));

  useEffect(() => {
    if (!open) return;
    callCommand("code_sets_list").then(
      (list) => {
        setSets([...list].sort((a, b) => a.name.localeCompare(b.name)));
        setSetsFailed(false);
      },
      (e) => (traceFailure("code sets")(e), setSetsFailed(true)),
    );
  }, [open]);

  const reset = () => {
    setRead(null);
    setName("");
    setFlags(new Set());
    setPicked(new Set());
  };
  const close = () => {
    void draft.current.abandon();
    reset();
    onClose();
  };

  const readFile = async (path: string, sheet?: string) => {
    setReading(true);
    try {
      const result = await callCommand("roster_import_read", sheet === undefined ? { path } : { path, sheet });
      setRead({
        path,
        sourceKind: result.source_kind,
        encoding: result.encoding,
        rows: result.rows,
        sheet: result.sheet,
        sheets: result.sheets,
        skipped: result.skipped_rows,
        windows1252: result.windows_1252_lines,
      });
      setFlags(initialCommonFlags(result.rows));
      setName((n) => n || fileStem(path));
    } catch (e) {
      setRead(null);
      showToast(failedText("Import", e), "error");
    } finally {
      setReading(false);
    }
  };

  const choose = async () => {
    try {
      const path = await pick({ kind: "open", title: "Pick a roster file", filters: ROSTER_FILE_FILTERS });
      if (path) await readFile(path);
    } catch (e) {
      showToast(failedText("Open dialog", e), "error");
    }
  };

  const hover = useFileDrop(open && !reading && !saving, (paths) => {
    const path = paths.find(acceptedPath);
    if (path) void readFile(path);
    else showToast(dropHint(), "error");
  });

  const save = async () => {
    const problem = importProblem(read?.rows ?? null, name);
    if (problem) {
      showToast(problem, "error", problem === "Give the roster a name" ? { id: "validate-roster-name" } : undefined);
      throw new Error(problem);
    }
    const file = read!;
    setSaving(true);
    try {
      const { id, plan } = await writeFileRoster(draft.current, file, name, flags, "import");
      const setIds = [...picked].sort((a, b) => a - b);
      if (setIds.length > 0) await rosterApi.replaceCodeSetIds(id, setIds);
      await callCommand("rosters_mark_imported", { id });
      // The next file starts a roster of its own.
      draft.current = new RosterDraft(draftApi);
      showToast(importedToast(plan, setIds.length), "success");
      reset();
      onImported(id);
      onClose();
    } catch (e) {
      showToast(failedText("Import save", e), "error");
      throw e;
    } finally {
      setSaving(false);
    }
  };

  const summary = useMemo(() => (read ? importSummary(read.rows) : null), [read]);
  const candidates = useMemo(() => (read ? commonCodeCandidates(read.rows) : []), [read]);
  const rows = read?.rows ?? [];
  const codeLayout = rows.some((r) => r.cols.length > 0);
  const widest = Math.min(5, Math.max(0, ...rows.map((r) => r.cols.length)));
  const unusable = read ? unusableFile(read.rows) : null;
  const canSave = !!read && !unusable && name.trim() !== "" && !saving;

  return (
    <ModalDialog
      open={open}
      onClose={close}
      title="Import roster"
      widthClass="max-w-4xl"
      dirty={!!read || name !== ""}
      onSave={save}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={close}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={!canSave} onClick={() => void save().catch(traceFailure("save"))}>
            Import
          </button>
        </>
      }
    >
      <div className="space-y-3 text-sm">
        {!read ? (
          <>
            <div className="tl-muted space-y-1 text-xs">
              <p>
                Required column: <b>shortcode</b>. Recognised aliases: name / first_name / last_name, jersey / number / no, team /
                club / school, position / pos, prefix / suffix.
              </p>
              <p>Tabs, commas and the first sheet of an .xlsx are supported.</p>
              <p>
                A file exported by this program or by the roster feed, with headers like "Column C" or "Number → 12", keeps its
                columns B to F exactly as they are in the file.
              </p>
            </div>
            <button
              type="button"
              data-testid="import-drop-area"
              className={`w-full rounded border-2 border-dashed p-6 text-center ${hover ? "tl-rail-selected" : ""}`}
              disabled={reading}
              onClick={() => void choose()}
            >
              <div className="font-medium">{hover ? "Drop to import" : "Drop a roster file here"}</div>
              <div className="tl-muted text-xs">or click to choose one</div>
              <div className="tl-muted text-xs">{ROSTER_FILE_FILTERS.flatMap((f) => f.extensions).map((e) => `.${e}`).join(" ")}</div>
            </button>
          </>
        ) : (
          <>
            <div className={`flex items-center gap-2 rounded border p-2 ${hover ? "tl-rail-selected" : ""}`}>
              <span className="min-w-0 flex-1 truncate font-mono text-xs" title={read.path}>
                {hover ? "Drop to replace this file" : read.path}
              </span>
              <button type="button" className="tl-btn tl-btn-secondary" disabled={reading} onClick={() => void choose()}>
                Change file
              </button>
            </div>
            {read.sheets && read.sheets.length > 1 && (
              <label className="flex items-center gap-2">
                <span className="font-medium">Sheet</span>
                <select
                  className="tl-input"
                  aria-label="Sheet"
                  value={read.sheet ?? ""}
                  disabled={reading}
                  onChange={(e) => void readFile(read.path, e.target.value)}
                >
                  {read.sheets.map((s) => (
                    <option key={s} value={s}>
                      {s}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <NameField value={name} onChange={setName} toastId="validate-roster-name" />
            <div>
              <div className="mb-1 font-medium">Common code sets</div>
              <CodeSetPicker sets={sets} failed={setsFailed} picked={picked} onToggle={(id) => setPicked((p) => toggled(p, id))} />
            </div>
            {summary && (
              <div className="grid grid-cols-4 gap-2" data-testid="import-summary">
                <SummaryBox label="Source" value={sourceText(read)} />
                <SummaryBox label="Rows" value={`${summary.rows}${summary.blank > 0 ? ` (${summary.blank} skipped)` : ""}`} />
                <SummaryBox label="Teams" value={String(summary.teams)} />
                <SummaryBox label="Detected columns" value={summary.columns.join(", ")} />
              </div>
            )}
            {read.skipped && read.skipped.length > 0 && (
              <div role="alert" className="tl-warning rounded border p-2 text-xs" data-testid="import-skipped">
                <div className="font-medium">{`${read.skipped.length} line${plural(read.skipped.length)} could not be read and ${read.skipped.length === 1 ? "is" : "are"} left out:`}</div>
                <ul>
                  {read.skipped.map((r) => (
                    <li key={r.line}>{`Line ${r.line}: ${r.reason}`}</li>
                  ))}
                </ul>
              </div>
            )}
            {read.windows1252 && read.windows1252.length > 0 && (
              <p role="status" className="tl-warning rounded border p-2 text-xs" data-testid="import-windows-1252">
                {`${read.windows1252.length === 1 ? "Line" : "Lines"} ${read.windows1252.join(", ")} ${read.windows1252.length === 1 ? "was" : "were"} not saved as UTF-8 and ${read.windows1252.length === 1 ? "was" : "were"} read as Windows-1252 — check ${read.windows1252.length === 1 ? "its names" : "their names"} in the preview.`}
              </p>
            )}
            {unusable && (
              <p role="alert" className="tl-danger rounded border p-2" data-testid="import-unusable">
                {`${unusable}. Nothing can be imported from this file.`}
              </p>
            )}
            {candidates.length > 0 && (
              <div className="rounded border p-2" data-testid="common-codes">
                <div className="flex items-center justify-between">
                  <div>
                    <div className="font-medium">Common codes</div>
                    <div className="tl-muted text-xs">
                      {candidates.filter((c) => flags.has(c.index)).length} of {candidates.length} flagged · no number in column A
                    </div>
                  </div>
                  <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setFlags(new Set())}>
                    None are codes
                  </button>
                </div>
                <ul className="mt-1 max-h-40 overflow-auto">
                  {candidates.map((c) => (
                    <li key={c.index}>
                      <label className="flex items-center gap-2">
                        <input
                          type="checkbox"
                          aria-label={`Common code ${c.code}`}
                          checked={flags.has(c.index)}
                          onChange={() => setFlags((f) => toggled(f, c.index))}
                        />
                        <span className="font-mono">{c.code}</span>
                        <span>{c.label}</span>
                        <span className="tl-muted text-xs">{flags.has(c.index) ? "code" : "person"}</span>
                        {c.personLike && (
                          <span
                            className="tl-muted text-xs"
                            title="Column B is Title Case, like a person's name — double-check whether this row is really a code."
                          >
                            person?
                          </span>
                        )}
                      </label>
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <table className="w-full text-xs" data-testid="import-preview">
              <thead>
                <tr className="text-left">
                  <th>Shortcode</th>
                  {codeLayout ? (
                    Array.from({ length: widest }, (_, i) => (
                      <th key={i}>
                        {"BCDEF"[i]} {i === 0 ? "\\code\\" : `#${i + 1}`}
                      </th>
                    ))
                  ) : (
                    <>
                      <th>#</th>
                      <th>Name</th>
                      <th>Team</th>
                      <th>Pos</th>
                    </>
                  )}
                </tr>
              </thead>
              <tbody>
                {rows.slice(0, 20).map((r, i) => (
                  <tr key={i} className={trimmedCode(r) ? "" : "tl-muted"}>
                    <td className="font-mono">{trimmedCode(r) || "(no code)"}</td>
                    {codeLayout ? (
                      Array.from({ length: widest }, (_, c) => <td key={c}>{r.cols[c] ?? ""}</td>)
                    ) : (
                      <>
                        <td>{r.jersey ?? ""}</td>
                        <td>{fileNames(r).full}</td>
                        <td>{r.team ?? ""}</td>
                        <td>{r.position ?? ""}</td>
                      </>
                    )}
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        )}
      </div>
      {pathDialog}
    </ModalDialog>
  );
}

// A text file's source names the character set it was read in.
export function sourceText(file: Pick<ReadFile, "path" | "sourceKind" | "encoding">): string {
  const kind = fileKindLabel(file.path, file.sourceKind);
  return file.encoding ? `${kind} · ${file.encoding}` : kind;
}

function SummaryBox({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded border p-2">
      <div className="tl-muted text-xs">{label}</div>
      <div className="font-medium">{value}</div>
    </div>
  );
}
