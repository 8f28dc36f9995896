// The capture-time dialog's values and its summaries of the per-file outcomes.
import { counted } from "../common/text";
import type { WriteOutcome } from "../../host/contract";

export type Shift = { days: number; hours: number; minutes: number; seconds: number };

const two = (n: number) => String(Math.trunc(n)).padStart(2, "0");

// "D HH:MM:SS", the form the shift is written in; null for no shift at all
// or a part out of range.
export function shiftValue(s: Shift): string | null {
  const parts = [s.days, s.hours, s.minutes, s.seconds];
  if (parts.some((n) => !Number.isInteger(n) || n < 0)) return null;
  if (s.hours > 23 || s.minutes > 59 || s.seconds > 59) return null;
  if (parts.every((n) => n === 0)) return null;
  return `${s.days} ${two(s.hours)}:${two(s.minutes)}:${two(s.seconds)}`;
}

// A date-time field's "2026-06-14T09:30" or "2026-06-14T09:30:05" as
// "2026:06:14 09:30:05"; null when it is not one.
export function setValue(local: string): string | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(local);
  if (!m) return null;
  return `${m[1]}:${m[2]}:${m[3]} ${m[4]}:${m[5]}:${m[6] ?? "00"}`;
}

export type Summary = { text: string; error: boolean };

export function adjustSummary(outcomes: readonly WriteOutcome[]): Summary {
  const ok = outcomes.filter((o) => o.ok).length;
  const failed = outcomes.length - ok;
  if (failed === 0) return { text: `Adjusted capture time on ${counted(ok, "photo")}`, error: false };
  const first = outcomes.find((o) => !o.ok);
  return { text: `Adjusted ${ok} of ${outcomes.length} photos · ${failed} failed${first?.error ? ` (first: ${first.error})` : ""}`, error: true };
}

export function restoreSummary(outcomes: readonly WriteOutcome[]): Summary {
  const already = outcomes.filter((o) => o.ok && (o.error ?? "").includes("already matches")).length;
  const restored = outcomes.filter((o) => o.ok).length - already;
  const noCamera = outcomes.filter((o) => !o.ok && (o.error ?? "").includes("no camera Create Date")).length;
  const failed = outcomes.filter((o) => !o.ok).length - noCamera;
  const parts: string[] = [];
  if (restored > 0) parts.push(`Restored the camera's time on ${counted(restored, "photo")}.`);
  if (already > 0) parts.push(`${counted(already, "photo")} already matched the camera's time.`);
  if (noCamera > 0) parts.push(`${counted(noCamera, "photo")} had no camera Create Date to restore from.`);
  if (failed > 0) parts.push(`${counted(failed, "photo")} couldn't be restored.`);
  return { text: parts.join(" ") || "Nothing to restore.", error: noCamera + failed > 0 };
}
