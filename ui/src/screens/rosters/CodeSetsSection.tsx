// The "Custom codes" section: the code sets with filter, sort, export and
// delete, and the dialog that creates or edits one.
import { useCallback, useEffect, useRef, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { localDate, localeBase } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { saveDialog } from "./api";
import {
  addAllStarters,
  addStarter,
  codeSetFileName,
  codeSetProblem,
  emptyRow,
  mergeRows,
  parsePaste,
  rowsToWrite,
  sortByCode,
  sourceBadge,
  SPORTS,
  STARTER_CODES,
  type FormRow,
  type MergeResult,
  type Sport,
} from "./codeSetRules";
import { DialogButtons } from "./dialogParts";
import { plural } from "./labels";
import { codeSetExportTable } from "./outputColumns";
import { pathPrompt, useAsk } from "./useAsk";
import { removeAndReload } from "./removeItem";
import { firstOrUpdate, publishCodeSet, shareFailed } from "../teamLibrary/publish";
import { LOCKED_TIP, TeamBadge, useShareState } from "../teamLibrary/shareUi";
import { CloseIcon } from "../../frame/icons";
import type { CodeSet, CodeSetRow } from "../../host/contract";

const LETTERS = ["B", "C", "D", "E", "F"];

function fromStored(r: CodeSetRow): FormRow {
  return { code: r.code, values: [r.col_b, r.col_c, r.col_d, r.col_e, r.col_f].map((v) => v ?? "") };
}

export function CodeSetDialog({ set, onClose, onSaved }: { set: CodeSet | null; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const { pick, dialog: pathDialog } = usePathDialog();
  const [name, setName] = useState(set?.name ?? "");
  const [columnCount, setColumnCount] = useState(set?.column_count ?? 2);
  const [rows, setRows] = useState<FormRow[]>([emptyRow(), emptyRow()]);
  const [sport, setSport] = useState<Sport>("football");
  const [paste, setPaste] = useState("");
  const [saving, setSaving] = useState(false);
  const focused = useRef<{ row: number; col: number; caret: number } | null>(null);

  useEffect(() => {
    if (!set) return;
    callCommand("code_set_rows_list", { setId: set.id }).then(
      (list) => setRows(list.length > 0 ? list.map(fromStored) : [emptyRow(), emptyRow()]),
      (e) => showToast(failedText("Rows load", e), "error"),
    );
  }, [set, showToast]);

  const apply = (m: MergeResult) => {
    if (m.rows) setRows(m.rows);
    if (m.columnCount) setColumnCount(m.columnCount);
    showToast(m.toast.text, m.toast.kind);
  };

  const upload = async () => {
    try {
      const path = await pick({ kind: "open", title: "Upload code set", filters: [{ name: "Code set", extensions: ["tsv", "csv", "txt", "xlsx"] }] });
      if (!path) return;
      const read = await callCommand("roster_import_read", { path });
      apply(
        mergeRows(
          rows,
          read.rows.map((r) => ({ code: r.shortcode ?? "", values: [...r.cols, "", "", "", "", ""].slice(0, 5) })),
          columnCount,
        ),
      );
    } catch (e) {
      showToast(failedText("Import", e), "error");
    }
  };

  const insertToken = (token: string) => {
    const f = focused.current;
    if (!f) {
      showToast("Click a value cell first, then a token", "info");
      return;
    }
    setRows((rs) =>
      rs.map((r, i) => {
        if (i !== f.row) return r;
        const v = r.values[f.col];
        const values = [...r.values];
        values[f.col] = v.slice(0, f.caret) + token + v.slice(f.caret);
        return { ...r, values };
      }),
    );
  };

  const setCell = (row: number, col: number | "code", value: string) =>
    setRows((rs) =>
      rs.map((r, i) => {
        if (i !== row) return r;
        if (col === "code") return { ...r, code: value };
        const values = [...r.values];
        values[col] = value;
        return { ...r, values };
      }),
    );

  const save = async () => {
    const problem = codeSetProblem(name, columnCount, rows);
    if (problem) {
      showToast(problem, "error");
      throw new Error(problem);
    }
    setSaving(true);
    try {
      let id: number;
      if (set) {
        id = set.id;
        await callCommand("code_sets_update", {
          input: { id, name: name.trim(), column_count: columnCount, description: set.description, source_file: set.source_file, sort_index: set.sort_index },
        });
      } else {
        id = await callCommand("code_sets_create", {
          input: { name: name.trim(), column_count: columnCount, description: null, source: "local", source_file: null, sort_index: 0 },
        });
      }
      const out = rowsToWrite(rows, columnCount);
      await callCommand("code_set_rows_replace", { setId: id, rows: out });
      showToast(`${set ? "Updated" : "Created"} ${name.trim()} · ${out.length} row${plural(out.length)}`, "success");
      onSaved();
      onClose();
    } catch (e) {
      showToast(failedText("Save", e), "error");
      throw e;
    } finally {
      setSaving(false);
    }
  };

  const starters = STARTER_CODES[sport];
  const valueCols = columnCount - 1;
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={set ? `Edit Code Set · ${set.name}` : "Create Code Set"}
      widthClass="max-w-5xl"
      dirty={name !== "" || rows.some((r) => r.code !== "" || r.values.some((v) => v !== ""))}
      onSave={save}
      actions={<DialogButtons onCancel={onClose} label="Save" disabled={saving} onPrimary={save} />}
    >
      <div className="max-h-[70vh] space-y-3 overflow-auto text-sm">
        <div className="flex flex-wrap items-end gap-3">
          <label className="flex flex-col gap-1">
            <span className="font-medium">Code set name</span>
            <input className="tl-input" aria-label="Code set name" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <div>
            <div className="font-medium">Columns</div>
            <div className="flex gap-1" data-testid="code-set-columns">
              {[2, 3, 4, 5, 6].map((n) => (
                <button
                  key={n}
                  type="button"
                  aria-pressed={columnCount === n}
                  className={`tl-btn ${columnCount === n ? "tl-btn-primary" : "tl-btn-secondary"}`}
                  onClick={() => setColumnCount(n)}
                >
                  {n}
                </button>
              ))}
            </div>
          </div>
        </div>
        <div className="rounded border p-2">
          <div className="flex flex-wrap gap-1">
            {SPORTS.map((s) => (
              <button
                key={s.id}
                type="button"
                className={`tl-btn ${sport === s.id ? "tl-btn-primary" : "tl-btn-secondary"}`}
                onClick={() => setSport(s.id)}
              >
                {s.label}
              </button>
            ))}
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => apply(addAllStarters(rows, sport))}>
              + Add all
            </button>
          </div>
          <div className="tl-muted my-1 text-xs">{starters.length} codes · click a code to add, or add the whole set</div>
          <div className="flex flex-wrap gap-1">
            {starters.map(([code, text]) => (
              <button key={code} type="button" className="tl-btn tl-btn-secondary text-xs" title={text} onClick={() => apply(addStarter(rows, code, text))}>
                {code}
              </button>
            ))}
          </div>
        </div>
        <div className="rounded border p-2">
          <div className="font-medium">Paste cells</div>
          <textarea
            className="tl-input h-20 w-full font-mono"
            aria-label="Paste cells"
            placeholder={"hc\tHead coach\nref\tReferee"}
            value={paste}
            onChange={(e) => setPaste(e.target.value)}
          />
          <div className="flex items-center gap-2">
            <span className="tl-muted flex-1 text-xs">Tab or comma separated. Column A = code, B–F = values.</span>
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              onClick={() => {
                const m = mergeRows(rows, parsePaste(paste), columnCount);
                apply(m);
                if (m.rows) setPaste("");
              }}
            >
              Add rows
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void upload()}>
              Upload file…
            </button>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-1">
          {[1, 2, 3, 4].map((n) => (
            <span key={n} className="flex gap-0.5">
              <button
                type="button"
                className="tl-btn tl-btn-secondary text-xs"
                title={`Team in slot ${n}: the team in that slot of whichever roster the set is attached to`}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => insertToken(`{team${n}}`)}
              >
                {`{team${n}}`}
              </button>
              <button type="button" className="tl-btn tl-btn-secondary text-xs" onMouseDown={(e) => e.preventDefault()} onClick={() => insertToken(`{team${n}_the}`)}>
                _the
              </button>
            </span>
          ))}
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setRows((r) => sortByCode(r))}>
            Sort A–Z
          </button>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setRows((r) => [emptyRow(), ...r])}>
            + Add
          </button>
        </div>
        <table className="w-full text-xs" data-testid="code-set-rows">
          <thead>
            <tr className="text-left">
              <th>A (code)</th>
              {LETTERS.slice(0, valueCols).map((l) => (
                <th key={l}>{l}</th>
              ))}
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i} data-testid="code-set-row">
                <td>
                  <input className="tl-input w-full font-mono" aria-label={`Code ${i + 1}`} value={r.code} onChange={(e) => setCell(i, "code", e.target.value)} />
                </td>
                {r.values.slice(0, valueCols).map((v, c) => (
                  <td key={c}>
                    <input
                      className="tl-input w-full"
                      aria-label={`${LETTERS[c]} ${i + 1}`}
                      value={v}
                      onChange={(e) => setCell(i, c, e.target.value)}
                      onSelect={(e) => (focused.current = { row: i, col: c, caret: e.currentTarget.selectionStart ?? v.length })}
                      onFocus={(e) => (focused.current = { row: i, col: c, caret: e.currentTarget.selectionStart ?? v.length })}
                      onKeyDown={(e) => {
                        if (e.key === "Tab" && !e.shiftKey && i === rows.length - 1 && c === valueCols - 1) {
                          e.preventDefault();
                          setRows((rs) => [emptyRow(), ...rs]);
                        }
                      }}
                    />
                  </td>
                ))}
                <td>
                  <button
                    type="button"
                    className="tl-icon-button"
                    title="Delete row"
                    disabled={rows.length <= 1}
                    onClick={() => setRows((rs) => rs.filter((_, j) => j !== i))}
                  >
                    <CloseIcon />
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {pathDialog}
    </ModalDialog>
  );
}

type SortBy = "name" | "rows" | "recent";

export default function CodeSetsSection() {
  const { showToast } = useToast();
  const [dialog, ask] = useAsk();
  const [sets, setSets] = useState<CodeSet[]>([]);
  const [filter, setFilter] = useState("");
  const [sortBy, setSortBy] = useState<SortBy>("name");
  const [editing, setEditing] = useState<CodeSet | null | "new">(null);
  const [confirming, setConfirming] = useState<number | null>(null);
  const { share, reloadShare } = useShareState("code_set");
  const [sharing, setSharing] = useState(false);

  const shareSet = async (s: CodeSet) => {
    setSharing(true);
    try {
      const r = await publishCodeSet(s.id);
      showToast(firstOrUpdate(r, `${s.name} shared with the team.`, `${s.name}: team copy updated (v${r.version}).`), "success");
    } catch (e) {
      showToast(shareFailed(e), "error");
    } finally {
      setSharing(false);
      reloadShare();
    }
  };

  const load = useCallback(
    () => callCommand("code_sets_list").then(setSets, (e) => showToast(failedText("Code sets load", e), "error")),
    [showToast],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const f = filter.trim().toLowerCase();
  const shown = sets
    .filter((s) => !f || s.name.toLowerCase().includes(f) || (s.description ?? "").toLowerCase().includes(f))
    .sort((a, b) =>
      sortBy === "rows"
        ? b.row_count - a.row_count || localeBase(a.name, b.name)
        : sortBy === "recent"
          ? (b.updated_at > a.updated_at ? 1 : b.updated_at < a.updated_at ? -1 : 0)
          : localeBase(a.name, b.name),
    );

  const exportSet = async (s: CodeSet) => {
    try {
      const path = await saveDialog(
        "Export code set",
        codeSetFileName(s.name, localDate()),
        [
          { name: "TSV", extensions: ["tsv"] },
          { name: "Tab-delimited text", extensions: ["txt"] },
          { name: "Excel workbook", extensions: ["xlsx"] },
        ],
        pathPrompt(ask),
      );
      if (!path) return;
      const rows = await callCommand("code_set_rows_list", { setId: s.id });
      const table = codeSetExportTable(s.column_count, rows);
      const n = path.toLowerCase().endsWith(".xlsx")
        ? await callCommand("rosters_export_xlsx", { path, header: table.header, rows: table.rows })
        : await callCommand("rosters_export_tsv", { path, header: table.header, rows: table.rows });
      showToast(`Exported ${n} code${plural(n)}`, "success");
    } catch (e) {
      showToast(failedText("Export", e), "error");
    }
  };

  const remove = async (s: CodeSet) => {
    if (confirming !== s.id) {
      setConfirming(s.id);
      return;
    }
    setConfirming(null);
    await removeAndReload(s.name, () => callCommand("code_sets_delete", { id: s.id }), showToast, load);
  };

  return (
    <div className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <h1 className="text-xl font-semibold" data-testid="screen-title">
          Custom codes
        </h1>
        <input className="tl-input" aria-label="Filter code sets" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <select className="tl-input" aria-label="Sort code sets" value={sortBy} onChange={(e) => setSortBy(e.target.value as SortBy)}>
          <option value="name">Name</option>
          <option value="rows">Rows</option>
          <option value="recent">Recent</option>
        </select>
        <button type="button" className="tl-btn tl-btn-primary" onClick={() => setEditing("new")}>
          + New code set
        </button>
      </div>
      <ul className="divide-y rounded border" style={{ borderColor: "var(--tl-border)" }}>
        {shown.map((s) => (
          <li key={s.id} className="flex items-center gap-3 px-3 py-2" data-testid="code-set-line">
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2">
                <span className="font-medium">{s.name}</span>
                <span className="tl-muted rounded border px-1.5 text-xs">{sourceBadge(s.source)}</span>
                <TeamBadge shared={share.shared.has(s.id)} locked={share.locked.has(s.id)} />
              </div>
              <div className="tl-muted text-xs">
                {s.column_count} column{plural(s.column_count)} · {s.row_count} row{plural(s.row_count)}
                {s.description ? ` · ${s.description}` : ""}
              </div>
            </div>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={share.locked.has(s.id)} title={share.locked.has(s.id) ? LOCKED_TIP : undefined} onClick={() => setEditing(s)}>
              Edit
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={sharing} title="Send this set to every machine on your team" onClick={() => void shareSet(s)}>
              Share
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void exportSet(s)}>
              Export…
            </button>
            <button
              type="button"
              className="tl-btn tl-btn-secondary tl-danger"
              disabled={share.locked.has(s.id)}
              title={share.locked.has(s.id) ? LOCKED_TIP : confirming === s.id ? `Click again to delete "${s.name}" and its ${s.row_count} row${plural(s.row_count)}` : undefined}
              onClick={() => void remove(s)}
            >
              {confirming === s.id ? "Confirm delete" : "Delete"}
            </button>
          </li>
        ))}
      </ul>
      {editing !== null && (
        <CodeSetDialog set={editing === "new" ? null : editing} onClose={() => setEditing(null)} onSaved={() => void load()} />
      )}
      {dialog}
    </div>
  );
}
