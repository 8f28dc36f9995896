// The catalog browser's date filter: presets counted from local midnight,
// sent as whole seconds since 1970.
export type DatePreset = "any" | "today" | "last7" | "last30" | "thisYear" | "lastYear" | "custom";
export type DateBounds = { date_from: number | null; date_to: number | null };
// Days of a custom range as the date fields give them ("YYYY-MM-DD").
export type CustomRange = { from?: string | null; to?: string | null };

export const DATE_PRESETS: { value: DatePreset; label: string }[] = [
  { value: "any", label: "Any time" },
  { value: "today", label: "Today" },
  { value: "last7", label: "Last 7 days" },
  { value: "last30", label: "Last 30 days" },
  { value: "thisYear", label: "This year" },
  { value: "lastYear", label: "Last year" },
  { value: "custom", label: "Custom range…" },
];

const seconds = (d: Date) => Math.floor(d.getTime() / 1000);

function localDay(text: string | null | undefined): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? "");
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getDate() === Number(m[3]) ? d : null;
}

export function dateBounds(preset: DatePreset, now: Date, custom: CustomRange = {}): DateBounds {
  const y = now.getFullYear();
  const midnight = (daysBack: number) => seconds(new Date(y, now.getMonth(), now.getDate() - daysBack));
  switch (preset) {
    case "any":
      return { date_from: null, date_to: null };
    case "today":
      return { date_from: midnight(0), date_to: null };
    case "last7":
      return { date_from: midnight(7), date_to: null };
    case "last30":
      return { date_from: midnight(30), date_to: null };
    case "thisYear":
      return { date_from: seconds(new Date(y, 0, 1)), date_to: null };
    case "lastYear":
      return { date_from: seconds(new Date(y - 1, 0, 1)), date_to: seconds(new Date(y - 1, 11, 31, 23, 59, 59)) };
    case "custom": {
      const from = localDay(custom.from);
      const to = localDay(custom.to);
      return {
        date_from: from ? seconds(from) : null,
        date_to: to ? seconds(new Date(to.getFullYear(), to.getMonth(), to.getDate(), 23, 59, 59)) : null,
      };
    }
  }
}

const shortDate = (d: Date) => d.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });

// The text of the date button.
export function dateButtonLabel(preset: DatePreset, custom: CustomRange = {}): string {
  if (preset !== "custom") return DATE_PRESETS.find((p) => p.value === preset)!.label;
  const from = localDay(custom.from);
  const to = localDay(custom.to);
  if (from && to) return `${shortDate(from)} – ${shortDate(to)}`;
  if (from) return `After ${shortDate(from)}`;
  if (to) return `Before ${shortDate(to)}`;
  return "Custom range";
}
