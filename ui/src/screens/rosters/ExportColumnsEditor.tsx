// The export columns control shared by the roster editor and the roster
// dialogs: column count, one preset or custom format per column B onwards,
// and the coaching-staff format of the long forms and custom columns.
import { useRef } from "react";
import {
  CAPTION_STYLES,
  COACH_FORMATS,
  COLUMN_KEYS,
  COLUMN_LETTERS,
  PRESETS,
  TOKENS,
  type CaptionStyle,
  type CoachEntry,
  type ColumnEntry,
  type ColumnsConfig,
  type LongForm,
} from "./outputColumns";

const EXAMPLES: Record<string, string> = {
  name: "Jordan Vale",
  firstName: "Jordan",
  lastName: "Vale",
  long1: "Kestrels Jordan Vale (12)",
  long2: "Jordan Vale #12 of the Kestrels",
  long3: "Kestrels quarterback Jordan Vale",
  long4: "Kestrels quarterback Jordan Vale (12)",
  team: "Kestrels",
  conf: "North",
};
const INSERTABLE = TOKENS.filter((t) => t.token !== "{pos}" && t.token !== "{jersey_hash}");

type Props = {
  columnCount: number;
  config: ColumnsConfig;
  onChange: (columnCount: number, config: ColumnsConfig) => void;
  sample?: (column: ColumnEntry) => string;
};

function FormatInput({
  value,
  placeholder,
  onChange,
  label,
}: {
  value: string;
  placeholder: string;
  onChange: (v: string) => void;
  label: string;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const insert = (token: string) => {
    const el = ref.current;
    const focused = el !== null && document.activeElement === el;
    const at = focused ? (el.selectionStart ?? value.length) : value.length;
    const end = focused ? (el.selectionEnd ?? at) : at;
    const next = value.slice(0, at) + token + value.slice(end);
    onChange(next);
    requestAnimationFrame(() => {
      if (!ref.current) return;
      ref.current.focus();
      ref.current.setSelectionRange(at + token.length, at + token.length);
    });
  };
  return (
    <div className="mt-1 space-y-1">
      <input
        ref={ref}
        aria-label={label}
        className="tl-input w-full rounded border px-2 py-1 text-sm"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <div className="flex flex-wrap gap-1">
        {INSERTABLE.map((t) => (
          <button
            key={t.token}
            type="button"
            className="rounded border px-1 text-xs opacity-80 hover:opacity-100"
            title={`Click to insert ${t.token} at the cursor`}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => insert(t.token)}
          >
            {t.token}
          </button>
        ))}
      </div>
    </div>
  );
}

// The caption style (the players' long form) and the coaches' format.
export function CaptionStylePicker({ style, onChange }: { style: CaptionStyle | undefined; onChange: (s: CaptionStyle) => void }) {
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      <label className="flex w-full items-center gap-2">
        Caption style
        <select
          className="tl-input min-w-0 flex-1 rounded border px-1 py-0.5"
          value={style?.long ?? "long2"}
          onChange={(e) =>
            onChange({ ...style, long: e.target.value as LongForm })
          }
        >
          {CAPTION_STYLES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <label
        className="flex w-full items-center gap-2"
        title="How coaching-staff rows read in columns without a format of their own."
      >
        Coaches
        <select
          aria-label="Caption style coaches"
          className="tl-input min-w-0 flex-1 rounded border px-1 py-0.5"
          value={style?.coach?.type === "preset" ? style.coach.value : ""}
          onChange={(e) => {
            const { coach: _old, ...rest } = style ?? { long: "long2" as LongForm };
            const v = e.target.value;
            onChange(v ? { ...rest, coach: { type: "preset", value: v } } : rest);
          }}
        >
          {COACH_FORMATS.filter((c) => c.value !== "custom").map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}

export function ExportColumnsEditor({ columnCount, config, onChange, sample }: Props) {
  const keys = COLUMN_KEYS.slice(0, columnCount - 1);
  const setEntry = (key: (typeof COLUMN_KEYS)[number], entry: ColumnEntry | undefined) => {
    const next = { ...config };
    if (entry) next[key] = entry;
    else delete next[key];
    onChange(columnCount, next);
  };
  const swap = (i: number, j: number) => {
    const next = { ...config };
    const a = config[keys[i]];
    const b = config[keys[j]];
    if (b) next[keys[i]] = b;
    else delete next[keys[i]];
    if (a) next[keys[j]] = a;
    else delete next[keys[j]];
    onChange(columnCount, next);
  };
  return (
    <section aria-label="Export columns" className="space-y-2">
      <h3 className="font-semibold">Export columns</h3>
      <p className="text-xs opacity-70">
        The Photo Mechanic code-replacement file and the backslash code shortcuts read these columns. Column A is always
        the shortcode. Captions do not need them: the person name, the team and the long forms resolve from the
        roster&apos;s own fields.
      </p>
      <CaptionStylePicker style={config.style} onChange={(style) => onChange(columnCount, { ...config, style })} />
      <div className="flex items-center gap-1 text-sm">
        <span className="mr-1">Columns</span>
        {[2, 3, 4, 5, 6].map((n) => (
          <button
            key={n}
            type="button"
            aria-pressed={n === columnCount}
            className={`rounded border px-2 ${n === columnCount ? "bg-blue-600 text-white" : ""}`}
            onClick={() => onChange(n, config)}
          >
            {n}
          </button>
        ))}
      </div>
      {keys.map((key, i) => {
        const entry = config[key];
        const pickerValue = entry ? (entry.type === "custom" ? "custom" : entry.value) : "";
        const hasCoach = entry && (entry.type === "custom" || /^long[1-4]$/.test(entry.value));
        const coach = entry?.coach;
        const setCoach = (c: CoachEntry | undefined) => {
          if (!entry) return;
          const { coach: _old, ...rest } = entry;
          setEntry(key, c ? { ...rest, coach: c } : rest);
        };
        return (
          <div key={key} className="rounded border p-2" data-testid={`export-column-${COLUMN_LETTERS[i]}`}>
            <div className="flex items-center gap-2 text-sm">
              <span className="w-6 font-mono">{COLUMN_LETTERS[i]}</span>
              <select
                aria-label={`Column ${COLUMN_LETTERS[i]}`}
                className="tl-input min-w-0 flex-1 rounded border px-1 py-0.5"
                value={pickerValue}
                onChange={(e) => {
                  const v = e.target.value;
                  if (v === "") setEntry(key, undefined);
                  else if (v === "custom") setEntry(key, { type: "custom", value: "", coach: entry?.coach });
                  else setEntry(key, { type: "preset", value: v, ...(entry?.coach ? { coach: entry.coach } : {}) });
                }}
              >
                {PRESETS.map((p) => (
                  <option key={p.value} value={p.value}>
                    {p.label}
                    {EXAMPLES[p.value] ? ` — ${EXAMPLES[p.value]}` : ""}
                  </option>
                ))}
              </select>
              <button type="button" title="Move up a column" disabled={i === 0} onClick={() => swap(i, i - 1)}>
                ↑
              </button>
              <button
                type="button"
                title="Move down a column"
                disabled={i === keys.length - 1}
                onClick={() => swap(i, i + 1)}
              >
                ↓
              </button>
              {sample && entry && <span className="truncate opacity-70">→ {sample(entry)}</span>}
            </div>
            {entry?.type === "custom" && (
              <FormatInput
                label={`Column ${COLUMN_LETTERS[i]} format`}
                placeholder="e.g. {first} #{jersey} - {team}"
                value={entry.value}
                onChange={(v) => setEntry(key, { ...entry, value: v })}
              />
            )}
            {hasCoach && (
              <div className="mt-1 text-sm">
                <label
                  className="flex items-center gap-2"
                  title="How coaching-staff rows read in this column. Players keep the format above."
                >
                  Coaches
                  <select
                    className="tl-input min-w-0 flex-1 rounded border px-1 py-0.5"
                    value={coach ? (coach.type === "custom" ? "custom" : coach.value) : ""}
                    onChange={(e) => {
                      const v = e.target.value;
                      setCoach(v === "" ? undefined : v === "custom" ? { type: "custom", value: "" } : { type: "preset", value: v });
                    }}
                  >
                    {COACH_FORMATS.map((c) => (
                      <option key={c.value} value={c.value}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                </label>
                {coach?.type === "custom" && (
                  <FormatInput
                    label={`Column ${COLUMN_LETTERS[i]} coach format`}
                    placeholder="e.g. {name}, {pos_lower} {of_team},"
                    value={coach.value}
                    onChange={(v) => setCoach({ type: "custom", value: v })}
                  />
                )}
              </div>
            )}
          </div>
        );
      })}
    </section>
  );
}
