// The roster screen at /rosters: a rail of sections and the roster library
// with export, refresh from the feed, archive, restore and delete.
import { useCallback, useEffect, useState } from "react";
import { useNavigate, useSearchParams } from "react-router-dom";
import { requestLeave } from "../../frame/leaveGuard";
import { failedText, useToast } from "../../frame/toast";
import { call, rosterApi, saveDialog, type Roster } from "./api";
import { exportFileName, formatOfPath, parseTeams, plural, sourceLabel, type ExportFormat } from "./labels";
import { loadExportTable } from "./outputColumns";
import { countCorrected, refreshRoster, refreshSummary, RosterRefreshError } from "./refresh";
import { pathPrompt, useAsk, type AskOptions } from "./useAsk";
import AssignmentsSection from "./AssignmentsSection";
import CodeSetsSection from "./CodeSetsSection";
import DefaultsSection from "./DefaultsSection";
import ImportWizard from "./ImportWizard";
import NewRosterDialog from "./NewRosterDialog";
import TemplatesSection from "./TemplatesSection";
import { removeAndReload } from "./removeItem";
import { CloseIcon } from "../../frame/icons";
import { traceFailure } from "../../frame/activity";

const SECTIONS = [
  { id: "rosters", label: "Rosters", description: "Library of folder-bound rosters" },
  { id: "templates", label: "Templates", description: "Reusable column + shortcode presets" },
  { id: "codes", label: "Custom codes", description: "Static substitutions like home / coach / ref" },
  { id: "assignments", label: "Code assignments", description: "Wire custom codes to specific templates" },
  { id: "defaults", label: "Defaults", description: "Global + per-folder-root template defaults" },
];

// Exports a stored roster through the save dialog; shared with the editor.
export async function exportStoredRoster(
  roster: { id: number; name: string },
  path: string,
  fmt: ExportFormat = formatOfPath(path),
): Promise<{ count: number; defaultLayout: boolean }> {
  const table = await loadExportTable(roster.id, call);
  const count =
    fmt === "xlsx"
      ? await rosterApi.exportXlsx(path, table.header, table.rows)
      : await rosterApi.exportTsv(path, table.header, table.rows);
  return { count, defaultLayout: table.defaultLayout };
}

// Asks about held corrections, then refreshes; null when the user cancels.
export async function askAndRefresh(
  rosterId: number,
  ask: (o: AskOptions) => Promise<string | null>,
  text: { title: string; body: (n: number) => string; keep: string; feed: string },
) {
  const corrected = await rosterApi.rows(rosterId).then(countCorrected, traceFailure("roster rows", 0));
  let keep = true;
  if (corrected > 0) {
    const choice = await ask({
      title: text.title,
      body: (
        <>
          <p>{text.body(corrected)}</p>
          <ul className="list-disc pl-5">
            <li>
              <b>Keep my changes</b> — {text.keep}
            </li>
            <li>
              <b>Use the feed</b> — {text.feed}
            </li>
          </ul>
        </>
      ),
      buttons: [
        { label: "Cancel", value: "cancel" },
        { label: "Use the feed", value: "feed" },
        { label: "Keep my changes", value: "keep", kind: "primary" },
      ],
    });
    if (choice !== "feed" && choice !== "keep") return null;
    keep = choice === "keep";
  }
  return refreshRoster(rosterId, call, keep);
}

export function refreshFailure(e: unknown): string {
  return e instanceof RosterRefreshError ? e.message : failedText("Refresh", e);
}

export default function RosterLibrary() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [dialog, ask] = useAsk();
  const [rosters, setRosters] = useState<Roster[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<number | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [section, setSection] = useState("rosters");
  const [importing, setImporting] = useState(false);
  // "/rosters?new=1" (the Dashboard's "New roster") opens the new-roster dialog.
  const [params, setParams] = useSearchParams();
  const [creating, setCreating] = useState(() => params.get("new") === "1");
  useEffect(() => {
    if (params.get("new") !== "1") return;
    setParams({}, { replace: true });
  }, [params, setParams]);

  // The list is loading from the first render, so the first read only has to
  // finish it; a later reload marks it loading again.
  const fetchList = useCallback(
    () =>
      rosterApi
        .list()
        .then(setRosters, (e) => showToast(failedText("Load", e), "error"))
        .finally(() => setLoading(false)),
    [showToast],
  );
  const reload = useCallback(async () => {
    setLoading(true);
    await fetchList();
  }, [fetchList]);

  useEffect(() => {
    void fetchList();
  }, [fetchList]);

  const close = () => {
    if (!requestLeave(() => navigate("/browse"))) navigate("/browse");
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented && !document.querySelector("[role=dialog]")) close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const act = async (id: number, work: () => Promise<void>) => {
    setBusy(id);
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };

  const exportRoster = (r: Roster) =>
    act(r.id, async () => {
      try {
        const path = await saveDialog(
          "Export roster",
          exportFileName(r.name, "tsv"),
          [
            { name: "TSV", extensions: ["tsv"] },
            { name: "Tab-delimited text", extensions: ["txt"] },
            { name: "Excel workbook", extensions: ["xlsx"] },
          ],
          pathPrompt(ask),
        );
        if (!path) return;
        const { count, defaultLayout } = await exportStoredRoster(r, path);
        showToast(`Exported ${count} row${plural(count)}${defaultLayout ? " · default layout" : ""}`, "success");
      } catch (e) {
        showToast(failedText("Export", e), "error");
      }
    });

  const refresh = (r: Roster) =>
    act(r.id, async () => {
      try {
        const result = await askAndRefresh(r.id, ask, {
          title: "Refresh from the feed",
          body: (n) =>
            n === 1 ? `1 row on “${r.name}” has a manual correction.` : `${n} rows on “${r.name}” have manual corrections.`,
          keep: "corrected fields stay as you typed them. Everything else updates.",
          feed: "takes the feed’s values for everything and drops the corrections.",
        });
        if (!result) return;
        showToast(`${r.name}: ${result.rowCount} rows${refreshSummary(result)}`, "success");
        await reload();
      } catch (e) {
        showToast(refreshFailure(e), "error");
      }
    });

  const setArchived = (r: Roster, archived: boolean) =>
    act(r.id, async () => {
      try {
        await rosterApi.setArchived(r.id, archived);
        showToast(archived ? `${r.name} archived. Still linked to its folder and photos.` : `${r.name} restored`, "success");
      } catch (e) {
        showToast(failedText(archived ? "Archive" : "Restore", e), "error");
      }
      await reload();
    });

  const remove = (r: Roster) =>
    act(r.id, async () => {
      const ok = await ask({
        title: "Delete roster",
        body: <p>{`Delete "${r.name}"? Any folder bound to it will lose its roster.`}</p>,
        buttons: [
          { label: "Cancel", value: "" },
          { label: "Delete", value: "delete", kind: "danger" },
        ],
      });
      if (ok !== "delete") return;
      await removeAndReload(r.name, () => rosterApi.remove(r.id), showToast, reload);
    });

  const created = async (id: number) => {
    await reload();
    navigate(`/rosters/${id}`);
  };

  const archivedCount = rosters.filter((r) => r.archived_at).length;
  const shown = rosters.filter((r) => showArchived || !r.archived_at);

  return (
    <div className="flex h-full min-h-0">
      <nav className="tl-rail flex w-60 shrink-0 flex-col" aria-label="Roster sections">
        <div className="flex items-start justify-between p-3">
          <div>
            <div className="font-semibold">Rosters</div>
            <div className="tl-muted text-xs">Templates, codes and defaults.</div>
          </div>
          <button type="button" className="tl-icon-button" title="Close and return to Browse (Esc)" onClick={close}>
            <CloseIcon />
          </button>
        </div>
        {SECTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            aria-current={s.id === section ? "page" : undefined}
            className={`tl-rail-item px-3 py-2 text-left ${s.id === section ? "tl-rail-selected" : ""}`}
            onClick={() => setSection(s.id)}
          >
            <div className="text-sm">{s.label}</div>
            <div className="tl-muted text-xs">{s.description}</div>
          </button>
        ))}
        <div className="tl-muted mt-auto p-3 text-xs">Open a roster from the Rosters tab to edit rows inline.</div>
      </nav>
      <section className="min-w-0 flex-1 overflow-auto p-6">
        {section === "templates" && <TemplatesSection />}
        {section === "codes" && <CodeSetsSection />}
        {section === "assignments" && <AssignmentsSection />}
        {section === "defaults" && <DefaultsSection />}
        {section === "rosters" && (
          <>
            <h1 className="text-xl font-semibold" data-testid="screen-title">
              Rosters
            </h1>
            <p className="tl-muted text-sm">
              Every roster bound to a folder. Right-click a folder in Browse to bind a new one, or import a spreadsheet here.
            </p>
            <div className="my-3 flex flex-wrap gap-2">
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setImporting(true)}>
                Import roster…
              </button>
              <button type="button" className="tl-btn tl-btn-secondary" disabled={loading} onClick={() => void reload()}>
                Refresh list
              </button>
              {archivedCount > 0 && (
                <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setShowArchived((v) => !v)}>
                  {showArchived ? "Hide archived" : `Show archived (${archivedCount})`}
                </button>
              )}
              <button type="button" className="tl-btn tl-btn-primary" onClick={() => setCreating(true)}>
                + New Roster
              </button>
            </div>
            {loading && rosters.length === 0 ? (
              <p>Loading…</p>
            ) : rosters.length === 0 ? (
              <p className="tl-muted">No rosters yet. Right-click a folder in Browse → Set roster to create one.</p>
            ) : (
              <ul className="divide-y rounded border" style={{ borderColor: "var(--tl-border)" }}>
                {shown.map((r) => {
                  const teams = parseTeams(r.teams_json);
                  const teamText = teams.slice(0, 4).join(", ") + (teams.length > 4 ? ` +${teams.length - 4} more` : "");
                  const disabled = busy === r.id;
                  return (
                    <li key={r.id} className="flex items-center gap-3 px-3 py-2" data-testid="roster-line">
                      <div className="min-w-0 flex-1">
                        <div className="flex items-center gap-2">
                          <button type="button" className="tl-link font-medium" onClick={() => navigate(`/rosters/${r.id}`)}>
                            {r.name}
                          </button>
                          <span className="tl-muted rounded border px-1.5 text-xs">{sourceLabel(r.source_kind, r.source_file)}</span>
                          {r.archived_at && <span className="tl-muted rounded border px-1.5 text-xs">Archived</span>}
                        </div>
                        <div className="tl-muted truncate text-xs">
                          {r.league ?? ""}
                          {r.league && teamText ? " · " : ""}
                          {teamText && <span title={teams.join(", ")}>{teamText}</span>}
                          {r.league || teamText ? " · " : ""}
                          {r.row_count} row{plural(r.row_count)}
                          {r.last_fetched_at && <span title={r.last_fetched_at}> · fetched {r.last_fetched_at}</span>}
                        </div>
                      </div>
                      <button
                        type="button"
                        className="tl-btn tl-btn-secondary"
                        disabled={disabled}
                        title="Edit this roster — rows, columns, shortcode structure, common codes and code-set assignments"
                        onClick={() => navigate(`/rosters/${r.id}`)}
                      >
                        Edit
                      </button>
                      <button
                        type="button"
                        className="tl-btn tl-btn-secondary"
                        disabled={disabled || r.row_count === 0}
                        title={r.row_count === 0 ? "Roster has no rows yet" : "Export as .tsv, .txt, or .xlsx"}
                        onClick={() => void exportRoster(r)}
                      >
                        Export…
                      </button>
                      {r.source_kind === "snap" && r.league && (
                        <button
                          type="button"
                          className="tl-btn tl-btn-secondary"
                          disabled={disabled}
                          title="Re-fetch from the Tarnsvale Roster Feed"
                          onClick={() => void refresh(r)}
                        >
                          Refresh
                        </button>
                      )}
                      {r.archived_at ? (
                        <button
                          type="button"
                          className="tl-btn tl-btn-secondary"
                          disabled={disabled}
                          title="Show this roster in the pickers again"
                          onClick={() => void setArchived(r, false)}
                        >
                          Restore
                        </button>
                      ) : (
                        <button
                          type="button"
                          className="tl-btn tl-btn-secondary"
                          disabled={disabled}
                          title="Hide from the roster pickers. Folders and photos stay linked to it."
                          onClick={() => void setArchived(r, true)}
                        >
                          Archive
                        </button>
                      )}
                      <button
                        type="button"
                        className="tl-btn tl-btn-secondary tl-danger"
                        disabled={disabled}
                        onClick={() => void remove(r)}
                      >
                        Delete
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </>
        )}
      </section>
      <ImportWizard open={importing} onClose={() => setImporting(false)} onImported={(id) => void created(id)} />
      {creating && <NewRosterDialog onClose={() => setCreating(false)} onCreated={(id) => void created(id)} />}
      {dialog}
    </div>
  );
}
