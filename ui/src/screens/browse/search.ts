// The search tab's pure parts: the query sent to search_index, the grid
// records made from its answer, and the texts of the header band and the
// index section.
import { isRaw } from "./mediaClasses";
import type { SearchQuery } from "./tabs";
import type { IndexedPhoto, IndexFolderSummary, IndexQuery, IndexRootStatus, IndexStatus, ScannedFile } from "../../host/contract";

// Capture times are the camera's wall clock stored as if it were UTC, so a
// picked day is bounded in UTC too: local midnight would shift the bounds by
// the machine's offset.
function dayBound(day: string, end: boolean): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const ms = end ? Date.UTC(y, mo, d, 23, 59, 59) : Date.UTC(y, mo, d);
  return Math.floor(ms / 1000);
}

// The query to send, or null when nothing narrows the search.
export function indexQuery(q: SearchQuery): IndexQuery | null {
  const name = q.name.trim();
  const folder = q.folder.trim();
  const from = dayBound(q.dateFrom, false);
  const to = dayBound(q.dateTo, true);
  if (name === "" && folder === "" && from === null && to === null) return null;
  return { anywhere: name || null, folder: folder || null, date_from: from, date_to: to };
}

export function resultFile(p: IndexedPhoto): ScannedFile {
  const path = p.file_path;
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const dot = path.lastIndexOf(".");
  const extension = (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
  return {
    file_path: path,
    file_name: cut < 0 ? path : path.slice(cut + 1),
    file_size: p.file_size,
    modified_at: p.mtime,
    capture_at: p.capture_at,
    capture_subsec_ms: null,
    extension,
    kind: isRaw(extension) ? "raw" : "direct",
    protected: false,
    voice_memo: null,
  };
}

// A count of matches; "+" when the back end stopped counting early.
export function countText(count: number, capped: boolean): string {
  return `${count.toLocaleString()}${capped ? "+" : ""}`;
}

export function headerText(q: SearchQuery, count: number, panelOpen: boolean, capped = false): string {
  const name = q.name.trim();
  if (name) return `Search results: ${name} (${capped ? countText(count, true) : count})${panelOpen ? "" : " — click to edit filters"}`;
  return panelOpen ? "New search — type a name in the sidebar" : "New search — click to open filters";
}

// The index counts files; a RAW+JPEG pair is one photo, so where pairs make
// the two differ the line names both.
export function statusLine(s: IndexStatus | null): string {
  if (s === null) return " ";
  if (s.total_photos === 0) return "No photos indexed yet.";
  const photos = `${s.photos.toLocaleString()} ${s.photos === 1 ? "photo" : "photos"} indexed`;
  return s.photos === s.total_photos ? photos : `${photos} (${s.total_photos.toLocaleString()} files)`;
}

// A root of the index: its path and photos, and in its title its files
// where they differ and when it was last indexed.
export function rootLine(r: IndexRootStatus): { text: string; title: string } {
  const files = r.photos === r.photo_count ? "" : `, ${r.photo_count} ${r.photo_count === 1 ? "file" : "files"}`;
  return { text: `${r.root_path} (${r.photos.toLocaleString()})`, title: `${r.photos} ${r.photos === 1 ? "photo" : "photos"}${files}, last indexed ${r.last_indexed_at}` };
}

export function indexedText(r: IndexFolderSummary): string {
  return `Indexed ${r.indexed} new, ${r.skipped_unchanged} unchanged${r.failed > 0 ? `, ${r.failed} failed` : ""}.`;
}
