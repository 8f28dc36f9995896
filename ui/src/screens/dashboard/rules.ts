// The dashboard's recent folders and the job that processed each.
import type { Job } from "../jobs/api";

// The setting holds a JSON array of folder paths; anything else reads as none.
export function parseRecentFolders(text: string | null): string[] {
  if (text === null) return [];
  try {
    const v = JSON.parse(text);
    if (!Array.isArray(v)) return [];
    return v.filter((x): x is string => typeof x === "string" && x !== "");
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
}

// The first job in list order whose trimmed source folder is the path exactly.
export function jobForFolder(jobs: readonly Pick<Job, "id" | "status" | "source_folder">[], folder: string) {
  return jobs.find((j) => j.source_folder !== null && j.source_folder.trim() === folder) ?? null;
}

export function folderBadge(status: string | null): string {
  if (status === null) return "Not run yet";
  if (status === "complete") return "Delivered";
  if (status === "processing") return "Processing";
  if (status === "active") return "Active";
  return status;
}
