// Guards navigation against dropping unsaved edits: editors register while
// mounted; requestLeave asks the newest dirty one.
import { raise } from "./bus";

export type LeavePrompt = {
  title?: string;
  body?: string;
  stayLabel?: string;
  leaveLabel?: string;
  onLeave?: () => void;
};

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

export type ConfirmLeaveDetail = { label: string; proceed: () => void; prompt?: LeavePrompt };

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
