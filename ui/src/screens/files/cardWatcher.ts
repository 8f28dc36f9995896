// The card watcher's step: compares one poll of the volumes and mount points
// with the last and says what the interface should hear. The first poll only
// records what is there.
export type WatchState = { volumes: string[] | null; mounts: string[] };
export type WatchEvents = {
  volumesChanged: boolean;
  removed: string[];
  added: string[];
  // Volumes and mount points that went away.
  left: string[];
  mountsChanged: boolean;
  // The first new volume, for the ingest dialog.
  open: string | null;
};

export function watchStep(prev: WatchState, volumes: readonly string[], mounts: readonly string[]): { next: WatchState; events: WatchEvents } {
  const next = { volumes: [...volumes], mounts: [...mounts] };
  if (prev.volumes === null) return { next, events: { volumesChanged: true, removed: [], added: [], left: [], mountsChanged: false, open: null } };
  const before = new Set(prev.volumes);
  const now = new Set(volumes);
  const newVolumes = volumes.filter((v) => !before.has(v));
  const removed = prev.volumes.filter((v) => !now.has(v));
  const volumesChanged = newVolumes.length > 0 || removed.length > 0;
  const oldMounts = new Set(prev.mounts);
  const added = [...new Set([...newVolumes, ...mounts.filter((m) => !oldMounts.has(m))])];
  const left = [...new Set([...removed, ...prev.mounts.filter((m) => !mounts.includes(m))])];
  const mountsChanged = volumesChanged || added.length > 0 || left.length > 0;
  return { next, events: { volumesChanged, removed, added, left, mountsChanged, open: newVolumes[0] ?? null } };
}
