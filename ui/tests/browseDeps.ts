// The browse screens' dependencies over a scripted answer: every call is
// recorded, answers arrive a tick later, and events are sent on demand.
import { act } from "@testing-library/react";
import type { BrowseInvoke } from "../src/screens/browse/api";
import type { BrowseDeps } from "../src/screens/browse/deps";
import type { ProgramEventName, ProgramEvents, ScannedFile } from "../src/host/contract";

export type Call = { cmd: string; args: Record<string, unknown> };

export function scriptedBrowseDeps(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const invoke = (async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    await Promise.resolve();
    return answer(cmd, args);
  }) as unknown as BrowseInvoke;
  const deps: BrowseDeps = {
    invoke,
    call: invoke as unknown as BrowseDeps["call"],
    listen: (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const h = handler as (p: unknown) => void;
      set.add(h);
      return () => set.delete(h);
    },
  };
  const emit = <K extends ProgramEventName>(event: K, payload: ProgramEvents[K]) => act(() => listeners.get(event)?.forEach((h) => h(payload)));
  return { deps, calls, emit };
}

// A listed file as the folder listing gives it; .cr2 files are RAW.
export function listedFile(path: string, extra: Partial<ScannedFile> = {}): ScannedFile {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return {
    file_path: path,
    file_name: name,
    file_size: 1000,
    modified_at: 1_700_000_000,
    capture_at: null,
    capture_subsec_ms: null,
    kind: extension === "cr2" ? "raw" : "direct",
    extension,
    protected: false,
    voice_memo: null,
    ...extra,
  };
}
