// Texts and comparisons of the listed folder.
import type { ScanProgress } from "./api";
import type { ScannedFile } from "../../host/contract";

// A new answer replaces the shown list only when it differs: another length,
// a missing path, or a changed file (capture times or sub-seconds both known
// and different; without capture times, another size).
export function listingDiffers(shown: readonly ScannedFile[], next: readonly ScannedFile[]): boolean {
  if (shown.length !== next.length) return true;
  const byPath = new Map(shown.map((f) => [f.file_path, f]));
  for (const f of next) {
    const old = byPath.get(f.file_path);
    if (!old) return true;
    if (old.capture_at !== null && f.capture_at !== null) {
      if (old.capture_at !== f.capture_at) return true;
      if (old.capture_subsec_ms !== null && f.capture_subsec_ms !== null && old.capture_subsec_ms !== f.capture_subsec_ms) return true;
    } else if (old.file_size !== f.file_size) return true;
  }
  return false;
}

export function loadingText(p: ScanProgress | null): string {
  if (!p) return "Loading photos…";
  if (p.phase === "read" && p.total > 0) return `Loading photos… ${p.done} of ${p.total} files`;
  return `Loading photos… ${p.done} files found`;
}

// Sizes in decimal units, one decimal below 10.
export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = bytes;
  let u = -1;
  while (v >= 1000 && u < units.length - 1) {
    v /= 1000;
    u++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[u]}`;
}

export function footerText(selected: number, shown: number, total: number): string {
  return `Selected ${selected} of ${shown}${shown < total ? ` (${total} total)` : ""}`;
}

export function hiddenAllText(n: number, find: boolean): string {
  return `This folder has ${n} ${n === 1 ? "photo" : "photos"} — ${find ? "none match the current Find or filters." : "the active filters are hiding all of them."}`;
}

export function dimensionsText(width: number | null | undefined, height: number | null | undefined): string {
  if (!width || !height) return "—";
  const f = new Intl.NumberFormat("en-US");
  return `${f.format(width)} × ${f.format(height)}`;
}

export function newScanId(): string {
  const id = typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  return `tvl-walk-${id}`;
}
