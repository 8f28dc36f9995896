// Surfaces open over Browse (photo window, full-screen cull view) and the
// edit rail's counter; every change raises "tvl:surface-changed".
import { raise } from "./bus";
import { anyModalOpen } from "./modalStack";

type Surface = { id: number; close: () => void };

let nextId = 1;
let surfaces: Surface[] = [];
let editRail = 0;

export function registerSurface(close: () => void): () => void {
  const s = { id: nextId++, close };
  surfaces.push(s);
  raise("tvl:surface-changed");
  return () => {
    const before = surfaces.length;
    surfaces = surfaces.filter((x) => x !== s);
    if (surfaces.length !== before) raise("tvl:surface-changed");
  };
}

export function surfaceOpen(): boolean {
  return surfaces.length > 0;
}

// Asks the newest surface to close; false when none is open. With a modal
// dialog open nothing happens (but a surface still counts as handled).
export function closeTopSurface(): boolean {
  if (surfaces.length === 0) return false;
  if (!anyModalOpen()) surfaces[surfaces.length - 1].close();
  return true;
}

export function editRailShown(): () => void {
  editRail += 1;
  raise("tvl:surface-changed");
  let done = false;
  return () => {
    if (done) return;
    done = true;
    editRail = Math.max(0, editRail - 1);
    raise("tvl:surface-changed");
  };
}

export function editRailOpen(): boolean {
  return editRail > 0;
}
