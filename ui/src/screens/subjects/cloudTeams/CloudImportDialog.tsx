// "Import roster from Cloud": picks people of an online team, downloads
// their headshots and hands them to the people screen as staged cards.
import { useCallback, useEffect, useRef, useState } from "react";
import { ModalDialog } from "../../../frame/ModalDialog";
import { useToast } from "../../../frame/toast";
import { listen } from "../../../host/bridge";
import { callCommand } from "../../../host/callCommand";
import { usePromised } from "../../../host/useCommand";

import { errorText } from "../../common/text";
import type { StagedHeadshot } from "../headshotRules";
import { displayName, importOutcome, matchesFilter, teamOptions, type TeamOption } from "./importRules";
import { hasHeadshot } from "./rules";
import type { CloudMembership, CloudPerson } from "../../../host/contract";
import { traceFailure } from "../../../frame/activity";

type Props = { onClose: () => void; onStaged: (cards: StagedHeadshot[]) => void };

export function CloudImportDialog({ onClose, onStaged }: Props) {
  const { showToast } = useToast();
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const [accounts, setAccounts] = useState<CloudMembership[]>([]);
  const [clientId, setClientId] = useState<string | null>(null);
  // The people are listed once the account is known: a listing made before
  // it would be made again when it arrives, dropping the choices made since.
  const [accountKnown, setAccountKnown] = useState(false);
  const [teams, setTeams] = useState<TeamOption[]>([]);
  const [teamId, setTeamId] = useState<string>("");
  const [people, setPeople] = useState<CloudPerson[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const original = useRef<string | null>(null);

  const loadAccount = useCallback(async () => {
    try {
      const me = await callCommand("cloud_me");
      setClientId(me.client_id);
      original.current ??= me.client_id;
    } catch {
      // an account read that fails: the picker still lists the accounts
    }
    setAccountKnown(true);
    callCommand("cloud_list_roster_teams").then(
      (t) => setTeams(teamOptions(t)),
      (e) => (traceFailure("cloud_list_roster_teams")(e), setTeams([])),
    );
    callCommand("cloud_list_accounts").then(
      (a) => setAccounts(a.accounts),
      (e) => (traceFailure("cloud_list_accounts")(e), setAccounts([])),
    );
  }, []);

  useEffect(() => {
    callCommand("cloud_get_status").then(
      (s) => {
        setSignedIn(s.signed_in);
        if (s.signed_in) void loadAccount();
      },
      (e) => (traceFailure("cloud_get_status")(e), setSignedIn(false)),
    );
  }, [loadAccount]);

  // A new team or account lists its people afresh.
  const listKey = `${teamId}\n${clientId ?? ""}`;
  const [listed, setListed] = useState(listKey);
  if (listed !== listKey) {
    setListed(listKey);
    setPeople(null);
  }
  const roster = usePromised(
    !signedIn || !accountKnown
      ? null
      : (stillAsked) =>
          callCommand("cloud_list_people", { subcategoryId: teamId || null, teamName: null, search: null, limit: 2000 }).catch((e: unknown) => {
            if (stillAsked()) showToast(`Couldn't load the roster: ${errorText(e)}`, "error");
            return [] as CloudPerson[];
          }),
    [signedIn, accountKnown, teamId, clientId, showToast],
  );
  // Each roster read starts with everyone who has a headshot ticked.
  const [adopted, setAdopted] = useState(roster);
  if (roster !== adopted) {
    setAdopted(roster);
    if (roster) {
      setPeople(roster);
      setSelected(new Set(roster.filter(hasHeadshot).map((p) => p.person_id)));
    }
  }

  const switchTo = async (id: string) => {
    try {
      await callCommand("cloud_select_account", { clientId: id });
      setTeamId("");
      await loadAccount();
    } catch (e) {
      showToast(`Couldn't switch account: ${errorText(e)}`, "error");
    }
  };

  const close = async () => {
    if (original.current !== null && clientId !== null && clientId !== original.current) {
      await callCommand("cloud_select_account", { clientId: original.current }).catch(() =>
        showToast("Couldn't switch back to your original Cloud account. Check the Cloud page (Ctrl+Alt+7).", "error"),
      );
    }
    onClose();
  };

  const shown = (people ?? []).filter((p) => matchesFilter(p, filter));
  const chosen = (people ?? []).filter((p) => selected.has(p.person_id) && hasHeadshot(p));

  const runImport = async () => {
    setBusy("Downloading…");
    const stop = listen("cloud-headshot-progress", (p) => {
      setBusy(`Downloading ${p.done}/${p.total}…`);
    });
    try {
      const rows = await callCommand("cloud_download_headshots", { people: chosen.map((p) => ({ person_id: p.person_id, headshot_url: (p.headshot_url ?? "").trim() })) });
      const out = importOutcome(chosen, rows);
      if (out.cards.length > 0) onStaged(out.cards);
      showToast(out.toast.text, out.toast.type);
      if (out.cards.length > 0) await close();
    } catch (e) {
      showToast(`Import failed: ${errorText(e)}`, "error");
    } finally {
      stop();
      setBusy(null);
    }
  };

  const mark = (ids: string[], on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      for (const id of ids) {
        if (on) next.add(id);
        else next.delete(id);
      }
      return next;
    });

  return (
    <ModalDialog
      open
      onClose={() => void close()}
      title="Import roster from Cloud"
      widthClass="max-w-2xl"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" disabled={busy !== null} onClick={() => void close()}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy !== null || chosen.length === 0} onClick={() => void runImport()}>
            {busy ?? `Import ${chosen.length} →`}
          </button>
        </>
      }
    >
      {signedIn === null ? (
        <p className="text-sm">Checking your Cloud sign-in…</p>
      ) : !signedIn ? (
        <p className="text-sm">
          {"You’re not signed in to Tarnsvale Cloud. Open "}
          <b>View ▸ Cloud</b>
          {" (Ctrl+Alt+7), sign in, then try again."}
        </p>
      ) : (
        <div className="flex flex-col gap-3 text-sm">
          {accounts.length > 1 && (
            <label className="flex flex-col gap-1">
              Cloud account
              <select className="tl-input" value={clientId ?? ""} disabled={busy !== null} onChange={(e) => void switchTo(e.target.value)}>
                {accounts.map((a) => (
                  <option key={a.client_id} value={a.client_id}>
                    {a.client_name || a.client_id}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label className="flex flex-col gap-1">
            Team
            <select className="tl-input" value={teamId} disabled={busy !== null} onChange={(e) => setTeamId(e.target.value)}>
              <option value="">All teams</option>
              {teams.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          <div className="flex items-center gap-2">
            <input className="tl-input flex-1" placeholder="Filter by name or jersey #" value={filter} onChange={(e) => setFilter(e.target.value)} />
            <button type="button" className="tl-link text-xs" onClick={() => mark(shown.filter(hasHeadshot).map((p) => p.person_id), true)}>
              Select shown
            </button>
            <button type="button" className="tl-link text-xs" onClick={() => mark(shown.map((p) => p.person_id), false)}>
              Deselect shown
            </button>
          </div>
          {people === null ? (
            <p>Loading…</p>
          ) : (
            <ul className="max-h-80 overflow-auto" data-testid="cloud-import-people">
              {shown.map((p) => {
                const ok = hasHeadshot(p);
                return (
                  <li key={p.person_id} className={`flex items-center gap-2 py-0.5 ${ok ? "" : "opacity-50"}`}>
                    <input type="checkbox" aria-label={displayName(p) || p.person_id} disabled={!ok} checked={ok && selected.has(p.person_id)} onChange={(e) => mark([p.person_id], e.target.checked)} />
                    <span>{p.jersey_number ? `#${p.jersey_number} ` : ""}{displayName(p) || p.person_id}</span>
                    {p.position && <span className="tl-muted">{p.position}</span>}
                    {!ok && <span className="tl-muted ml-auto text-xs">no headshot</span>}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </ModalDialog>
  );
}
