// Which ingest dialog holds which source, so that two dialogs never ingest
// one card; a card that was taken out is let go.
export const held = new Map<string, number>();

export function releaseSources(paths: readonly string[]) {
  for (const p of paths) held.delete(p);
}

export function releaseOwner(owner: number) {
  for (const [p, o] of held) if (o === owner) held.delete(p);
}
