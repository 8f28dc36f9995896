// The cloud teams state of the people screen: the sign-in, the account's
// online teams, the teams linked here, the running check's progress, and the
// actions that index, check, pause and switch accounts.
import { useCallback, useEffect, useRef, useState } from "react";
import { callCommand } from "../../../host/callCommand";
import { listen } from "../../../host/bridge";
import { useToast } from "../../../frame/toast";
import { errorText } from "../../common/text";
import { summaryChangedPeople, summaryMessage } from "./rules";
import type { CloudIdentity, CloudMembership, CloudOrgLink, CloudRosterCategory, CloudTeamRef, CloudTeamsList, TeamSyncProgress, TeamSyncSummary } from "../../../host/contract";
import { traceFailure } from "../../../frame/activity";

export type CloudSession =
  | { kind: "checking" }
  | { kind: "signedOut" }
  | { kind: "ready"; account: CloudIdentity }
  | { kind: "pickAccount" }
  | { kind: "unreachable"; message: string };

export const OPEN_MAX_AGE_MINUTES = 10;
export const PREVIEW_LIMIT = 2000;

const EMPTY_LIST: CloudTeamsList = { orgs: [], teams: [], progress: null };

export type CloudTeamsState = {
  session: CloudSession;
  accounts: CloudMembership[];
  tree: CloudRosterCategory[] | null;
  treeError: string | null;
  local: CloudTeamsList;
  activeOrg: CloudOrgLink | null;
  progress: TeamSyncProgress | null;
  indexing: Set<string>;
  syncing: boolean;
  switching: boolean;
  reloadLocal: () => Promise<CloudTeamsList | null>;
  indexTeams: (refs: CloudTeamRef[]) => Promise<TeamSyncSummary | null>;
  syncNow: (ids?: number[]) => Promise<void>;
  setSyncEnabled: (subcategoryId: number, enabled: boolean) => Promise<void>;
  switchAccount: (clientId: string) => Promise<void>;
};

// A background check whose outcome the events report (also started by the
// Cloud screen once it is signed in).
export const backgroundSync = () => void callCommand("cloud_teams_sync", { maxAgeMinutes: OPEN_MAX_AGE_MINUTES }).catch(traceFailure("cloud_teams_sync"));

export function useCloudTeams(onPeopleChanged: () => void): CloudTeamsState {
  const { showToast } = useToast();
  const [session, setSession] = useState<CloudSession>({ kind: "checking" });
  const [accounts, setAccounts] = useState<CloudMembership[]>([]);
  const [tree, setTree] = useState<CloudRosterCategory[] | null>(null);
  const [treeError, setTreeError] = useState<string | null>(null);
  const [local, setLocal] = useState<CloudTeamsList>(EMPTY_LIST);
  const [progress, setProgress] = useState<TeamSyncProgress | null>(null);
  const [indexing, setIndexing] = useState<Set<string>>(new Set());
  const [syncing, setSyncing] = useState(false);
  const [switching, setSwitching] = useState(false);
  const live = useRef(true);
  const reloadCb = useRef(onPeopleChanged);
  const sessionRef = useRef(session);
  useEffect(() => {
    reloadCb.current = onPeopleChanged;
    sessionRef.current = session;
  });

  const reloadLocal = useCallback(
    (): Promise<CloudTeamsList | null> =>
      callCommand("cloud_teams_list").then(
        (list) => {
          if (!live.current) return null;
          setLocal(list);
          setProgress(list.progress);
          return list;
        },
        traceFailure("cloud team list", null),
      ),
    [],
  );

  // The sign-in and what hangs on it; resolves to the session it settled on.
  const loadSession = useCallback(async (): Promise<CloudSession> => {
    let said: boolean;
    try {
      said = (await callCommand("cloud_get_status")).signed_in;
    } catch (e) {
      traceFailure("cloud_get_status")(e);
      return { kind: "signedOut" };
    }
    if (!said) return { kind: "signedOut" };
    try {
      const account = await callCommand("cloud_me");
      callCommand("cloud_list_roster_teams").then(
        (t) => live.current && setTree(t),
        (e) => {
          if (!live.current) return;
          setTree([]);
          setTreeError(errorText(e));
        },
      );
      callCommand("cloud_list_accounts").then(
        (a) => live.current && setAccounts(a.accounts),
        (e) => (traceFailure("cloud_list_accounts")(e), live.current && setAccounts([])),
      );
      return { kind: "ready", account };
    } catch (e) {
      const text = errorText(e);
      if (text.includes("account_selection_required")) return { kind: "pickAccount" };
      try {
        const again = await callCommand("cloud_get_status");
        return again.signed_in ? { kind: "unreachable", message: text } : { kind: "signedOut" };
      } catch (e) {
        traceFailure("cloud_get_status")(e);
        return { kind: "signedOut" };
      }
    }
  }, []);

  useEffect(() => {
    live.current = true;
    callCommand("cloud_teams_list").then(
      (list) => {
        if (!live.current) return;
        setLocal(list);
        setProgress(list.progress);
      },
      traceFailure("cloud team progress"),
    );
    void loadSession().then((s) => {
      if (!live.current) return;
      setSession(s);
      if (s.kind === "ready") backgroundSync();
    });
    const offProgress = listen("cloud-teams-progress", (p) => live.current && setProgress(p));
    const offSynced = listen("cloud-teams-synced", (summary) => {
      void reloadLocal();
      if (summaryChangedPeople(summary)) reloadCb.current();
    });
    return () => {
      live.current = false;
      offProgress();
      offSynced();
    };
  }, [reloadLocal, loadSession]);

  const indexTeams = useCallback(
    async (refs: CloudTeamRef[]) => {
      if (refs.length === 0) return null;
      const ids = refs.map((r) => r.cloud_subcategory_id);
      setIndexing((s) => new Set([...s, ...ids]));
      try {
        const summary = await callCommand("cloud_teams_index", { teams: refs });
        const message = summaryMessage(summary, "index");
        if (message) showToast(message.text, message.kind);
        await reloadLocal();
        reloadCb.current();
        return summary;
      } catch (e) {
        showToast(`Couldn't index from Cloud: ${errorText(e)}`, "error");
        return null;
      } finally {
        if (live.current)
          setIndexing((s) => {
            const next = new Set(s);
            for (const id of ids) next.delete(id);
            return next;
          });
      }
    },
    [reloadLocal, showToast],
  );

  const syncNow = useCallback(
    async (ids?: number[]) => {
      setSyncing(true);
      try {
        const summary = await callCommand("cloud_teams_sync", { subcategoryIds: ids ?? null, maxAgeMinutes: 0 });
        const message = summaryMessage(summary, "sync");
        showToast(message?.text ?? "Up to date with Cloud", message?.kind ?? "success");
        await reloadLocal();
      } catch (e) {
        showToast(`Couldn't check Cloud: ${errorText(e)}`, "error");
      } finally {
        if (live.current) setSyncing(false);
      }
    },
    [reloadLocal, showToast],
  );

  const setSyncEnabled = useCallback(
    async (subcategoryId: number, enabled: boolean) => {
      try {
        await callCommand("cloud_teams_set_sync", { subcategoryId, enabled });
      } catch (e) {
        showToast(errorText(e), "error");
        return;
      }
      await reloadLocal();
      if (enabled) await syncNow([subcategoryId]);
    },
    [reloadLocal, syncNow, showToast],
  );

  const switchAccount = useCallback(
    async (clientId: string) => {
      const cur = sessionRef.current;
      if (cur.kind === "ready" && cur.account.client_id === clientId) return;
      setSwitching(true);
      setTree(null);
      setTreeError(null);
      try {
        await callCommand("cloud_select_account", { clientId });
      } catch (e) {
        showToast(`Couldn't switch accounts: ${errorText(e)}`, "error");
      }
      const s = await loadSession();
      if (!live.current) return;
      setSession(s);
      setSwitching(false);
      if (s.kind === "ready") backgroundSync();
    },
    [loadSession, showToast],
  );

  const clientId = session.kind === "ready" ? session.account.client_id : null;
  const activeOrg = clientId === null ? null : (local.orgs.find((o) => o.cloud_client_id === clientId) ?? null);

  return { session, accounts, tree, treeError, local, activeOrg, progress, indexing, syncing, switching, reloadLocal, indexTeams, syncNow, setSyncEnabled, switchAccount };
}
