// The Vorlink panel beside a browsed folder (View › Toggle Vorlink Panel):
// the folder's roster with its teams and codes, then the folder's job, whose
// Find faces scans the folder and matches its photos. The figures are the
// job workspace's own, by its rule.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { onBus, raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { CloseIcon } from "../../frame/icons";
import { baseName, errorText } from "../common/text";
import { NewJobDialog } from "../jobs/dialogs";
import { parseTeams } from "../rosters/labels";
import { callCommand, listen, noMatchReason, NO_MATCH_TEXT, proc } from "./api";
import { ProgressBar } from "./parts";
import { detectSummary, scanText, WORKSPACE_FILTERS, type WorkspaceFilter } from "./rules";
import { dropFolderJobView, jobFilterCounts } from "./scope";
import type { DetectionProgress, Job, Organization, Roster } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

type RosterState = { roster: Roster | null; inheritedFrom: string | null };
type JobState = { job: Job; counts: Record<WorkspaceFilter, number> } | null;

// Team slots and their codes as the roster stores them (codes by slot order).
export function teamLines(roster: Pick<Roster, "teams_json" | "shortcode_codes_json">): string[] {
  const teams = parseTeams(roster.teams_json);
  let codes: unknown;
  try {
    codes = JSON.parse(roster.shortcode_codes_json);
  } catch {
    // text that does not parse reads as the fallback
    codes = [];
  }
  const list = Array.isArray(codes) ? codes : [];
  return teams.map((t, i) => (typeof list[i] === "string" && list[i] !== "" ? `${t} · code ${list[i]}` : t));
}

async function loadRoster(folder: string): Promise<RosterState> {
  const eff = await callCommand("roster_effective_for_folder", { folderPath: folder }).catch(traceFailure("roster_effective_for_folder", null));
  if (!eff || eff.roster_id === null) return { roster: null, inheritedFrom: null };
  const roster = await callCommand("rosters_get", { id: eff.roster_id }).catch(traceFailure("rosters_get", null));
  return { roster, inheritedFrom: eff.inherited_from };
}

async function loadJob(folder: string): Promise<JobState> {
  const [job] = await callCommand("jobs_for_source_folder", { path: folder });
  if (!job) return null;
  return { job, counts: await jobFilterCounts(job.id) };
}

export function VorlinkPanel({ folder, onClose }: { folder: string; onClose: () => void }) {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const [roster, setRoster] = useState<RosterState | null>(null);
  const [job, setJob] = useState<JobState | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<DetectionProgress | null>(null);
  const [summary, setSummary] = useState<string | null>(null);
  // Why the last run matched no one, when the job's set-up explains it.
  const [noMatch, setNoMatch] = useState<{ jobId: number } | null>(null);
  const [orgs, setOrgs] = useState<Organization[] | null>(null);
  // The panel is mounted per folder; answers after it closed are dropped.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const reload = useCallback(async () => {
    const [r, j] = await Promise.all([loadRoster(folder), loadJob(folder).catch(traceFailure("folder job", null))]);
    if (!live.current) return;
    setRoster(r);
    setJob(j);
  }, [folder]);

  useEffect(() => {
    void reload();
    return onBus("tvl:roster-binding-changed", () => void reload());
  }, [reload]);
  useEffect(() => listen("detection-progress", setProgress), []);

  const findFaces = async (target: Job) => {
    setBusy(true);
    setProgress(null);
    setSummary(null);
    setNoMatch(null);
    try {
      const scanned = await proc("processing_scan_folder", { jobId: target.id, folder, recursive: true });
      const r = await proc("processing_detect_job", { jobId: target.id });
      setSummary(`${scanText(scanned)} ${detectSummary(r)}`);
      setNoMatch(await noMatchReason(target.id, r));
      showToast(detectSummary(r), r.errored > 0 ? "error" : "success");
    } catch (e) {
      showToast(`Find faces failed: ${errorText(e)}`, "error");
    } finally {
      // The toolbar's match button and the photo window read the job again.
      dropFolderJobView(folder);
      await reload();
      setBusy(false);
    }
  };

  const newJob = () =>
    callCommand("organizations_list").then(
      (list) => setOrgs(list),
      (e) => showToast(`Failed to load: ${errorText(e)}`, "error"),
    );

  const r = roster?.roster ?? null;
  return (
    <aside className="flex w-80 min-h-0 shrink-0 flex-col gap-3 overflow-y-auto border-l border-black/10 p-3 text-sm" aria-label="Vorlink panel" data-testid="vorlink-panel">
      <div className="flex items-center gap-2">
        <h2 className="text-base font-semibold">Vorlink</h2>
        <span className="tl-muted truncate" title={folder}>
          {baseName(folder)}
        </span>
        <button type="button" className="ml-auto" aria-label="Close the Vorlink panel" onClick={onClose}>
          <CloseIcon />
        </button>
      </div>
      <section aria-label="Roster" data-testid="vorlink-roster">
        <h3 className="font-medium">Roster</h3>
        {roster === null ? (
          <p className="tl-muted">Loading…</p>
        ) : r ? (
          <>
            <p>{`${r.name} · ${r.row_count} ${r.row_count === 1 ? "player" : "players"}`}</p>
            {roster.inheritedFrom && <p className="tl-muted">{`Inherited from ${roster.inheritedFrom}`}</p>}
            <ul className="tl-muted">
              {teamLines(r).map((t) => (
                <li key={t}>{t}</li>
              ))}
            </ul>
          </>
        ) : (
          <p className="tl-muted">No roster is set on this folder: names and jersey numbers come from one.</p>
        )}
        <button type="button" className="tl-btn tl-btn-secondary mt-1" onClick={() => raise("tvl:bind-rosters-open", folder)}>
          {r ? "Change roster…" : "Set roster…"}
        </button>
      </section>
      <section aria-label="Processing" data-testid="vorlink-processing">
        <h3 className="font-medium">Processing</h3>
        {job === undefined ? (
          <p className="tl-muted">Loading…</p>
        ) : job ? (
          <>
            <p>{`Job ${job.job.name}`}</p>
            <ul className="flex flex-wrap gap-x-3" data-testid="vorlink-counts">
              {WORKSPACE_FILTERS.map((f) => (
                <li key={f.id}>{`${f.label} ${job.counts[f.id]}`}</li>
              ))}
            </ul>
            <div className="mt-1 flex flex-wrap gap-2">
              <button type="button" className="tl-btn tl-btn-primary" disabled={busy} title="Scan this folder into the job and find the faces in its photos" onClick={() => void findFaces(job.job)}>
                Find faces in this folder
              </button>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => navigate(`/jobs/${job.job.id}/workspace`)}>
                Open workspace
              </button>
            </div>
          </>
        ) : (
          <>
            <p className="tl-muted">This folder has no Vorlink job yet. A job holds the people to match and the folder's photos.</p>
            <button type="button" className="tl-btn tl-btn-primary mt-1" onClick={() => void newJob()}>
              New job for this folder…
            </button>
          </>
        )}
        {busy && progress && <ProgressBar completed={progress.completed} total={progress.total} path={progress.current_path}>{`Faces: ${progress.current_faces}`}</ProgressBar>}
        {summary && (
          <p role="status" className="mt-1" data-testid="vorlink-summary">
            {summary}
          </p>
        )}
        {noMatch && (
          <div className="mt-1 rounded border border-amber-500/60 p-2" data-testid="no-match-reason">
            <p>{NO_MATCH_TEXT}</p>
            <button type="button" className="tl-btn tl-btn-secondary mt-1" onClick={() => navigate(`/jobs/${noMatch.jobId}`)}>
              Assign people…
            </button>
          </div>
        )}
      </section>
      {orgs && (
        <NewJobDialog
          orgs={orgs}
          organizationId={null}
          folder={folder}
          onClose={() => setOrgs(null)}
          onCreated={(created) => {
            setOrgs(null);
            void findFaces(created);
          }}
        />
      )}
    </aside>
  );
}
