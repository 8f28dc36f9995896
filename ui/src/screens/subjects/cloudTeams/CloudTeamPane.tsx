// The main pane's part of the Cloud teams panel: a linked team's sync banner,
// the banner of people who dropped off their team, and the preview card of an
// online team that is not on this computer yet.
import { useCommand } from "../../../host/useCommand";
import { errorText } from "../../common/text";
import { capitalized, cleanName, hasHeadshot, initials, progressFraction, relativeTime, stepText } from "./rules";
import { linkedSelection, useMinuteClock, type CloudSelection } from "./CloudTeamsRail";
import { PREVIEW_LIMIT, type CloudTeamsState } from "./useCloudTeams";
import type { CloudPerson } from "../../../host/contract";

export function CloudTeamBanner({ state, subcategoryId }: { state: CloudTeamsState; subcategoryId: number }) {
  const now = useMinuteClock();
  const link = state.local.teams.find((t) => t.subcategory_id === subcategoryId);
  if (!link) return null;
  const org = state.local.orgs.find((o) => o.organization_id === link.organization_id);
  const orgName = org?.name ?? "Cloud";
  const ours = state.activeOrg?.organization_id === link.organization_id;
  const mine = state.progress && state.progress.subcategory_id === link.subcategory_id ? state.progress : null;
  const status = !link.sync_enabled
    ? "Not syncing. The people here stay as they are."
    : !ours
      ? `Syncs again when you're signed in to ${orgName}.`
      : mine
        ? capitalized(stepText(mine))
        : state.syncing
          ? "Checking Cloud…"
          : (() => {
              const rel = relativeTime(link.checked_at, now);
              return rel ? `Checked ${rel}` : "Not checked yet";
            })();
  return (
    <div className="mb-3 rounded border border-[color:var(--tl-border)] bg-[var(--tl-surface)] px-3 py-2 text-sm" data-testid="cloud-team-banner">
      <div className="flex flex-wrap items-center gap-3">
        <span className="font-medium">{`Synced from Cloud · ${orgName}`}</span>
        <span className="tl-muted" data-testid="cloud-team-status">
          {status}
        </span>
        <span className="ml-auto flex gap-2">
          {ours && link.sync_enabled && (
            <button type="button" className="tl-btn tl-btn-secondary" disabled={mine !== null || state.syncing} onClick={() => void state.syncNow([link.subcategory_id])}>
              Sync now
            </button>
          )}
          {link.sync_enabled ? (
            <button type="button" className="tl-btn tl-btn-secondary" title="Stop following Cloud for this team. Nobody is removed." onClick={() => void state.setSyncEnabled(link.subcategory_id, false)}>
              Stop syncing
            </button>
          ) : (
            <button type="button" className="tl-btn tl-btn-secondary" title="Follow Cloud again for this team" onClick={() => void state.setSyncEnabled(link.subcategory_id, true)}>
              Resume syncing
            </button>
          )}
        </span>
      </div>
      {link.last_error && <p className="mt-1 text-xs text-amber-700">{link.last_error}</p>}
    </div>
  );
}

export function OffTeamBanner({ state, organizationId }: { state: CloudTeamsState; organizationId: number }) {
  const org = state.local.orgs.find((o) => o.organization_id === organizationId);
  return (
    <div className="mb-3 rounded border border-[color:var(--tl-border)] bg-[var(--tl-surface)] px-3 py-2 text-sm" data-testid="cloud-off-team-banner">
      {`People from ${org?.name ?? "this account"} who dropped off their Cloud team. They’re kept so their tags and past matches stay, and they aren’t part of any team’s Vorlink runs. If Cloud puts someone back on a team, they move back by themselves.`}
    </div>
  );
}

type PreviewProps = {
  state: CloudTeamsState;
  selection: Extract<CloudSelection, { kind: "preview" }>;
  onSelect: (s: CloudSelection) => void;
  // The image address of a headshot on the service's photo host, or null.
  headshotAddress?: (headshotUrl: string, width: number) => string | null;
};

export function CloudTeamPreview({ state, selection, onSelect, headshotAddress }: PreviewProps) {
  const id = selection.team.cloud_subcategory_id;
  const read = useCommand("cloud_list_people", { subcategoryId: id, teamName: null, search: null, limit: PREVIEW_LIMIT });
  const error = read.error === undefined ? null : errorText(read.error);
  const people: CloudPerson[] | null = error !== null ? [] : (read.data ?? null);

  const withShot = people?.filter(hasHeadshot).length ?? 0;
  const without = (people?.length ?? 0) - withShot;
  const progress = state.progress && state.progress.cloud_subcategory_id === id ? state.progress : null;
  const indexing = state.indexing.has(id) || progress !== null;

  const index = async () => {
    const summary = await state.indexTeams([selection.team]);
    if (!summary) return;
    const list = await state.reloadLocal();
    const link = list?.teams.find((t) => t.organization_id === summary.organization_id && t.cloud_subcategory_id === id);
    if (link) onSelect(linkedSelection(link));
  };

  return (
    <div className="rounded-lg border border-[color:var(--tl-border)] bg-[var(--tl-surface)] p-4 text-sm" data-testid="cloud-team-preview">
      <h2 className="mb-1 text-lg font-semibold">{selection.label}</h2>
      <p className="tl-muted mb-2">
        {`In Cloud (${selection.accountName}), not on Veverur yet. Indexing downloads each headshot and indexes it on this computer with Veverur’s own Vorlink. After that Veverur keeps the team in step with Cloud by itself: new people, new headshots, and name, number or position changes come through, and nobody is deleted.`}
      </p>
      {people === null ? (
        <p className="tl-muted">Loading the team…</p>
      ) : (
        <p data-testid="cloud-preview-counts">
          {`${people.length} on the team · ${withShot} with a headshot${without > 0 ? ` · ${without} without one wait until Cloud has it` : ""}`}
        </p>
      )}
      {indexing && (
        <div className="my-2" data-testid="cloud-preview-progress">
          <div className="tl-progress h-1.5 w-full overflow-hidden rounded">
            <div className="tl-progress-bar h-full" style={{ width: `${Math.round((progress ? progressFraction(progress) : 0) * 100)}%` }} />
          </div>
          <p className="tl-muted text-xs">{progress ? `Indexing to Veverur: ${stepText(progress)}` : "Starting…"}</p>
        </div>
      )}
      <button type="button" className="tl-btn tl-btn-primary my-2" disabled={indexing || people === null || withShot === 0} onClick={() => void index()}>
        Index to Veverur
      </button>
      {error && <p className="tl-danger">{`Couldn’t load the team: ${error}`}</p>}
      <div className="mt-3 grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-3">
        {(people ?? []).map((p) => {
          const shot = hasHeadshot(p);
          const address = shot && headshotAddress ? headshotAddress((p.headshot_url ?? "").trim(), 160) : null;
          const name = cleanName(p.name);
          return (
            <div key={p.person_id} className={`flex flex-col items-center gap-1 text-center ${shot ? "" : "opacity-50"}`} data-testid="cloud-preview-person">
              {address ? (
                <img src={address} alt="" width={80} height={80} className="h-20 w-20 rounded object-cover" />
              ) : (
                <span className="flex h-20 w-20 items-center justify-center rounded bg-[var(--tl-pane-raised)] text-xl font-semibold">{initials(p.name)}</span>
              )}
              <span className="text-sm">
                {p.jersey_number ? `#${p.jersey_number} ` : ""}
                {name ?? "Unnamed"}
              </span>
              <span className="tl-muted text-xs">{shot ? (cleanName(p.position) ?? "") : "No headshot in Cloud yet"}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
