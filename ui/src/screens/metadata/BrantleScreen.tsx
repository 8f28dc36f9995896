// The camera-serial sets screen: the list of sets with what uses them, and
// the editor of one set's steps, columns and rows with a test against a photo.
import { useCallback, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { baseName, errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { plural } from "./applyFlow";
import { COLUMNS, evaluateSet, parseMatchKeys, type Column, type Evaluation, type MatchKey, type Source, type Transform } from "./brantleEval";
import { parseColumnLabels, rowsToSave, stepCaption, validateSet, type Bindings, type DraftRow } from "./brantleRules";
import { RETURN_KEY, loadBindings, returnOffered } from "./brantleChoice";
import { readStored, writeStored } from "../common/storage";
import { importIntoStep, importedCells, moveStep, parsePasted } from "./brantleImport";
import { CloseIcon } from "../../frame/icons";
import type { BrantleColumnLabels, BrantleMatchKey, BrantleSet } from "../../host/contract";
import { jsonText } from "../../host/jsonText";

// Label, source, tag, transform, and the hint shown under the chooser.
const PRESETS: [string, Source, string, Transform, string][] = [
  ["Camera body serial", "exif", "ExifIFD:SerialNumber", "exact", "The serial number the camera body writes into every photo. A body serial identifies the photographer holding the camera, so each row names who shot with that body."],
  ["Camera model", "exif", "IFD0:Model", "exact", "The camera model written into the photo. It identifies the photographer when each one shoots a different model."],
  ["Camera make", "exif", "IFD0:Make", "exact", "The maker's name the camera writes into the photo. It identifies the photographer when each one shoots a different make."],
  ["Lens model", "exif", "ExifIFD:LensModel", "exact", "The lens model written into the photo, for example to tell the long lens on the sideline from the wide one."],
  ["Folder prefix", "folder", "", "prefix", "The start of the photo's folder name: the text before the first blank or underscore, so the folder 101_GAME matches the row 101."],
  ["Card folder (from the memory card)", "exif", "XMP-Tarnsvale:CardFolder", "exact", "The folder the photo had on the memory card, such as 101EOS_B. No camera writes it into the photo: it is recorded at ingest, so only photos copied in by ingest carry it."],
  ["Card folder contains", "exif", "XMP-Tarnsvale:CardFolder", "contains", "Matches when a row's value appears anywhere in the card folder's name; when several rows match, the longest value wins. The card folder is recorded at ingest, because no camera writes it."],
  ["Folder name contains", "folder", "", "contains", "Matches when a row's value appears anywhere in the photo's folder name; when several rows match, the longest value wins."],
  ["Folder name (exact)", "folder", "", "exact", "The photo's whole folder name, ignoring case."],
  ["Original filename prefix", "original_filename", "", "prefix", "The start of the file name the camera gave the photo, kept through renames: the text before the first blank or underscore."],
  ["Filename prefix (current name)", "filename", "", "prefix", "The start of the photo's current file name: the text before the first blank or underscore."],
];

const presetKey = (i: number, fills: Column[]): MatchKey => {
  const [, source, tag, transform] = PRESETS[i];
  return source === "exif" ? { source, tag, transform, fills } : { source, transform, fills };
};
const presetOf = (k: MatchKey) => Math.max(0, PRESETS.findIndex(([, s, t, tr]) => s === k.source && (s !== "exif" || t === k.tag) && tr === k.transform));

// Cancel closes the way the dialog's own close button does, which asks first
// when there are unsaved changes.
const closeAsking = (e: MouseEvent<HTMLElement>) => e.currentTarget.closest("[data-tvl-modal-panel]")?.querySelector<HTMLButtonElement>('button[aria-label="Close"]')?.click();
const emptyRow = (key_index: number): DraftRow => ({ key_index, match_value: "", col_b: "", col_c: "", col_d: "", col_e: "", col_f: "" });
const letter = (c: Column) => c.slice(4).toUpperCase();

type Draft = { id: number | null; name: string; columnCount: number; labels: Partial<Record<Column, string>>; keys: MatchKey[]; rows: DraftRow[]; description: string | null; sortIndex: number };

function SetEditor({ initial, onClose, onSaved }: { initial: Draft; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [d, setD] = useState<Draft>(initial);
  const [test, setTest] = useState<Evaluation | null>(null);
  const [paste, setPaste] = useState<{ step: number; text: string } | null>(null);
  const shown = COLUMNS.slice(0, d.columnCount - 1);
  const dirty = d.name.trim() !== "" || d.rows.some((r) => r.match_value.trim() || COLUMNS.some((c) => r[c].trim()));

  const setKey = (i: number, k: MatchKey) => setD((x) => ({ ...x, keys: x.keys.map((o, j) => (j === i ? k : o)) }));
  const setRow = (r: DraftRow, patch: Partial<DraftRow>) => setD((x) => ({ ...x, rows: x.rows.map((o) => (o === r ? { ...o, ...patch } : o)) }));
  const removeStep = (i: number) =>
    setD((x) => ({ ...x, keys: x.keys.filter((_, j) => j !== i), rows: x.rows.filter((r) => r.key_index !== i).map((r) => (r.key_index > i ? { ...r, key_index: r.key_index - 1 } : r)) }));

  const move = (i: number, dir: -1 | 1) => {
    setPaste(null);
    setD((x) => {
      const m = moveStep(x.keys, x.rows, i, dir);
      return m ? { ...x, ...m } : x;
    });
  };

  // Pasted or imported cells become rows of the step, as far as they are new.
  const addCells = (step: number, cells: string[][]) => {
    const out = importIntoStep(d.rows, step, d.columnCount, cells);
    if (out.kind === "success") setD((x) => ({ ...x, rows: out.rows, columnCount: out.columnCount }));
    showToast(out.message, out.kind);
    return out.kind !== "error";
  };

  const importFile = async (step: number) => {
    const path = await pick({ kind: "open", title: "Import…", filters: [{ name: "Brantle set", extensions: ["tsv", "csv", "txt", "xlsx"] }] });
    if (!path) return;
    try {
      const read = await callCommand("roster_import_read", { path });
      addCells(step, importedCells(read.rows));
    } catch (e) {
      showToast(`Import failed: ${errorText(e)}`, "error");
    }
  };

  // Tab out of the last input of a step's last row opens a new row.
  const tabAddsRow = (step: number, isLast: boolean) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Tab" || e.shiftKey || !isLast) return;
    e.preventDefault();
    setD((x) => ({ ...x, rows: [...x.rows, emptyRow(step)] }));
    const box = e.currentTarget.closest("[data-step-rows]");
    requestAnimationFrame(() => box?.querySelector<HTMLInputElement>("[data-row]:last-of-type input")?.focus());
  };

  const save = async () => {
    const problem = validateSet(d.name, d.keys, d.rows);
    if (problem) {
      showToast(problem, "error");
      return;
    }
    const labels: BrantleColumnLabels = {};
    for (const c of COLUMNS) {
      const label = (d.labels[c] ?? "").trim();
      if (label) labels[c] = label;
    }
    const input = { name: d.name.trim(), column_count: d.columnCount, column_labels_json: jsonText(labels), match_keys_json: jsonText<BrantleMatchKey[]>(d.keys), description: d.description, sort_index: d.sortIndex };
    const rows = rowsToSave(d.rows, d.columnCount);
    try {
      let id = d.id;
      if (id === null) id = await callCommand("brantle_sets_create", { input });
      else await callCommand("brantle_sets_update", { input: { ...input, id } });
      await callCommand("brantle_set_rows_replace", { setId: id, rows });
      showToast(`${d.id === null ? "Created" : "Updated"} ${input.name} · ${rows.length} ${rows.length === 1 ? "row" : "rows"}`, "success");
      onSaved();
    } catch (e) {
      showToast(`Save failed: ${errorText(e)}`, "error");
    }
  };

  const testPhoto = async () => {
    const path = await pick({ kind: "open", title: "Test with a photo…", filters: [{ name: "Photo", extensions: ["jpg", "jpeg", "cr2", "cr3", "nef", "arw", "dng", "raf"] }] });
    if (!path) return;
    const tags = new Set(["ExifIFD:SerialNumber", "IFD0:Model", "IFD0:Make", "ExifIFD:LensModel", "XMP-xmpMM:PreservedFileName"]);
    for (const k of d.keys) if (k.source === "exif" && k.tag) tags.add(k.tag);
    try {
      const [file] = await callCommand("metadata_read_for_photos", { filePaths: [path], tags: [...tags], fromOriginal: true });
      setTest(evaluateSet(d.keys, d.rows, path, file?.tags ?? {}));
    } catch (e) {
      showToast(`Couldn't read that photo: ${errorText(e)}`, "error");
    }
  };

  return (
    <ModalDialog
      open
      onClose={onClose}
      title={d.id === null ? "Create Brantle Set" : `Edit Brantle Set · ${initial.name}`}
      widthClass="max-w-5xl"
      dirty={dirty}
      onSave={save}
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={closeAsking}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => void save()}>
            {d.id === null ? "Create" : "Save"}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <label className="flex items-center gap-2">
          Name
          <input aria-label="Set name" className="tl-input flex-1" value={d.name} onChange={(e) => setD({ ...d, name: e.target.value })} />
        </label>
        <label className="flex items-center gap-2">
          Number of columns
          <select aria-label="Number of columns" className="tl-input" value={d.columnCount} onChange={(e) => setD({ ...d, columnCount: Number(e.target.value) })}>
            {[2, 3, 4, 5, 6].map((n) => (
              <option key={n}>{n}</option>
            ))}
          </select>
        </label>
        <div className="flex flex-wrap gap-2">
          {shown.map((c) => (
            <label key={c} className="flex items-center gap-1">
              <input aria-label={`Label of column ${letter(c)}`} placeholder={`Column ${letter(c)}`} className="tl-input w-32" value={d.labels[c] ?? ""} onChange={(e) => setD({ ...d, labels: { ...d.labels, [c]: e.target.value } })} />
              <code className="tl-muted text-xs">{`{brantle_${c.slice(4)}}`}</code>
            </label>
          ))}
        </div>
        <h3 className="font-semibold">Identify by, in order</h3>
        {d.keys.map((k, i) => (
          <div key={i} className="rounded border border-[color:var(--tl-border)] p-2" data-testid={`step-${i + 1}`}>
            <div className="flex flex-wrap items-center gap-2">
              <span>{i + 1}.</span>
              <select aria-label={`Step ${i + 1} source`} className="tl-input" value={presetOf(k)} onChange={(e) => setKey(i, { ...presetKey(Number(e.target.value), k.fills), ...(k.label ? { label: k.label } : {}) })}>
                {PRESETS.map(([label], pi) => (
                  <option key={label} value={pi}>
                    {label}
                  </option>
                ))}
              </select>
              {shown.map((c) => (
                <label key={c} className="flex items-center gap-1">
                  <input type="checkbox" aria-label={`Step ${i + 1} fills ${letter(c)}`} checked={k.fills.includes(c)} onChange={(e) => setKey(i, { ...k, fills: e.target.checked ? [...k.fills, c] : k.fills.filter((f) => f !== c) })} />
                  {letter(c)}
                </label>
              ))}
              <button type="button" className="tl-icon-button" aria-label={`Move step ${i + 1} up`} disabled={i === 0} onClick={() => move(i, -1)}>
                ↑
              </button>
              <button type="button" className="tl-icon-button" aria-label={`Move step ${i + 1} down`} disabled={i === d.keys.length - 1} onClick={() => move(i, 1)}>
                ↓
              </button>
              <button type="button" className="tl-icon-button" aria-label="Remove step" onClick={() => {
                  setPaste(null);
                  removeStep(i);
                }}
              >
                <CloseIcon />
              </button>
            </div>
            <p className="tl-muted mt-1 text-xs" data-testid={`step-${i + 1}-hint`}>
              {PRESETS[presetOf(k)][4]}
            </p>
            <div data-step-rows>
              {d.rows
                .filter((r) => r.key_index === i)
                .map((r, ri, list) => {
                  const cols = shown.filter((c) => k.fills.includes(c));
                  const lastRow = ri === list.length - 1;
                  return (
                    <div key={ri} className="mt-1 flex gap-1" data-row>
                      <input
                        aria-label={`Step ${i + 1} match value`}
                        placeholder={k.source === "folder" ? "101" : "032021001234"}
                        className="tl-input w-40"
                        value={r.match_value}
                        onChange={(e) => setRow(r, { match_value: e.target.value })}
                        onKeyDown={tabAddsRow(i, lastRow && cols.length === 0)}
                      />
                      {cols.map((c, ci) => (
                        <input
                          key={c}
                          aria-label={`Step ${i + 1} column ${letter(c)}`}
                          placeholder={d.labels[c] || `Column ${letter(c)}`}
                          className="tl-input w-40"
                          value={r[c]}
                          onChange={(e) => setRow(r, { [c]: e.target.value })}
                          onKeyDown={tabAddsRow(i, lastRow && ci === cols.length - 1)}
                        />
                      ))}
                      <button type="button" className="tl-icon-button" aria-label="Remove row" onClick={() => setD((x) => ({ ...x, rows: x.rows.filter((o) => o !== r) }))}>
                        <CloseIcon />
                      </button>
                    </div>
                  );
                })}
            </div>
            <div className="mt-1 flex gap-3 text-xs">
              <button type="button" className="tl-link" onClick={() => setD((x) => ({ ...x, rows: [...x.rows, emptyRow(i)] }))}>
                + Add row
              </button>
              <button type="button" className="tl-link" onClick={() => setPaste({ step: i, text: "" })}>
                Paste
              </button>
              <button type="button" className="tl-link" onClick={() => void importFile(i)}>
                Import…
              </button>
            </div>
            {paste?.step === i && (
              <div className="mt-2 flex flex-col gap-1">
                <textarea
                  aria-label={`Rows to paste into step ${i + 1}`}
                  className="tl-input h-24 w-full font-mono text-xs"
                  placeholder={"One row per line: the match value, then columns B to F, separated by tabs or commas"}
                  autoFocus
                  value={paste.text}
                  onChange={(e) => setPaste({ step: i, text: e.target.value })}
                />
                <div className="flex gap-2">
                  <button type="button" className="tl-btn tl-btn-primary" onClick={() => addCells(i, parsePasted(paste.text)) && setPaste(null)}>
                    Add rows
                  </button>
                  <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setPaste(null)}>
                    Cancel
                  </button>
                </div>
              </div>
            )}
          </div>
        ))}
        <button type="button" className="tl-link self-start" onClick={() => setD((x) => ({ ...x, keys: [...x.keys, presetKey(0, [])] }))}>
          + Add another way to identify
        </button>
        <div>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void testPhoto()}>
            {test ? "Pick another photo…" : "Test with a photo…"}
          </button>
          {test && (
            <ul className="mt-2" data-testid="brantle-test">
              {test.steps.map((s, i) => (
                <li key={i}>
                  {stepCaption(d.keys[i])}: {s.text || "(nothing to match on)"} — {s.matched ? "matched" : "no match"}
                  {s.matched && s.filled.length === 0 ? " — matched, but filled nothing — check its column ticks, or a step above already filled them" : s.filled.length ? ` (fills ${s.filled.map(letter).join(", ")})` : ""}
                </li>
              ))}
              {shown.map((c) => (
                <li key={c}>
                  {`{brantle_${c.slice(4)}}`}: {test.columns[c] || "—"}
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
      {dialog}
    </ModalDialog>
  );
}

const NEW_DRAFT = (): Draft => ({ id: null, name: "", columnCount: 2, labels: {}, keys: [presetKey(0, ["col_b"])], rows: [emptyRow(0), emptyRow(0)], description: null, sortIndex: 0 });

// An existing set as the editor holds it, with its rows.
async function draftOf(s: BrantleSet): Promise<Draft> {
  const rows = await callCommand("brantle_set_rows_list", { setId: s.id });
  const keys = parseMatchKeys(s.match_keys_json);
  return {
    id: s.id,
    name: s.name,
    columnCount: s.column_count,
    labels: parseColumnLabels(s.column_labels_json),
    keys: keys.length ? keys : [presetKey(0, ["col_b"])],
    rows: rows.map((r) => ({ key_index: r.key_index, match_value: r.match_value, col_b: r.col_b ?? "", col_c: r.col_c ?? "", col_d: r.col_d ?? "", col_e: r.col_e ?? "", col_f: r.col_f ?? "" })),
    description: s.description,
    sortIndex: s.sort_index,
  };
}

// The screen as the settings tab "brantle" shows it: without the route's
// close button and way back to the IPTC editor.
export function BrantleSettingsSection() {
  return <BrantleScreen embedded />;
}

export default function BrantleScreen({ embedded = false }: { embedded?: boolean }) {
  const navigate = useNavigate();
  const location = useLocation();
  const { showToast } = useToast();
  const [sets, setSets] = useState<BrantleSet[]>([]);
  const [bindings, setBindings] = useState<Bindings>({ templates: {}, folders: {}, fallback: null });
  const [filter, setFilter] = useState("");
  // The metadata screen may ask for a new set, or one set, to be opened.
  const asked = (location.state as { open?: unknown } | null)?.open;
  const [editing, setEditing] = useState<Draft | null>(() => (asked === "new" ? NEW_DRAFT() : null));
  const openAsked = useRef(typeof asked === "number" ? asked : null);
  const [backToEditor] = useState(() => !embedded && returnOffered(readStored(RETURN_KEY), Date.now()));

  const [generation, setGeneration] = useState(0);
  const load = useCallback(() => setGeneration((g) => g + 1), []);

  // The sets and their bindings, read again after each change here; a set
  // asked for by the metadata screen opens once it is read.
  usePromised(
    (stillAsked) =>
      Promise.all([
        callCommand("brantle_sets_list").then(
          async (list) => {
            if (!stillAsked()) return;
            setSets(list);
            const wanted = list.find((s) => s.id === openAsked.current);
            openAsked.current = null;
            if (!wanted) return;
            await draftOf(wanted).then(
              (d) => stillAsked() && setEditing(d),
              (e: unknown) => stillAsked() && showToast(`Rows load failed: ${errorText(e)}`, "error"),
            );
          },
          (e: unknown) => stillAsked() && showToast(`Brantle sets load failed: ${errorText(e)}`, "error"),
        ),
        loadBindings().then((b) => stillAsked() && setBindings(b)),
      ]),
    [generation, showToast],
  );

  const edit = (s: BrantleSet) =>
    draftOf(s).then(setEditing, (e: unknown) => showToast(`Rows load failed: ${errorText(e)}`, "error"));

  const remove = async (s: BrantleSet) => {
    const users = usersOf(s.id, bindings);
    const tail = users.length
      ? ` Still pointed at by ${users.map((u) => (u.kind === "template" ? `template "${u.name}"` : u.kind === "folder" ? `folder "${baseName(u.name)}"` : "the global default")).join(", ")} — those keep their binding and simply stop filling {brantle_*}.`
      : " Any template still pointing at this set will simply stop filling {brantle_*} — nothing will be written incorrectly.";
    if (!window.confirm(`Delete Brantle set "${s.name}"? Its ${plural(s.row_count, "row")} go with it.${tail}`)) return;
    try {
      await callCommand("brantle_sets_delete", { id: s.id });
      showToast(`${s.name} deleted`, "success");
      load();
    } catch (e) {
      showToast(`Delete failed: ${errorText(e)}`, "error");
    }
  };

  const f = filter.trim().toLowerCase();
  const shown = sets.filter((s) => !f || s.name.toLowerCase().includes(f) || (s.description ?? "").toLowerCase().includes(f));

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-3 p-6" data-testid="brantle-screen">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-xl font-semibold">Brantle sets</h1>
          <p className="tl-muted text-sm">
            Fill metadata from what the photo already carries. Match on the camera body serial, the card folder or the folder name, and the matching row’s columns become {"{brantle_b}…{brantle_f}"} in your XMP template. Nothing to tag,
            nothing to type.
          </p>
        </div>
        <div className="flex items-center gap-2">
          {backToEditor && (
            <button
              type="button"
              className="tl-link whitespace-nowrap"
              onClick={() => {
                writeStored(RETURN_KEY, null);
                navigate("/metadata");
              }}
            >
              ← Back to the IPTC editor
            </button>
          )}
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => setEditing(NEW_DRAFT())}>
            + New Brantle Set
          </button>
          {!embedded && (
            <button type="button" className="tl-icon-button" aria-label="Close" onClick={() => navigate("/browse")}>
              <CloseIcon />
            </button>
          )}
        </div>
      </div>
      <input aria-label="Filter sets" placeholder="Filter by name or description" className="tl-input" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {sets.length === 0 ? (
        <div className="tl-muted text-sm">
          <p>No Brantle sets yet.</p>
          <ul className="list-disc pl-5">
            <li>Camera body serial → photographer: each body’s serial names who shot with it.</li>
            <li>Card folder → part of the game: each card folder names the half or period it holds.</li>
          </ul>
        </div>
      ) : shown.length === 0 ? (
        <p className="tl-muted text-sm">No matches for "{filter.trim()}".</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {shown.map((s) => {
            const users = usersOf(s.id, bindings);
            return (
              <li key={s.id} className="flex items-center justify-between rounded border border-[color:var(--tl-border)] p-3">
                <div>
                  <div className="font-medium">{s.name}</div>
                  <div className="tl-muted text-xs">
                    {plural(s.column_count, "column")} · {plural(s.row_count, "row")} · {parseMatchKeys(s.match_keys_json).map(stepCaption).join(" → ")}
                  </div>
                  <div className="tl-muted text-xs">
                    {users.length
                      ? `Used by ${users.map((u) => (u.kind === "template" ? `"${u.name}"` : u.kind === "folder" ? baseName(u.name) : "default template")).join(", ")}`
                      : "Not linked yet — bind it in Ctrl+I"}
                  </div>
                </div>
                <div className="flex gap-2">
                  <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void edit(s)}>
                    Edit
                  </button>
                  <button type="button" className="tl-btn tl-btn-secondary tl-danger" onClick={() => void remove(s)}>
                    Delete
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {editing && (
        <SetEditor
          initial={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            load();
          }}
        />
      )}
    </div>
  );
}

function usersOf(id: number, b: Bindings): { kind: "template" | "folder" | "default"; name: string }[] {
  return [
    ...Object.entries(b.templates)
      .filter(([, v]) => v === id)
      .map(([name]) => ({ kind: "template" as const, name })),
    ...Object.entries(b.folders)
      .filter(([, v]) => v === id)
      .map(([name]) => ({ kind: "folder" as const, name })),
    ...(b.fallback === id ? [{ kind: "default" as const, name: "" }] : []),
  ];
}
