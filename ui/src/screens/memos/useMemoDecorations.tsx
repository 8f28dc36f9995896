// The browse screen's memo summaries: one batch read of the listed memos
// whenever the listing changes or a sweep completes, kept current by
// "memo-transcribed"; they drive the thumbnails' "T" badge and the filter
// bar's transcription button.
import { useEffect, useMemo, useState } from "react";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import type { MemoDecorations } from "../browse/slots";
import { baseName } from "../common/text";
import { useMemos } from "./MemoProvider";
import { ENGINE_UNKNOWN, memosLeft, waitingForConfirmation } from "./memoText";
import type { MemoEngineStatus, MemoSummary, ScannedFile } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export function useMemoDecorations(files: readonly ScannedFile[], folder: string | null): MemoDecorations {
  const { runFolder, running, completed } = useMemos();
  const [engine, setEngine] = useState<MemoEngineStatus | null>(null);
  const [summaries, setSummaries] = useState<ReadonlyMap<string, MemoSummary>>(new Map());
  const memoPaths = useMemo(() => [...new Set(files.flatMap((f) => (f.voice_memo ? [f.voice_memo] : [])))].sort(), [files]);
  const key = memoPaths.join("\n");

  useEffect(() => {
    callCommand("memo_engine_status").then(setEngine, (e) => (traceFailure("memo_engine_status")(e), setEngine(ENGINE_UNKNOWN)));
  }, []);

  // Summaries of memos no longer listed are never looked at; the key stands
  // for the list's content.
  const batch = usePromised(memoPaths.length === 0 ? null : () => callCommand("memo_transcript_get_batch", { memoPaths }), [key, completed]);
  const [adopted, setAdopted] = useState(batch);
  if (batch !== adopted) {
    setAdopted(batch);
    if (batch) setSummaries(new Map(batch.map((s) => [s.memo_path, s])));
  }

  useEffect(
    () =>
      listen("memo-transcribed", (e) => {
        setSummaries((m) => new Map(m).set(e.memo_path, { memo_path: e.memo_path, status: e.status, pending_hits: e.pending_hits, updated_at: new Date().toISOString() }));
      }),
    [],
  );

  const left = memosLeft(memoPaths, summaries);
  const button =
    engine?.available && folder && (left > 0 || running) ? (
      <button
        type="button"
        data-testid="memo-sweep"
        title={running ? "Click to stop after the memo currently transcribing" : "Transcribe this folder's voice memos on this machine and match the players heard against the roster"}
        onClick={() => {
          if (running) void callCommand("memo_transcribe_cancel").catch(traceFailure("memo_transcribe_cancel", undefined));
          else void runFolder(folder, baseName(folder) || folder);
        }}
      >
        {running ? "Transcribing memos… ✕" : `Transcribe memos · ${left} left`}
      </button>
    ) : null;

  return { waiting: (memo) => waitingForConfirmation(summaries.get(memo)), button };
}
