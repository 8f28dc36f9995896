// The live marks follow the files: photos and folders renamed or moved take
// their marks to the new paths; files and folders sent to the Trash, and
// everything on a drive that was ejected or newly mounted, lose them.
import { onBus } from "../../frame/bus";
import { PHOTOS_RENAMED, PHOTOS_TRASHED } from "../files/fileEvents";
import type { SendTracker } from "./tracker";

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const field = (d: unknown, key: string): unknown => (d !== null && typeof d === "object" ? (d as Record<string, unknown>)[key] : undefined);

export function followFiles(tracker: SendTracker): () => void {
  const stops = [
    onBus(PHOTOS_RENAMED, (d) => {
      const moves = field(d, "moves");
      if (!Array.isArray(moves)) return;
      const map = new Map<string, string>();
      for (const m of moves) {
        const [from, to] = texts(m);
        if (from !== undefined && to !== undefined && from !== to) map.set(from, to);
      }
      tracker.rename(map);
    }),
    onBus("tvl:folder-followed", (d) => {
      const from = field(d, "from");
      const to = field(d, "to");
      if (typeof from === "string" && typeof to === "string") tracker.moveFolder(from, to);
    }),
    onBus(PHOTOS_TRASHED, (d) => {
      const gone = new Set(texts(field(d, "paths")));
      if (gone.size > 0) tracker.forget((p) => gone.has(p));
      tracker.forgetUnder(texts(field(d, "folders")));
    }),
    onBus("tvl:mounts-changed", (d) => tracker.forgetUnder([...texts(field(d, "added")), ...texts(field(d, "left"))])),
  ];
  return () => stops.forEach((stop) => stop());
}
