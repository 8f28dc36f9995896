// The rules of the delivery log screen: what a recorded send shows, the
// filters, the date bounds and the default names of its reports.
import type { SendOutcome, SendRecipe, SendRow } from "../../host/contract";
import { fromJsonText } from "../../host/jsonText";

export type { SendRow };

export type FileTile = Pick<SendOutcome, "source_path" | "bytes" | "ok" | "error" | "local_error" | "local_path">;

// Outcomes as a send stored them; a list of anything else reads as none.
const isOutcomeList = (v: unknown): v is SendOutcome[] =>
  Array.isArray(v) && v.every((o) => !!o && typeof o === "object" && typeof (o as { source_path?: unknown }).source_path === "string");

// A recipe as its row stored it: an object (a row written before recipes
// holds {}). The program reads every member strictly; the page still checks
// each value it shows, since a row may come from another version.
const isRecipe = (v: unknown): v is SendRecipe => !!v && typeof v === "object" && !Array.isArray(v);

export function recipeOf(s: SendRow): SendRecipe | null {
  return fromJsonText(s.recipe_json, isRecipe);
}

export const hasRecipe = (s: SendRow) => !!recipeOf(s)?.version;

// The unfinished files of earlier sends that this send removed from the server; 0 when none or not recorded.
export function staleRemoved(s: SendRow): number {
  const n = recipeOf(s)?.stale_temporaries_removed;
  return typeof n === "number" && Number.isSafeInteger(n) && n > 0 ? n : 0;
}

export function remoteNames(s: SendRow): Map<string, string> {
  const out = new Map<string, string>();
  const files = recipeOf(s)?.files;
  if (files && typeof files === "object") for (const [k, v] of Object.entries(files)) if (v && typeof v.remote_name === "string") out.set(k, v.remote_name);
  return out;
}

export function errorParts(error: string | null): { headline: string; detail: string } {
  const lines = (error ?? "").split("\n");
  return { headline: (lines[0] ?? "").trim(), detail: lines.slice(1).join("\n").trim() };
}

export function fileTiles(s: SendRow): FileTile[] {
  const o = fromJsonText(s.outcomes_json, isOutcomeList);
  if (o && o.length > 0) return o;
  const paths = fromJsonText(s.file_paths_json, Array.isArray);
  if (paths) return paths.filter((p): p is string => typeof p === "string").map((p) => ({ source_path: p, bytes: 0, ok: s.status === "success", error: null }));
  return [];
}

const pad = (n: number) => String(n).padStart(2, "0");
const utcText = (d: Date) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;

// A calendar date ("2024-05-01") as the UTC text of its local midnight or
// its last second, to compare with `started_at` as text.
export function dateBound(date: string, end: boolean): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const d = end ? new Date(+m[1], +m[2] - 1, +m[3], 23, 59, 59) : new Date(+m[1], +m[2] - 1, +m[3], 0, 0, 0);
  return utcText(d);
}

export type LogFilters = { from: string; to: string; destination: string; status: string };

export function filterSends(list: readonly SendRow[], f: LogFilters): SendRow[] {
  const lo = dateBound(f.from, false);
  const hi = dateBound(f.to, true);
  return list.filter(
    (s) =>
      (lo === null || s.started_at >= lo) &&
      (hi === null || s.started_at <= hi) &&
      (f.destination === "" || String(s.destination_id) === f.destination) &&
      (f.status === "" || s.status === f.status),
  );
}

export function sizeText(n: number): string {
  if (n < 1024) return `${n} B`;
  const kb = n / 1024;
  if (kb < 1024) return `${kb.toFixed(1)} KB`;
  const mb = kb / 1024;
  if (mb < 1024) return `${mb.toFixed(1)} MB`;
  return `${(mb / 1024).toFixed(2)} GB`;
}

export const slug = (name: string) =>
  name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");

export function parseUtc(at: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/.exec(at);
  return m ? new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6])) : null;
}

export function sendCsvName(s: SendRow): string {
  const d = parseUtc(s.started_at);
  const date = d ? `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` : s.started_at.slice(0, 10);
  return `delivery-${slug(s.destination_name || "delivery")}-${date}.csv`;
}

export function rangeCsvName(f: LogFilters, destinationName: string | null): string {
  let name = "delivery";
  if (f.from !== "" || f.to !== "") name += `-${f.from || "start"}-to-${f.to || "now"}`;
  if (f.destination !== "" && destinationName !== null) name += `-${destinationName.toLowerCase().replace(/[^a-z0-9]+/g, "-")}`;
  if (f.status !== "") name += `-${f.status}`;
  return `${name.replace(/-+/g, "-")}.csv`;
}

export const isJpegPath = (p: string) => /\.(jpe?g|jpe|jfif)$/i.test(p);
