// Small texts both roster screens show.
export const plural = (n: number) => (n === 1 ? "" : "s");

export function sourceLabel(kind: string): string {
  switch (kind) {
    case "snap":
      return "Tarnsvale";
    case "tsv":
      return "Uploaded · TSV";
    case "xlsx":
      return "Uploaded · XLSX";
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

