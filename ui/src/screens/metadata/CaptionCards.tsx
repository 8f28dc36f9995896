// The caption panel's card grids: the folder roster's players, its common
// codes with the New common code dialog, and a job photo's Vorlink roster.
import { useState, type MouseEvent } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { errorText } from "../common/text";
import { resolveTeamTokens } from "../rosters/outputColumns";
import { addQuickCode, newCodeRefusal, quickCodesSetName } from "./captionNewCode";
import type { FolderRoster, RosterPlayer } from "./captionRoster";
import { codeCardTitle, existingPlayerTag, playerCardTitle, shortPosition, type BadgeLookups, type CommonCode } from "./captionTagRules";
import type { PhotoIptcTag } from "../../host/contract";

const cardClass = (on: boolean) => `flex flex-col items-start rounded px-1.5 py-1 text-left text-xs disabled:opacity-40 ${on ? "bg-emerald-700/60" : "bg-white/10 hover:bg-white/20"}`;

export function RosterCards(props: {
  roster: FolderRoster;
  tags: readonly PhotoIptcTag[];
  look: BadgeLookups;
  displayColumn: number;
  onToggle: (player: RosterPlayer, shown: string) => void;
  onInsert: (text: string) => void;
  // Opens the Set roster dialog for the photo's folder.
  onSetRoster?: () => void;
  // The folder has a Vorlink roster: it is not without a roster, only
  // without an IPTC roster file.
  vorlinkRoster?: boolean;
}) {
  const { roster, tags, look, displayColumn } = props;
  if (roster.rosterId === null)
    return (
      <div className="flex items-center gap-2" data-testid="no-roster">
        <p className="opacity-70">{props.vorlinkRoster ? "This folder has a Vorlink roster but no IPTC roster file." : "No roster is set for this folder."}</p>
        {props.onSetRoster && (
          <button type="button" className="tl-btn tl-btn-secondary" onClick={props.onSetRoster}>
            {props.vorlinkRoster ? "Set IPTC roster…" : "Set roster…"}
          </button>
        )}
      </div>
    );
  return (
    <div className="grid grid-cols-3 gap-1" data-testid="roster-cards">
      {roster.players.map((p) => {
        const shown = p.columns[displayColumn] ?? "";
        const old = existingPlayerTag(tags, roster.rosterId!, p, look);
        const click = (e: MouseEvent) => (e.altKey ? props.onInsert(shown) : props.onToggle(p, shown));
        return (
          <button key={p.code} type="button" className={cardClass(!!old)} disabled={!shown} title={playerCardTitle(p, shown, old, look, roster.columnLabels, displayColumn)} aria-pressed={!!old} onClick={click}>
            <span className="flex gap-1 font-mono opacity-80">
              {p.code}
              {p.number && <span data-testid="card-number">#{p.number}</span>}
            </span>
            <span>{shown || p.name}</span>
            {p.position && <span className="opacity-60">{shortPosition(p.position)}</span>}
          </button>
        );
      })}
    </div>
  );
}

export function CodeCards(props: { roster: FolderRoster; tags: readonly PhotoIptcTag[]; tokenUsed: boolean; onToggle: (code: CommonCode) => void; onInsert: (text: string) => void; onNew: () => void }) {
  const { roster, tags } = props;
  const bound = roster.rosterId !== null;
  return (
    <div className="flex flex-col gap-1" data-testid="code-cards">
      <div className="flex items-center gap-2">
        <span className="font-semibold">Common · {roster.codes.length}</span>
        <button type="button" className="ml-auto rounded bg-white/10 px-1.5 text-xs disabled:opacity-40" disabled={!bound} title={bound ? "Add a common code to this roster's quick-codes set and tag it on this photo" : "Bind a roster to this folder first"} onClick={props.onNew}>
          New code…
        </button>
      </div>
      {!props.tokenUsed && <p className="text-xs text-amber-300">No field uses {"{common_code}"} — tagging a code here records it, but nothing writes to the photo. Add the token to a field (Insert Token → Common codes).</p>}
      {roster.codes.length === 0 ? (
        <p className="opacity-70">No common codes yet — add one with New code, assign a code set to this roster, or flag rows in the roster editor.</p>
      ) : (
        <div className="grid grid-cols-3 gap-1">
          {roster.codes.map((c) => {
            const on = tags.some((t) => t.tag_kind === "common_code" && t.roster_code === c.code);
            return (
              <button key={c.code} type="button" className={cardClass(on)} title={codeCardTitle(c, on)} aria-pressed={on} onClick={(e) => (e.altKey ? props.onInsert(c.phrase) : props.onToggle(c))}>
                <span className="font-mono opacity-80">{c.code}</span>
                <span>{c.phrase}</span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export type VorlinkPerson = { id: number; name: string; externalId: string };

export function VorlinkCards(props: { people: readonly VorlinkPerson[]; tags: readonly PhotoIptcTag[]; busy: boolean; onToggle: (person: VorlinkPerson, on: boolean) => void }) {
  if (props.people.length === 0) return <p className="opacity-70">No one is assigned to this job yet.</p>;
  return (
    <div className="grid grid-cols-3 gap-1" data-testid="vorlink-cards">
      {props.people.map((p) => {
        const on = props.tags.some((t) => t.tag_kind === "vorlink_subject" && t.subject_id === p.id);
        return (
          <button key={p.id} type="button" className={cardClass(on)} disabled={props.busy} aria-pressed={on} title={on ? "Tagged — click to remove from this photo" : `Tag ${p.name}`} onClick={() => props.onToggle(p, !on)}>
            <span className="font-mono opacity-80">{p.externalId}</span>
            <span>{p.name}</span>
          </button>
        );
      })}
    </div>
  );
}

// Adds a code to the roster's quick-codes set; the panel tags it once the
// reloaded roster holds it.
export function NewCodeDialog(props: { roster: FolderRoster; onClose: () => void; onAdded: (code: string, setName: string) => void }) {
  const [code, setCode] = useState("");
  const [phrase, setPhrase] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The second slot's team, which the placeholder stands for on this roster.
  const opponent = resolveTeamTokens("{team2}", props.roster.teams, props.roster.roster?.league);
  const submit = async () => {
    const refusal = newCodeRefusal(code, phrase, props.roster);
    if (refusal) return setError(refusal);
    setBusy(true);
    setError(null);
    try {
      const setName = await addQuickCode(props.roster, code, phrase);
      props.onAdded(code.trim().toLowerCase(), setName);
    } catch (e) {
      setError(`Couldn't add the code: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={props.onClose}
      onEnter={() => void submit()}
      title="New common code"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => void submit()}>
            {busy ? "Adding…" : "Add and tag"}
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-2 text-sm">
        <label className="flex flex-col">
          Code
          <input className="tl-input" placeholder="hnd" value={code} autoFocus onChange={(e) => setCode(e.target.value)} />
        </label>
        <label className="flex flex-col">
          Phrase
          <input className="tl-input" placeholder="hands off the ball" value={phrase} onChange={(e) => setPhrase(e.target.value)} />
        </label>
        {error && (
          <p role="alert" className="text-red-600">
            {error}
          </p>
        )}
        <p className="tl-muted text-xs">Goes into “{quickCodesSetName(props.roster.name)}” and is tagged on this photo. For an opponent, write {"{team2}"} in the phrase instead of the team's name{opponent ? ` (on this roster {team2} is ${opponent})` : ""}.</p>
      </div>
    </ModalDialog>
  );
}
