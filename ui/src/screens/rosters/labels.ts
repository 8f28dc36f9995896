// Small texts both roster screens show.
export const plural = (n: number) => (n === 1 ? "" : "s");

// An uploaded roster is labelled by its file's own kind (a .csv reads CSV,
// an .xls XLS), which the stored kind groups as "tsv" or "xlsx".
export function sourceLabel(kind: string, sourceFile?: string | null): string {
  const ext = /\.(csv|tsv|txt|xlsx|xlsm|xls)$/i.exec(sourceFile ?? "")?.[1]?.toUpperCase();
  switch (kind) {
    case "snap":
      return "Tarnsvale";
    case "tsv":
      return `Uploaded · ${ext && ["CSV", "TSV", "TXT"].includes(ext) ? ext : "TSV"}`;
    case "xlsx":
      return `Uploaded · ${ext && ["XLSX", "XLSM", "XLS"].includes(ext) ? ext : "XLSX"}`;
    case "blank":
      return "Blank";
    default:
      return kind;
  }
}

export function parseTeams(teamsJson: string): string[] {
  try {
    const v = JSON.parse(teamsJson);
    return Array.isArray(v) ? v.filter((t): t is string => typeof t === "string") : [];
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
}

const two = (n: number) => String(n).padStart(2, "0");

// "{name}-{yyyy-mm-dd}.{ext}" with the name reduced to a-z, 0-9 and dashes.
export function exportFileName(name: string | null | undefined, ext: string, now = new Date()): string {
  const base =
    (name || "roster")
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "roster";
  return `${base}-${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}.${ext}`;
}

export type ExportFormat = "xlsx" | "txt" | "tsv";

export function formatOfPath(path: string): ExportFormat {
  const p = path.toLowerCase();
  if (p.endsWith(".xlsx")) return "xlsx";
  if (p.endsWith(".txt")) return "txt";
  return "tsv";
}

