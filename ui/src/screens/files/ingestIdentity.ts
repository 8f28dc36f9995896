// Which planned photos are at the destination already, by the card name and
// capture time their copies recorded.
import { callCommand } from "../../host/callCommand";
import type { IngestFile, PlannedItem } from "./ingestPlan";
import { traceFailure } from "../../frame/activity";

// Frames found at the destination by their recorded card name and capture
// time: the index's rows (confirmed on disk), and for files the index does
// not know, their names read from the files and handed to the index.
export async function identityMatches(plan: readonly PlannedItem[], dest: string, progress: (done: number, total: number) => void): Promise<boolean[]> {
  const rows = await callCommand("index_preserved_names", { folder: dest, recursive: true });
  const known = new Set(rows.map((r) => r.file_path));
  const found = new Map<string, string>();
  for (const r of rows) if (r.preserved_name_lc) found.set(`${r.preserved_name_lc}|${r.capture_at ?? ""}`, r.file_path);
  const folders = [...new Set(plan.map((p) => (p.target.includes("/") ? `${dest}/${p.target.slice(0, p.target.lastIndexOf("/"))}` : dest)))];
  const unknown: IngestFile[] = [];
  for (const folder of folders) {
    const listed = await callCommand("browse_list_photos", { folder, recursive: false }).catch(traceFailure("browse_list_photos", []));
    for (const f of listed) if (!known.has(f.file_path)) unknown.push(f);
  }
  const fromDisk = new Set<string>();
  for (let i = 0; i < unknown.length; i += 200) {
    progress(i, unknown.length);
    const part = unknown.slice(i, i + 200);
    const read = await callCommand("metadata_read_for_photos", { filePaths: part.map((f) => f.file_path), tags: ["XMP-xmpMM:PreservedFileName"] });
    const byPath = new Map(read.map((r) => [r.file_path, (r.tags["XMP-xmpMM:PreservedFileName"] ?? "").trim().toLowerCase()]));
    const rowsOut = part.map((f) => ({ file_path: f.file_path, preserved_name_lc: byPath.get(f.file_path) ?? "", capture_at: f.capture_at }));
    await callCommand("index_set_preserved_names", { rows: rowsOut }).catch(traceFailure("index_set_preserved_names", 0));
    for (const r of rowsOut) {
      if (!r.preserved_name_lc) continue;
      const key = `${r.preserved_name_lc}|${r.capture_at ?? ""}`;
      found.set(key, r.file_path);
      fromDisk.add(key);
    }
  }
  // A match known only to the index is confirmed on disk; stale rows are ignored.
  const indexOnly = [...found].filter(([k]) => !fromDisk.has(k)).map(([, p]) => p);
  const alive = new Set(indexOnly.length > 0 ? await callCommand("index_verify_paths", { paths: indexOnly }) : []);
  return plan.map((p) => {
    const key = `${p.file.file_name.toLowerCase()}|${p.file.capture_at ?? ""}`;
    const path = found.get(key);
    return path !== undefined && (fromDisk.has(key) || alive.has(path));
  });
}
