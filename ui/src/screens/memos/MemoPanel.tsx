// The photo window's memo panel, under the tagging column: play the memo,
// transcribe it on this machine, read the transcript and confirm or dismiss
// the players heard in it. A confirmed player is tagged on the photo first,
// through the caption panel's quick tag by roster code.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { useCommand } from "../../host/useCommand";
import { useToast } from "../../frame/toast";
import { MemoButton } from "../browse/CullView";
import { errorText } from "../common/text";
import { ENGINE_UNKNOWN, hitLabel, isUnavailable, panelStatus, showTranscribe, splitHits } from "./memoText";
import { CheckIcon, CloseIcon } from "../../frame/icons";
import type { MemoEngineStatus, MemoHit, MemoTranscript } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type MemoPanelProps = {
  memoPath: string;
  tagByCode: (code: string, source: string) => Promise<boolean>;
};

function useEngineStatus(): MemoEngineStatus | null {
  const status = useCommand("memo_engine_status", {});
  return status.data ?? (status.error !== undefined ? ENGINE_UNKNOWN : null);
}

export function MemoPanel({ memoPath, tagByCode }: MemoPanelProps) {
  const engine = useEngineStatus();
  const { showToast } = useToast();
  // The record of the memo it was read for; another memo's record is not shown.
  const [held, setHeld] = useState<{ path: string; record: MemoTranscript | null }>({ path: memoPath, record: null });
  const record = held.path === memoPath ? held.record : null;
  const setRecord = useCallback((path: string, r: MemoTranscript | null) => setHeld({ path, record: r }), []);
  const [busy, setBusy] = useState(false);
  const shown = useRef(memoPath);
  useEffect(() => {
    shown.current = memoPath;
  }, [memoPath]);

  const load = useCallback(() => {
    const asked = memoPath;
    callCommand("memo_transcript_get", { memoPath: asked }).then(
      (r) => shown.current === asked && setRecord(asked, r),
      traceFailure("memo_transcript_get", undefined),
    );
  }, [memoPath, setRecord]);

  useEffect(load, [load]);

  useEffect(
    () =>
      listen("memo-transcribed", (payload) => {
        if (payload.memo_path === shown.current) load();
      }),
    [load],
  );

  const transcribe = async (force: boolean) => {
    const asked = memoPath;
    setBusy(true);
    try {
      const r = await callCommand("memo_transcribe", { memoPath: asked, force });
      if (shown.current === asked) setRecord(asked, r);
    } catch (e) {
      const error = errorText(e);
      showToast(isUnavailable(error) ? "Transcription is unavailable on this install." : `Transcription failed: ${error}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const decide = async (h: MemoHit, state: "dismissed" | "confirmed" | "clear") => {
    try {
      const r = await callCommand("memo_hit_set_state", { memoPath, hitKey: h.hit_key, state });
      if (shown.current === memoPath) setRecord(memoPath, r);
    } catch (e) {
      showToast(`Couldn't save that: ${errorText(e)}`, "error");
    }
  };

  const confirm = async (h: MemoHit) => {
    if (!h.roster_code) return;
    const tagged = await tagByCode(h.roster_code, "voice_memo");
    if (!tagged) {
      showToast("That player isn't on the roster bound to this folder any more", "error");
      return;
    }
    await decide(h, "confirmed");
  };

  const status = panelStatus(engine, record, busy);
  const { people, teams, hidden } = splitHits(record?.hits ?? []);
  return (
    <section className="border-t border-white/10 p-3 text-sm" data-testid="memo-panel">
      <div className="mb-2 flex flex-wrap items-center gap-2">
        <h3 className="font-semibold">From the memo</h3>
        <MemoButton key={memoPath} memo={memoPath} />
        {showTranscribe(engine, record, busy) && (
          <button type="button" disabled={busy} onClick={() => void transcribe(false)} title="Transcribe this voice memo on this machine and look for players from the folder's roster">
            {busy ? "Transcribing…" : "Transcribe"}
          </button>
        )}
        {record?.status === "done" && engine?.available && (
          <button type="button" disabled={busy} onClick={() => void transcribe(true)} title="Run the transcription again">
            {busy ? "Transcribing…" : "Transcribe again"}
          </button>
        )}
      </div>
      {status !== null && (
        <p data-testid="memo-status">
          {status}
          {record?.status === "failed" && !busy && (
            <>
              {" "}
              <button type="button" className="underline" onClick={() => void transcribe(true)}>
                Try again
              </button>
            </>
          )}
        </p>
      )}
      {record?.status === "done" && (
        <div className="flex flex-col gap-2">
          <p data-testid="memo-transcript">
            “{record.transcript}”{record.truncated ? " (first 2 min)" : ""}
          </p>
          {record.roster_id === null && <p className="text-white/60">No roster bound to this folder, so nothing to match against.</p>}
          <ul className="flex flex-col gap-1">
            {people.map((h) => (
              <li key={h.hit_key} className="flex items-center gap-2" data-testid="memo-hit">
                <span>{hitLabel(h)}</span>
                {h.state === "confirmed" ? (
                  <span className="text-green-400">Tagged</span>
                ) : (
                  <>
                    <button type="button" disabled={!h.roster_code} onClick={() => void confirm(h)} title={`Tag ${h.full_name ?? h.roster_code ?? ""}: same as clicking the roster card`}>
                      <CheckIcon />
                    </button>
                    <button type="button" onClick={() => void decide(h, "dismissed")} title="Not this player: hide the suggestion">
                      <CloseIcon />
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
          {teams.length > 0 && (
            <div className="flex flex-wrap gap-1">
              {teams.map((h) => (
                <span key={h.hit_key} className="rounded bg-white/10 px-1 text-xs" title="Team heard in the memo">
                  {h.team}
                </span>
              ))}
            </div>
          )}
          {hidden.length > 0 && (
            <p className="text-xs text-white/60">
              Hidden:{" "}
              {hidden.map((h) => (
                <button key={h.hit_key} type="button" className="mr-1 underline" onClick={() => void decide(h, "clear")} title="Bring this suggestion back">
                  {h.full_name ?? h.roster_code}
                </button>
              ))}
            </p>
          )}
        </div>
      )}
    </section>
  );
}
