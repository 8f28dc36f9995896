import { traceFailure } from "../../frame/activity";

// The crop and edit views store their edits when the photo closes; one that
// is open registers here, so whoever reads the stored edits while it is open
// (Save As, a copy, a send) can have them stored first.
const open = new Set<() => Promise<boolean>>();

export function registerOpenEdits(store: () => Promise<boolean>): () => void {
  open.add(store);
  return () => void open.delete(store);
}

// True when every open view stored its edits (or had none to store).
export async function storeOpenEdits(): Promise<boolean> {
  const results = await Promise.all([...open].map((store) => store().catch(traceFailure("storing the open edits", false))));
  return results.every(Boolean);
}
