// Photos per person for one organization, narrowed by shoot date, and its
// export to CSV.
import { useEffect, useState } from "react";
import { failedText, useToast } from "../../frame/toast";
import { useEachAnswer, usePromised } from "../../host/useCommand";
import { counted, people } from "../common/text";
import { readStored, readStoredId, SELECTED_ORG_KEY, writeStored } from "../common/storage";
import { usePathDialog } from "../common/usePathDialog";
import { organizationsApi, type Organization } from "../organizations/api";
import { reportsApi, type PhotosPerSubjectRow } from "./api";
import { REPORT_HEADER, reportCsvRows, reportFileName, reportTotals, visibleReportRows } from "./rules";

const STAFF_KEY = "tvl-local.reports.include-staff";
const HIDE_ZERO_KEY = "tvl-local.reports.hide-zero";
const NO_ROWS: PhotosPerSubjectRow[] = [];

export default function ReportsScreen() {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  const [orgId, setOrgId] = useState<number | null>(() => readStoredId(SELECTED_ORG_KEY));
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [includeStaff, setIncludeStaff] = useState(() => readStored(STAFF_KEY) === "1");
  const [hideZero, setHideZero] = useState(() => readStored(HIDE_ZERO_KEY) !== "0");
  const [exporting, setExporting] = useState(false);

  const choose = (id: number | null) => {
    setOrgId(id);
    writeStored(SELECTED_ORG_KEY, id === null ? null : String(id));
  };

  useEffect(() => {
    organizationsApi.list().then(
      (list) => {
        setOrgs(list);
        if (list.length === 1) choose(list[0].id);
      },
      (e) => {
        setOrgs([]);
        showToast(failedText("Org load", e), "error");
      },
    );
  }, [showToast]);

  // The table of the organization and dates chosen, read again on Refresh.
  // An answer for a choice since changed is dropped; a failed Refresh keeps
  // the rows shown.
  const [reloads, setReloads] = useState(0);
  const choice = `${orgId}|${from}|${to}`;
  const asked = `${choice}|${reloads}`;
  const read = usePromised(
    orgId === null
      ? null
      : (stillAsked) =>
          reportsApi.photosPerSubject(orgId, from === "" ? null : from, to === "" ? null : to).then(
            (list) => ({ asked, choice, rows: list as PhotosPerSubjectRow[] | null }),
            (e) => {
              if (stillAsked()) showToast(failedText("Report load", e), "error");
              return { asked, choice, rows: null };
            },
          ),
    [asked, showToast],
  );
  const loading = orgId !== null && read?.asked !== asked;
  const [shown, setShown] = useState<{ choice: string; rows: PhotosPerSubjectRow[] }>({ choice: "", rows: NO_ROWS });
  useEachAnswer(read, (r) => setShown({ choice: r.choice, rows: r.rows ?? (r.choice === shown.choice ? shown.rows : NO_ROWS) }));
  // No organization: the table is empty.
  const rows = orgId === null ? NO_ROWS : shown.rows;
  const refresh = () => setReloads((n) => n + 1);

  const visible = visibleReportRows(rows, includeStaff, hideZero);
  const totals = reportTotals(visible);
  const org = orgs?.find((o) => o.id === orgId);

  const exportCsv = async () => {
    if (visible.length === 0) return showToast("Nothing to export", "error");
    setExporting(true);
    try {
      const path = await pick({ kind: "save", title: "Export photos-per-person CSV", defaultPath: reportFileName(org?.name), filters: [{ name: "CSV", extensions: ["csv"] }] });
      if (!path) return;
      await reportsApi.writeCsv(path, REPORT_HEADER, reportCsvRows(visible));
      showToast(`Exported ${counted(visible.length, "row")}`, "success");
    } catch (e) {
      showToast(failedText("Export", e), "error");
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="h-full overflow-auto p-6">
      <header className="mb-4 flex items-start gap-3">
        <div className="flex-1">
          <h1 className="text-xl font-semibold" data-testid="screen-title">
            Reports
          </h1>
          <p className="tl-muted text-sm">Aggregated views across the catalog. Today: photos per person, filterable by shoot date. Export to CSV.</p>
        </div>
        <button type="button" className="tl-btn tl-btn-secondary" disabled={orgId === null || loading} onClick={refresh}>
          Refresh
        </button>
        <button
          type="button"
          className="tl-btn tl-btn-primary"
          disabled={orgId === null || visible.length === 0 || exporting}
          title="Download the current table as a CSV file you can open in Excel or LibreOffice Calc."
          onClick={exportCsv}
        >
          Export CSV
        </button>
      </header>
      {orgs && orgs.length === 0 ? (
        <div className="rounded-lg border border-[color:var(--tl-border)] bg-[var(--tl-surface)] p-6 text-sm">Create an organization first.</div>
      ) : (
        <>
          <div className="mb-3 flex flex-wrap items-end gap-4 text-sm">
            <label className="flex flex-col gap-1">
              Organization
              <select className="tl-input min-w-56" value={orgId ?? ""} onChange={(e) => choose(e.target.value === "" ? null : Number(e.target.value))}>
                <option value="">Pick an organization…</option>
                {(orgs ?? []).map((o) => (
                  <option key={o.id} value={o.id}>
                    {o.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1">
              From (shoot date)
              <input type="date" className="tl-input" value={from} onChange={(e) => setFrom(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1">
              To (shoot date)
              <input type="date" className="tl-input" value={to} onChange={(e) => setTo(e.target.value)} />
            </label>
          </div>
          <div className="mb-3 flex flex-wrap items-center gap-4 text-sm">
            <label className="flex items-center gap-2">
              <input
                type="checkbox"
                checked={hideZero}
                onChange={(e) => {
                  setHideZero(e.target.checked);
                  writeStored(HIDE_ZERO_KEY, e.target.checked ? "1" : "0");
                }}
              />
              Hide subjects with 0 photos
            </label>
            <label className="flex items-center gap-2" title="Count coaches and staff subjects in the report, not just athletes.">
              <input
                type="checkbox"
                checked={includeStaff}
                onChange={(e) => {
                  setIncludeStaff(e.target.checked);
                  writeStored(STAFF_KEY, e.target.checked ? "1" : "0");
                }}
              />
              Include staff
            </label>
            {orgId !== null && !loading && (
              <span className="tl-muted ml-auto" data-testid="report-totals">
                {`${people(totals.people)} · ${counted(totals.photos, "photo")} (showing ${counted(visible.length, "row")})`}
              </span>
            )}
          </div>
          {orgId === null ? (
            <p className="tl-muted text-sm">Pick an organization to load the report.</p>
          ) : loading ? (
            <p className="tl-muted text-sm">Loading…</p>
          ) : visible.length === 0 ? (
            <p className="tl-muted text-sm">{rows.length === 0 ? "No subjects in this organization." : "No rows match the current filters."}</p>
          ) : (
            <table className="w-full text-left text-sm" data-testid="report-table">
              <thead>
                <tr className="border-b border-[color:var(--tl-border)]">
                  <th className="px-2 py-1">Name</th>
                  <th className="px-2 py-1">Jersey #</th>
                  <th className="px-2 py-1">Person ID</th>
                  <th className="px-2 py-1">Team / Group</th>
                  <th className="px-2 py-1 text-right">Photos</th>
                  <th className="px-2 py-1 text-right">Jobs</th>
                  <th className="px-2 py-1">Last seen</th>
                </tr>
              </thead>
              <tbody>
                {visible.map((r, i) => (
                  <tr key={r.subject_id} className={i % 2 ? "bg-black/[0.04]" : ""}>
                    <td className="px-2 py-1">
                      {r.display_name}
                      {r.is_staff && <span className="tl-muted ml-1 text-xs">staff</span>}
                    </td>
                    <td className="px-2 py-1">{r.jersey_number ?? ""}</td>
                    <td className="px-2 py-1 font-mono">{r.external_id}</td>
                    <td className="px-2 py-1">{r.team_or_group ?? ""}</td>
                    <td className="px-2 py-1 text-right">{r.photo_count.toLocaleString()}</td>
                    <td className="px-2 py-1 text-right">{r.job_count}</td>
                    <td className="px-2 py-1">{r.last_seen ?? ""}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      {dialog}
    </div>
  );
}
