// The "Cloud" section of the people screen's rail: the accounts with their
// online and linked teams, the check's status line and the index actions.
import { useEffect, useState } from "react";
import { accountNodes, linkedGroups, lineText, newestStamp, relativeTime, signedInGroups, stepCounter, type AccountNode, type RailGroup, type RailTeam } from "./rules";
import type { CloudTeamsState } from "./useCloudTeams";
import { ChevronDownIcon, ChevronRightIcon } from "../../../frame/icons";
import type { CloudTeamLink, CloudTeamRef } from "../../../host/contract";

export type CloudSelection =
  | { kind: "team"; organizationId: number; categoryId: number; subcategoryId: number }
  | { kind: "offTeam"; organizationId: number }
  | { kind: "preview"; team: CloudTeamRef; label: string; accountName: string };

const row = "group flex w-full cursor-pointer items-center gap-1 rounded px-2 py-1 text-left text-sm hover:bg-[var(--tl-pane-raised)]";
const Spinner = () => <span className="tl-spinner inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-label="Working" />;

export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(t);
  }, []);
  return now;
}

export function linkedSelection(link: CloudTeamLink): CloudSelection {
  return { kind: "team", organizationId: link.organization_id, categoryId: link.category_id, subcategoryId: link.subcategory_id };
}

type Props = {
  state: CloudTeamsState;
  selection: CloudSelection | null;
  onSelect: (s: CloudSelection) => void;
};

export function CloudTeamsRail({ state, selection, onSelect }: Props) {
  const now = useMinuteClock();
  const [open, setOpen] = useState<Map<string, boolean>>(new Map());
  const { session, progress, syncing, switching, activeOrg, local } = state;
  const signedIn = session.kind === "ready" ? session.account : null;
  const nodes = accountNodes(signedIn, signedIn ? state.accounts : [], local.orgs);

  const isOpen = (key: string, byDefault: boolean) => open.get(key) ?? byDefault;
  const toggle = (key: string, byDefault: boolean) => setOpen((m) => new Map(m).set(key, !isOpen(key, byDefault)));

  const status =
    switching
      ? "Switching account…"
      : progress
        ? lineText(progress)
        : syncing
          ? "Checking Cloud…"
          : activeOrg
            ? (() => {
                const newest = newestStamp(local.teams.filter((t) => t.organization_id === activeOrg.organization_id).map((t) => t.checked_at));
                const rel = relativeTime(newest, now);
                return rel ? `Checked ${rel}` : null;
              })()
            : signedIn
              ? "Open a team below and index it"
              : null;

  const selectedSub = selection?.kind === "team" ? selection.subcategoryId : null;
  const previewSub = selection?.kind === "preview" ? selection.team.cloud_subcategory_id : null;

  const indexOne = async (team: RailTeam, accountName: string) => {
    if (!team.ref) return;
    onSelect({ kind: "preview", team: team.ref, label: team.label, accountName });
    const summary = await state.indexTeams([team.ref]);
    const list = await state.reloadLocal();
    const link = list?.teams.find((t) => t.organization_id === summary?.organization_id && t.cloud_subcategory_id === team.ref?.cloud_subcategory_id);
    if (summary && link) onSelect(linkedSelection(link));
  };

  const teamMark = (t: RailTeam, accountName: string) => {
    const link = t.link;
    const current = progress && link && progress.subcategory_id === link.subcategory_id ? progress : null;
    if (current && current.count > 0)
      return (
        <span className="tl-muted ml-auto text-xs tabular-nums" title={lineText(current)}>
          {stepCounter(current)}
        </span>
      );
    if (current || (t.ref && state.indexing.has(t.ref.cloud_subcategory_id)))
      return (
        <span className="ml-auto">
          <Spinner />
        </span>
      );
    if (link && link.sync_enabled && (link.last_error || t.missing))
      return (
        <span
          className="ml-auto inline-block h-2 w-2 rounded-full bg-amber-500"
          data-testid="cloud-team-warning"
          title={t.missing ? "Cloud doesn't show this team to this account any more. Kept as it is." : (link.last_error ?? "")}
        />
      );
    if (link && !link.sync_enabled)
      return (
        <span className="tl-muted ml-auto text-xs" title="Not syncing. Open the team to resume.">
          paused
        </span>
      );
    if (!link)
      return (
        <button
          type="button"
          className="tl-link ml-auto text-xs"
          title="Index this team from Cloud to Veverur, then keep it in sync"
          onClick={(e) => {
            e.stopPropagation();
            void indexOne(t, accountName);
          }}
        >
          Index
        </button>
      );
    return null;
  };

  const teamRow = (t: RailTeam, accountName: string) => {
    const link = t.link;
    const selected = link ? link.subcategory_id === selectedSub : t.ref?.cloud_subcategory_id === previewSub;
    return (
      <div
        key={t.key}
        role="button"
        tabIndex={0}
        data-testid="cloud-team"
        className={`${row} pl-8 ${selected ? "tl-rail-selected" : ""}`}
        title={link ? undefined : "Not on Veverur yet. Click to see who's on it."}
        onClick={() => (link ? onSelect(linkedSelection(link)) : t.ref && onSelect({ kind: "preview", team: t.ref, label: t.label, accountName }))}
        onKeyDown={(e) => e.key === "Enter" && (e.currentTarget as HTMLElement).click()}
      >
        <span className={`truncate ${link ? "" : "tl-muted"}`}>{t.label}</span>
        {link && <span className="tl-muted text-xs tabular-nums">{link.subject_count}</span>}
        {teamMark(t, accountName)}
      </div>
    );
  };

  const groupRow = (g: RailGroup, node: AccountNode, accountName: string) => {
    const holdsSelected = g.teams.some((t) => (t.link && t.link.subcategory_id === selectedSub) || (t.ref && t.ref.cloud_subcategory_id === previewSub));
    const key = `${node.key}/${g.key}`;
    const shown = holdsSelected || isOpen(key, false);
    const busy = g.teams.some((t) => (t.ref && state.indexing.has(t.ref.cloud_subcategory_id)) || (progress && t.link && progress.subcategory_id === t.link.subcategory_id));
    const notHere = node.kind === "signedIn" ? g.teams.filter((t) => !t.link && t.ref) : [];
    return (
      <div key={key}>
        <div role="button" tabIndex={0} data-testid="cloud-group" className={`${row} pl-5`} onClick={() => toggle(key, false)} onKeyDown={(e) => e.key === "Enter" && toggle(key, false)}>
          <span className="w-3 text-xs">{shown ? <ChevronDownIcon /> : <ChevronRightIcon />}</span>
          <span className="truncate">{g.label}</span>
          {g.localCount > 0 && <span className="tl-muted text-xs tabular-nums">{g.localCount}</span>}
          {busy && <Spinner />}
          {notHere.length > 0 && (
            <button
              type="button"
              className="tl-link ml-auto text-xs"
              title={`Index the ${notHere.length} team${notHere.length === 1 ? "" : "s"} here that aren't on Veverur yet`}
              onClick={(e) => {
                e.stopPropagation();
                void state.indexTeams(notHere.map((t) => t.ref as CloudTeamRef));
              }}
            >
              Index all
            </button>
          )}
        </div>
        {shown && g.teams.map((t) => teamRow(t, accountName))}
      </div>
    );
  };

  const accountBody = (node: AccountNode, groups: RailGroup[]) => {
    if (node.kind === "signedIn") {
      if (state.tree === null)
        return (
          <div className="flex flex-col gap-1 py-1 pl-5" data-testid="cloud-tree-loading">
            {[0, 1, 2].map((i) => (
              <span key={i} className="h-3 w-40 animate-pulse rounded bg-[var(--tl-pane-raised)]" />
            ))}
          </div>
        );
      if (groups.length === 0)
        return <p className="tl-muted px-2 py-1 pl-5 text-xs">{state.treeError ? `Couldn't load the Cloud teams: ${state.treeError}` : "No Cloud teams with people in this account."}</p>;
    } else if (groups.length === 0) {
      return <p className="tl-muted px-2 py-1 pl-5 text-xs">{`No teams from this account on Veverur yet.${node.kind === "member" ? " Switch to it to see its Cloud teams." : ""}`}</p>;
    }
    return groups.map((g) => groupRow(g, node, node.label));
  };

  return (
    <section className="mt-4 border-t border-[color:var(--tl-border)] pt-3" aria-label="Cloud teams" data-testid="cloud-teams-rail">
      <div className="flex items-center px-2">
        <h2 className="text-xs font-semibold uppercase tracking-wide">Cloud</h2>
        {signedIn && activeOrg && (
          <button
            type="button"
            className="tl-link ml-auto text-xs disabled:opacity-50"
            disabled={progress !== null || syncing}
            title="Check Cloud now for changes to the teams you've indexed"
            onClick={() => void state.syncNow()}
          >
            Sync now
          </button>
        )}
      </div>
      {status && (
        <p className="tl-muted px-2 text-xs" data-testid="cloud-teams-status">
          {status}
        </p>
      )}
      {session.kind === "checking" && <p className="tl-muted px-2 py-1 text-xs">Checking your Cloud sign-in…</p>}
      {session.kind === "signedOut" && (
        <p className="tl-muted px-2 py-1 text-xs">
          {"Sign in to Tarnsvale Cloud under "}
          <b>View ▸ Cloud</b>
          {" (Ctrl+Alt+7) to see your Cloud teams here."}
        </p>
      )}
      {session.kind === "unreachable" && (
        <p className="tl-muted px-2 py-1 text-xs" title={session.message}>
          Couldn’t reach Tarnsvale Cloud. Teams already on Veverur keep working; Veverur checks them again once Cloud answers.
        </p>
      )}
      {session.kind === "pickAccount" && <p className="tl-muted px-2 py-1 text-xs">Pick a Cloud account on the Cloud page (Ctrl+Alt+7) to see its teams here.</p>}
      {nodes.map((node) => {
        const links = node.org ? local.teams.filter((t) => t.organization_id === node.org?.organization_id) : [];
        const groups = node.kind === "signedIn" ? signedInGroups(state.tree ?? [], links) : linkedGroups(links);
        const count = groups.reduce((n, g) => n + g.localCount, 0) + (node.org?.off_team_count ?? 0);
        const shown = isOpen(node.key, node.kind === "signedIn");
        const tip =
          node.kind === "signedIn" ? "The Cloud account you're signed in to" : "Teams from this account on Veverur. They sync again when you're signed in to it.";
        const org = node.org;
        return (
          <div key={node.key} data-testid="cloud-account">
            <div role="button" tabIndex={0} className={row} title={tip} onClick={() => toggle(node.key, node.kind === "signedIn")} onKeyDown={(e) => e.key === "Enter" && toggle(node.key, node.kind === "signedIn")}>
              <span className="w-3 text-xs">{shown ? <ChevronDownIcon /> : <ChevronRightIcon />}</span>
              <span className="truncate font-medium">{node.label}</span>
              {node.kind === "signedIn" && <span className="tl-muted text-xs">signed in</span>}
              {count > 0 && <span className="tl-muted text-xs tabular-nums">{count}</span>}
              {node.kind === "member" && (
                <button
                  type="button"
                  className="tl-link ml-auto text-xs disabled:opacity-50"
                  disabled={switching}
                  title="Switch your Cloud account to this one (the same as the Cloud page's account menu)"
                  onClick={(e) => {
                    e.stopPropagation();
                    void state.switchAccount(node.clientId);
                  }}
                >
                  Switch
                </button>
              )}
            </div>
            {shown && accountBody(node, groups)}
            {shown && org && org.off_team_count > 0 && (
              <div
                role="button"
                tabIndex={0}
                data-testid="cloud-off-team"
                className={`${row} pl-5 ${selection?.kind === "offTeam" && selection.organizationId === org.organization_id ? "tl-rail-selected" : ""}`}
                title="People who dropped off their Cloud team. Kept, with their tags and past matches."
                onClick={() => onSelect({ kind: "offTeam", organizationId: org.organization_id })}
                onKeyDown={(e) => e.key === "Enter" && onSelect({ kind: "offTeam", organizationId: org.organization_id })}
              >
                <span className="truncate">Not on a Cloud team</span>
                <span className="tl-muted text-xs tabular-nums">{org.off_team_count}</span>
              </div>
            )}
          </div>
        );
      })}
    </section>
  );
}
