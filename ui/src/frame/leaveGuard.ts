// Guards navigation against dropping unsaved edits: editors register while
// mounted; requestLeave asks the newest dirty one.
import { raise } from "./bus";

// The prompt's and the event's shapes live with the other events' shapes.
import type { ConfirmLeaveDetail, LeavePrompt } from "./busEvents";

type Entry = { id: number; isDirty: () => boolean; label: string; prompt?: () => LeavePrompt | undefined };

let nextId = 1;
let entries: Entry[] = [];

export function registerLeaveGuard(isDirty: () => boolean, label: string, prompt?: () => LeavePrompt | undefined) {
  const entry: Entry = { id: nextId++, isDirty, label, prompt };
  entries.push(entry);
  return () => {
    entries = entries.filter((e) => e !== entry);
  };
}


export function requestLeave(proceed: () => void): boolean {
  for (let i = entries.length - 1; i >= 0; i--) {
    const e = entries[i];
    if (!e.isDirty()) continue;
    const detail: ConfirmLeaveDetail = { label: e.label, proceed, prompt: e.prompt ? e.prompt() : undefined };
    raise("tvl:confirm-leave", detail);
    return true;
  }
  return false;
}
