// What the file actions tell the other screens: the photos renamed or moved
// (old path → new path, for the screens that key anything by path), and the
// files and folders sent to the Trash.
import { raise } from "../../frame/bus";

export const PHOTOS_RENAMED = "tvl:photos-renamed";
export const PHOTOS_TRASHED = "tvl:photos-trashed";

export type RenamedDetail = { moves: [string, string][] };
export type TrashedDetail = { paths: string[]; folders: string[] };

export function raiseRenamed(moves: readonly [string, string][]): void {
  raise(PHOTOS_RENAMED, { moves: moves.filter(([from, to]) => from !== to) } satisfies RenamedDetail);
}

export function raiseTrashed(gone: Partial<TrashedDetail>): void {
  raise(PHOTOS_TRASHED, { paths: gone.paths ?? [], folders: gone.folders ?? [] } satisfies TrashedDetail);
}
