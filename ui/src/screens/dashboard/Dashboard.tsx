// The start page of the day's work: recent folders with their jobs, what
// needs attention, quick actions and the catalog's totals.
import { useNavigate } from "react-router-dom";
import { raise, raiseWhenHeard } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { hostOp } from "../../host/bridge";
import { usePromised } from "../../host/useCommand";
import { baseName, errorText } from "../common/text";
import { organizationsApi } from "../organizations/api";
import { jobsApi, type Job } from "../jobs/api";
import { jobFilterCounts } from "../process/scope";
import { dashboardApi } from "./api";
import { folderBadge, jobForFolder, parseRecentFolders } from "./rules";
import { traceFailure } from "../../frame/activity";

const SITE = "https://tarnsvale.cloud";

type Stats = { orgs: number; subjects: number; jobs: number; drafts: number; pending: number | null };

// `unit` names what the number counts where another screen counts something
// else under like words (this tile counts photos, Face review counts faces).
function Tile({ value, unit, label, cta, hot, onClick }: { value: string; unit?: string; label: string; cta?: string; hot?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`flex flex-col items-start gap-1 rounded-lg border p-4 text-left ${
        hot ? "border-[color:var(--tl-accent)] bg-[var(--tl-surface)] ring-1 ring-[color:var(--tl-accent)]" : "border-[color:var(--tl-border)] bg-[var(--tl-surface)]"
      }`}
    >
      <span className="text-2xl font-semibold">
        {value}
        {unit && value !== "—" && <span className="text-sm font-normal">{` ${unit}`}</span>}
      </span>
      <span className="tl-muted text-sm">{label}</span>
      {cta && <span className="tl-link text-sm">{cta} →</span>}
    </button>
  );
}

export default function Dashboard() {
  const { showToast } = useToast();
  const navigate = useNavigate();
  const loaded = usePromised(
    (stillAsked) => {
      // The photos each job's workspace lists under "Review", counted by its
      // own rule; without the matching engine the tile shows "—".
      const jobList = jobsApi.list();
      const pending = jobList
        .then(async (js) => (await Promise.all(js.map((j) => jobFilterCounts(j.id)))).reduce((n, c) => n + c.review, 0))
        .catch(traceFailure("photos to review", null));
      return Promise.all([organizationsApi.list(), jobList, dashboardApi.subjectsCount(), pending, dashboardApi.setting("browse_recent")]).then(
        ([orgs, jobList, subjects, pendingPhotos, recentText]) => {
          const stats: Stats = { orgs: orgs.length, subjects, jobs: jobList.length, drafts: jobList.filter((j) => j.status === "draft").length, pending: pendingPhotos };
          return { jobs: jobList, recent: parseRecentFolders(recentText), stats };
        },
        (e: unknown) => {
          if (stillAsked()) showToast(`Failed to load: ${errorText(e)}`, "error");
          throw e;
        },
      );
    },
    [showToast],
  );
  const jobs: Job[] = loaded?.jobs ?? [];
  const recent = loaded?.recent ?? [];
  const stats = loaded?.stats ?? null;

  const v = (n: number | null | undefined) => (stats === null || n === null || n === undefined ? "—" : String(n));
  const withoutJob = stats ? recent.filter((f) => !jobForFolder(jobs, f)).length : null;
  // The browser opens beside this window, if at all: say what was asked, or why it could not be.
  const openSite = () =>
    hostOp("shell.open", { path: SITE }).then(
      () => showToast(`Opening ${SITE} in your web browser…`, "info"),
      (e) => showToast(`Couldn't open ${SITE}: ${errorText(e)}. Type the address into your web browser.`, "error"),
    );

  return (
    <div className="h-full overflow-auto p-6">
      <div className="mx-auto flex max-w-6xl flex-col gap-6">
        <header className="flex flex-wrap items-center gap-4">
          <button type="button" onClick={openSite} className="flex items-center gap-3" title={SITE}>
            <svg viewBox="0 0 32 32" className="h-10 w-10" aria-hidden>
              <rect width="32" height="32" rx="7" fill="var(--tl-logo-mark, #004d7a)" />
              <path d="M8 10h16v3h-6.5v11h-3V13H8z" fill="#fff" />
            </svg>
            <span className="text-xl font-semibold" data-testid="screen-title">
              Tarnsvale Veverur
            </span>
          </button>
          <button type="button" onClick={openSite} className="ml-auto rounded-lg border border-[color:var(--tl-border)] bg-[var(--tl-surface)] px-4 py-2 text-left text-sm">
            <span className="block font-medium">Want storage, sharing & a download store?</span>
            <span className="tl-link">Try Tarnsvale hosted.</span>
          </button>
        </header>

        {stats && recent.length > 0 && (
          <section>
            <h2 className="mb-2 text-sm font-semibold">Jump back in</h2>
            <div className="grid grid-cols-4 gap-3">
              {recent.slice(0, 4).map((folder) => {
                const job = jobForFolder(jobs, folder);
                return (
                  <div key={folder} className="flex flex-col gap-2 rounded-lg border border-[color:var(--tl-border)] bg-[var(--tl-surface)] p-3 text-sm" data-testid="recent-card">
                    <div className="flex items-start justify-between gap-2">
                      <span className="truncate font-medium">{baseName(folder)}</span>
                      <span className="shrink-0 rounded bg-[var(--tl-surface-2)] px-1.5 text-xs">{folderBadge(job ? job.status : null)}</span>
                    </div>
                    <span className="tl-muted truncate font-mono text-xs" title={folder}>
                      {folder}
                    </span>
                    <div className="mt-auto flex gap-2">
                      <button type="button" className="tl-btn tl-btn-secondary" onClick={() => raise("tvl:open-folder-tab", folder)}>
                        Open
                      </button>
                      {job ? (
                        <button type="button" className="tl-btn tl-btn-primary" onClick={() => navigate(`/jobs/${job.id}/workspace`)}>
                          Review →
                        </button>
                      ) : (
                        <button
                          type="button"
                          className="tl-btn tl-btn-primary"
                          title="Make a job for this folder, scan it and find the faces"
                          onClick={() => navigate(`/process?folder=${encodeURIComponent(folder)}`)}
                        >
                          Run Vorlink →
                        </button>
                      )}
                    </div>
                  </div>
                );
              })}
            </div>
          </section>
        )}

        <section>
          <h2 className="mb-2 text-sm font-semibold">Needs attention</h2>
          <div className="grid grid-cols-4 gap-3">
            <Tile value={v(stats?.pending)} unit={stats?.pending === 1 ? "photo" : "photos"} label="Matches pending review" cta="Review" hot={(stats?.pending ?? 0) > 0} onClick={() => navigate("/review")} />
            <Tile value={v(withoutJob)} label="Recent folders without a job" cta="Process" hot={(withoutJob ?? 0) > 0} onClick={() => navigate("/process")} />
            <Tile value={v(stats?.drafts)} label="Draft jobs" cta="Open jobs" onClick={() => navigate("/review")} />
            <Tile value={v(stats?.jobs)} label="Vorlink jobs total" onClick={() => navigate("/review")} />
          </div>
        </section>

        <section>
          <h2 className="mb-2 text-sm font-semibold">Quick actions</h2>
          <div className="flex flex-wrap gap-2">
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              onClick={() => {
                navigate("/browse");
                raiseWhenHeard("tvl:open-folder");
              }}
            >
              Open folder…
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => raise("tvl:ingest-open")}>
              Ingest from card
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" title="Pick a job, scan its folder and find the faces" onClick={() => navigate("/process")}>
              Run Vorlink
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => navigate("/rosters?new=1")}>
              New roster
            </button>
          </div>
        </section>

        <section>
          <h2 className="mb-2 text-sm font-semibold">At a glance</h2>
          <div className="grid grid-cols-3 gap-3">
            <Tile value={v(stats?.orgs)} label="Organizations" onClick={() => navigate("/subjects")} />
            <Tile value={v(stats?.subjects)} label="Vorlink People" onClick={() => navigate("/subjects")} />
            <Tile value={v(stats?.jobs)} label="Vorlink Jobs" onClick={() => navigate("/review")} />
          </div>
        </section>
      </div>
    </div>
  );
}
