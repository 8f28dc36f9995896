// Undo of the crop and edit modes: the states before each change, at most 100.
export const UNDO_LIMIT = 100;

// The states with one more remembered, the oldest dropped past the limit.
export function pushUndo<T>(past: readonly T[], state: T): T[] {
  const next = [...past, state];
  return next.length > UNDO_LIMIT ? next.slice(next.length - UNDO_LIMIT) : next;
}
