// Export the people of a scope to CSV, edit them in a spreadsheet, and bring
// the edits back after a preview of every change and error.
import { useEffect, useMemo, useState } from "react";
import { Link, useLocation } from "react-router-dom";
import { failedText, useToast } from "../../frame/toast";
import { Card } from "../common/ui";
import { counted, errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { organizationsApi, type Organization } from "../organizations/api";
import { subjectsCsvApi, type Preview } from "./api";
import { readCsvScope, subjectsCsvFileName } from "./rules";
import { traceFailure } from "../../frame/activity";

const DANGER: [string, string][] = [
  ["Don't change the Record ID column.", "The leftmost column (named record_id) is how we match your edits to the right person. If you change it, the row becomes orphaned and the import will flag it as an error."],
  ["Don't rename or reorder the columns.", "If the header row doesn't match exactly, the whole import aborts before anything changes."],
  ["Don't add new rows.", "Adding people from CSV requires picking org and category, which aren't in this file. Add people in the Subjects screen instead."],
  ["Deleting rows in the CSV doesn't delete people.", "Removed rows are simply ignored — the missing subjects stay in the database untouched. Delete people from the Subjects screen if that's what you actually want."],
  ["Excel's leftmost gutter is not the Record ID.", "Excel numbers rows 1, 2, 3 in the far left margin — those are Excel's row numbers, not ours. Our Record ID is the first column of data."],
  ["The is_staff column accepts true / false.", "Also accepts yes / no, 1 / 0, or blank (= false). Anything else flags as an error."],
];

const CSV_FILTER = [{ name: "CSV", extensions: ["csv"] }];

function Figure({ label, value, tone = "" }: { label: string; value: number; tone?: string }) {
  return (
    <div className="rounded border border-[color:var(--tl-border)] px-3 py-2" data-testid={`figure-${label}`}>
      <div className={`text-lg font-semibold ${tone}`}>{value}</div>
      <div className="tl-muted text-xs">{label}</div>
    </div>
  );
}

const shown = (v: string) => (v === "" ? <em className="tl-muted">empty</em> : v);

export default function SubjectsCsvScreen() {
  const { showToast } = useToast();
  const location = useLocation();
  const scope = useMemo(() => readCsvScope(location.search), [location.search]);
  const { pick, dialog } = usePathDialog();
  const [orgs, setOrgs] = useState<Organization[]>([]);
  const [path, setPath] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [busy, setBusy] = useState<"choose" | "apply" | "export" | null>(null);
  const [showUnchanged, setShowUnchanged] = useState(false);

  useEffect(() => {
    organizationsApi.list().then(setOrgs, traceFailure("organizations"));
  }, []);
  const org = orgs.find((o) => o.id === scope.org);
  const scopeText = scope.label ?? org?.name ?? "No organization selected";

  const runPreview = async (p: string) => {
    setPreview(null);
    setPreviewError(null);
    try {
      setPreview(await subjectsCsvApi.preview(p));
    } catch (e) {
      setPreviewError(errorText(e));
    }
  };

  const exportCsv = async () => {
    if (scope.org === null) {
      showToast("Pick an organization in the Subjects list before exporting.", "error");
      return;
    }
    setBusy("export");
    try {
      // The scope line comes from the address, the organization's name from
      // a list that may still be loading, or fail: the file is named after it either way.
      const name = org?.name ?? (await organizationsApi.list().then((list) => list.find((o) => o.id === scope.org)?.name, () => undefined));
      const target = await pick({ kind: "save", title: "Export subjects to CSV", defaultPath: subjectsCsvFileName(name), filters: CSV_FILTER });
      if (!target) return;
      const r = await subjectsCsvApi.exportCsv(target, { organizationId: scope.org, categoryId: scope.cat, subcategoryId: scope.sub, includeUncategorized: true });
      showToast(`Exported ${counted(r.row_count, "subject")}.`, "success");
    } catch (e) {
      showToast(failedText("Export", e), "error");
    } finally {
      setBusy(null);
    }
  };

  const choose = async () => {
    setBusy("choose");
    try {
      const chosen = await pick({ kind: "open", title: "Import subjects CSV", filters: CSV_FILTER });
      if (!chosen) return;
      setPath(chosen);
      await runPreview(chosen);
    } catch (e) {
      setPreviewError(errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const apply = async () => {
    if (!preview || !path) return;
    if (preview.summary.errors > 0) return showToast("Fix the errors first, then re-preview.", "error");
    if (preview.summary.changes === 0) return showToast("Nothing to apply — CSV matches the database.", "info");
    setBusy("apply");
    try {
      const r = await subjectsCsvApi.apply(path);
      showToast(`Applied ${counted(r.updated_count, "update")}.`, "success");
      await runPreview(path);
    } catch (e) {
      showToast(failedText("Apply", e), "error");
    } finally {
      setBusy(null);
    }
  };

  const s = preview?.summary;
  return (
    <div className="h-full overflow-auto p-6">
      <div className="mx-auto flex max-w-5xl flex-col gap-4">
        <div>
          <Link to="/subjects" className="tl-link text-sm">
            ← Back to Subjects
          </Link>
          <h1 className="mt-2 text-xl font-semibold" data-testid="screen-title">
            Subjects CSV — Export & Import
          </h1>
          <p className="tl-muted text-sm">
            Edit your people in a spreadsheet, then re-import. Names, IDs, teams, jerseys, positions, reference numbers, grade/year, and staff flag only — category and program structure stay app-managed.
          </p>
        </div>

        <Card title="Export">
          <p className="text-sm">
            Current scope: <strong data-testid="csv-scope">{scopeText}</strong>
          </p>
          <p className="tl-muted my-2 text-sm">
            {"Exports every subject in this scope. The first column is the Record ID — that's the value the database uses to match your edits back to the right person. Leave it alone."}
          </p>
          <button type="button" className="tl-btn tl-btn-primary" disabled={scope.org === null || busy === "export"} onClick={exportCsv}>
            Export CSV…
          </button>
        </Card>

        <Card title="Import">
          <div className="flex items-center gap-3">
            <button type="button" className="tl-btn tl-btn-primary" disabled={busy === "choose"} onClick={choose}>
              Choose CSV file…
            </button>
            {path && <span className="font-mono text-xs">{path}</span>}
          </div>
          {previewError !== null && (
            <div className="mt-3 rounded border border-red-500 bg-red-500/10 p-3 text-sm text-red-700" role="alert">
              {previewError}
            </div>
          )}
          {preview && s && (
            <div className="mt-3 flex flex-col gap-3" data-testid="csv-preview">
              <div className="grid grid-cols-4 gap-2">
                <Figure label="Total rows" value={s.total_rows} />
                <Figure label="Changes" value={s.changes} tone="text-[color:var(--tl-accent)]" />
                <Figure label="Unchanged" value={s.unchanged} />
                <Figure label="Errors" value={s.errors} tone={s.errors > 0 ? "text-red-600" : ""} />
              </div>
              <p className="tl-muted text-xs" data-testid="csv-encoding">
                Read as {preview.encoding}
              </p>
              {preview.errors.length > 0 && (
                <div className="rounded border border-red-500 bg-red-500/10 p-3 text-sm">
                  <h3 className="mb-1 font-semibold text-red-700">{`${counted(preview.errors.length, "error")} — fix these before applying`}</h3>
                  <ul className="list-disc pl-5">
                    {preview.errors.map((e, i) => (
                      <li key={i}>
                        <span className="font-mono">row {e.csv_row}</span> {e.message}
                      </li>
                    ))}
                  </ul>
                </div>
              )}
              {preview.valid_rows.length > 0 ? (
                <table className="w-full text-left text-sm">
                  <thead>
                    <tr className="border-b border-[color:var(--tl-border)]">
                      <th className="py-1 pr-3">Row</th>
                      <th className="py-1 pr-3">Record ID</th>
                      <th className="py-1 pr-3">Person</th>
                      <th className="py-1">Changes</th>
                    </tr>
                  </thead>
                  <tbody>
                    {preview.valid_rows.map((r) => (
                      <tr key={r.csv_row} className="border-b border-[color:var(--tl-border)] align-top">
                        <td className="py-1 pr-3 font-mono">{r.csv_row}</td>
                        <td className="py-1 pr-3 font-mono">{r.record_id}</td>
                        <td className="py-1 pr-3">
                          <div>{r.current.display_name || r.proposed.display_name}</div>
                          <div className="tl-muted font-mono text-xs">{r.current.person_id || r.proposed.person_id}</div>
                        </td>
                        <td className="py-1">
                          {r.changes.map((c, i) => (
                            <div key={i}>
                              <span className="font-mono text-xs">{c.field}</span> <s className="tl-muted">{shown(c.from)}</s> → {shown(c.to)}
                            </div>
                          ))}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              ) : (
                <p className="tl-muted text-sm">
                  {preview.errors.length > 0 ? "No changes can apply until the errors above are fixed." : "No changes detected — the CSV matches the database."}
                </p>
              )}
              {s.unchanged > 0 && (
                <div className="text-sm">
                  <button type="button" className="tl-link" onClick={() => setShowUnchanged((v) => !v)}>
                    {showUnchanged ? "Hide unchanged" : `Show all ${s.unchanged} unchanged`}
                  </button>
                  {showUnchanged && <p className="tl-muted mt-1">{`${counted(s.unchanged, "row")} of the file already match the database; applying leaves them as they are.`}</p>}
                </div>
              )}
              <div>
                <button type="button" className="tl-btn tl-btn-primary" disabled={s.errors > 0 || s.changes === 0 || busy === "apply"} onClick={apply}>
                  {`Apply ${counted(s.changes, "change")}`}
                </button>
              </div>
            </div>
          )}
        </Card>

        <Card title="Danger Zone — read before editing">
          <ul className="flex flex-col gap-2 text-sm">
            {DANGER.map(([lead, text]) => (
              <li key={lead}>
                <strong>{lead}</strong> {text}
              </li>
            ))}
          </ul>
        </Card>
      </div>
      {dialog}
    </div>
  );
}
