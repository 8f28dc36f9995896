// The delivery marks of the browse screen: the recorded ones of the delivery
// log for the shown files, with the live results of the sends started in this
// session on top. A send's live result lasts until the log is read again.
import { useCallback, useEffect, useState } from "react";

import { onBus, raise } from "../../frame/bus";
import { callCommand } from "../../host/callCommand";
import type { SentMark } from "../browse/filters";
import { applyOutcome, type Mark } from "./sendRules";

// Raised with {path, ok} for every settled file of a send.
export const FTP_FILE_SENT = "tvl:ftp-file-sent";
// Raised when a send has finished, so the marks are read again.
export const FTP_SEND_FINISHED = "tvl:ftp-send-finished";

let live = new Map<string, Mark>();
let nextSeq = 1;

// The sequence number of a send, in start order.
export function startSendSeq(): number {
  return nextSeq++;
}

export function markFile(path: string, ok: boolean, seq: number): void {
  live = applyOutcome(live, path, ok, seq);
  raise(FTP_FILE_SENT, { path, ok });
}

export function sendFinished(): void {
  raise(FTP_SEND_FINISHED);
}

type Recorded = { sent: Record<string, unknown[]>; failed: Record<string, unknown> };

export function useSentMarks(paths: readonly string[]): (path: string) => SentMark {
  const [recorded, setRecorded] = useState<Recorded | null>(null);
  const [generation, setGeneration] = useState(0);
  const key = paths.join("\n");
  const [liveNow, setLiveNow] = useState(live);
  useEffect(() => {
    const stops = [onBus(FTP_SEND_FINISHED, () => setGeneration((g) => g + 1)), onBus(FTP_FILE_SENT, () => setLiveNow(live))];
    return () => stops.forEach((s) => s());
  }, []);
  useEffect(() => {
    let on = true;
    const list = key === "" ? [] : key.split("\n");
    if (list.length === 0) return;
    callCommand("ftp_delivery_state", { paths: list }).then(
      (rec) => {
        if (!on) return;
        setRecorded(rec);
      },
      () => {},
    );
    return () => {
      on = false;
    };
  }, [key, generation]);
  return useCallback(
    (p: string): SentMark => {
      const m = liveNow.get(p);
      if (m) return m.ok ? "sent" : "failed";
      if (!recorded) return "unmarked";
      if (recorded.failed[p]) return "failed";
      return recorded.sent[p]?.length ? "sent" : "unsent";
    },
    [recorded, liveNow],
  );
}
