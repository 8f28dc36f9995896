// Undo and redo of the metadata editor's field values. A run of keystrokes
// in one field is one step; the history keeps the latest steps only.
export type Values = Record<string, string>;
export type History = { undo: Values[]; redo: Values[]; lastField: string | null; lastAt: number };

export const HISTORY_LIMIT = 100;
export const MERGE_MS = 700;

export function emptyHistory(): History {
  return { undo: [], redo: [], lastField: null, lastAt: -Infinity };
}

// Records the values before an edit of `field` at time `now` (ms). A null
// field is an edit of everything (Clear, a loaded file): always its own step.
export function recordEdit(h: History, before: Values, field: string | null, now: number): History {
  const merged = field !== null && h.lastField === field && now - h.lastAt < MERGE_MS;
  const undo = merged ? h.undo : [...h.undo, { ...before }].slice(-HISTORY_LIMIT);
  return { undo, redo: [], lastField: field, lastAt: now };
}

export function undo(h: History, current: Values): { history: History; values: Values } | null {
  if (h.undo.length === 0) return null;
  const values = h.undo[h.undo.length - 1];
  return { history: { undo: h.undo.slice(0, -1), redo: [...h.redo, { ...current }], lastField: null, lastAt: -Infinity }, values };
}

export function redo(h: History, current: Values): { history: History; values: Values } | null {
  if (h.redo.length === 0) return null;
  const values = h.redo[h.redo.length - 1];
  return { history: { undo: [...h.undo, { ...current }].slice(-HISTORY_LIMIT), redo: h.redo.slice(0, -1), lastField: null, lastAt: -Infinity }, values };
}
