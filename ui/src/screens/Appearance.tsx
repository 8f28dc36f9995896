import { useEffect, useRef, useState } from "react";
import { callCommand } from "../host/callCommand";
import type { SettingKey } from "../host/contract";
import { applyTheme, concreteMode, currentTheme, readStoredTheme, systemPrefersDark } from "../theme/apply";
import {
  CUSTOM_KEYS,
  CUSTOM_PALETTE,
  PRESETS,
  PRESET_IDS,
  buildCustomTheme,
  deriveThemeTokens,
  isPresetId,
  parseHexInput,
  resolveTheme,
  type CustomKey,
  type CustomTheme,
  type DerivedTheme,
  type ThemeMode,
} from "../theme/theme";
import { traceFailure } from "../frame/activity";

const CHOICES: { mode: ThemeMode; label: string }[] = [
  { mode: "system", label: "System" },
  { mode: "white", label: "White" },
  { mode: "dark", label: "Navy" },
  { mode: "gray-blue", label: "Gray, blue text" },
  { mode: "gray-black", label: "Gray, black text" },
  { mode: "black", label: "Black" },
  { mode: "custom", label: "Custom" },
];
const ROW_LABELS: Record<CustomKey, string> = {
  header: "Header",
  sidebar: "Sidebar",
  canvas: "Main background",
  photo: "Photo background",
  accent: "Accent",
};

function Mini({ d }: { d: DerivedTheme }) {
  const t = d.tokens;
  return (
    <div className="flex h-12 w-full overflow-hidden rounded border" style={{ borderColor: t.border }} aria-hidden>
      <div style={{ background: t.pane, width: "25%" }} />
      <div className="flex flex-1 flex-col">
        <div style={{ background: t.band, height: "25%" }} />
        <div className="flex flex-1 items-center justify-center" style={{ background: t["photo-canvas"] }}>
          <div style={{ background: t.accent, width: 14, height: 6, borderRadius: 2 }} />
        </div>
      </div>
    </div>
  );
}

const store = (key: SettingKey, value: string) => callCommand("settings_set", { key, value }).catch(traceFailure("settings_set"));

function ColorRow({ label, value, onPick }: { label: string; value: string; onPick: (c: string) => void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(value);
  // A new value from outside replaces what was typed, within the same render.
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setText(value);
  }
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        setOpen(false);
      }
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [open]);
  const take = () => {
    const c = parseHexInput(text);
    if (c) onPick(c);
    else setText(value);
  };
  return (
    <div ref={ref} className="relative flex items-center gap-3">
      <span className="w-40 text-sm">{label}</span>
      <button type="button" className="tl-btn tl-btn-secondary flex items-center gap-2" onClick={() => setOpen((o) => !o)} aria-label={`${label} ${value}`}>
        <span className="inline-block h-4 w-4 rounded border" style={{ background: value }} />
        <span className="font-mono text-xs">{value}</span>
      </button>
      {open && (
        <div className="tl-menu-popup absolute left-40 top-full z-10 mt-1 rounded p-2 shadow-lg">
          <div className="grid grid-cols-8 gap-1">
            {CUSTOM_PALETTE.map((c) => (
              <button
                key={c}
                type="button"
                aria-label={c}
                className="h-5 w-5 rounded"
                style={{ background: c, outline: c === value ? "2px solid var(--tl-focus)" : undefined }}
                onClick={() => {
                  onPick(c);
                  setOpen(false);
                }}
              />
            ))}
          </div>
          <label className="mt-2 flex items-center gap-2 text-xs">
            Hex
            <input
              className="tl-input w-24 font-mono"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onBlur={take}
              onKeyDown={(e) => {
                if (e.key === "Enter") take();
              }}
            />
          </label>
        </div>
      )}
    </div>
  );
}

export default function Appearance() {
  const [mode, setMode] = useState<ThemeMode>(() => currentTheme()?.mode ?? "system");
  const [custom, setCustom] = useState<CustomTheme | null>(() => currentTheme()?.custom ?? null);
  const [draft, setDraft] = useState<CustomTheme | null>(custom);

  // A choice made before the stored settings arrive wins over them.
  const chosen = useRef(false);
  useEffect(() => {
    readStoredTheme().then(
      (s) => {
        if (chosen.current) return;
        setMode(s.mode);
        setCustom(s.custom);
        setDraft(s.custom);
        applyTheme(s.mode, s.custom);
      },
      traceFailure("stored theme"),
    );
  }, []);

  useEffect(() => {
    if (mode !== "system" || typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia("(prefers-color-scheme: dark)");
    const onChange = () => applyTheme("system", custom);
    mq.addEventListener?.("change", onChange);
    return () => mq.removeEventListener?.("change", onChange);
  }, [mode, custom]);

  const applyCustom = (c: CustomTheme) => {
    chosen.current = true;
    setDraft(c);
    const derived = deriveThemeTokens(buildCustomTheme(c));
    if (derived.problems.length > 0) return;
    setCustom(c);
    setMode("custom");
    applyTheme("custom", c);
    void store("theme_custom", JSON.stringify(c)).then(() => store("theme", "custom"));
  };

  const choose = (m: ThemeMode) => {
    chosen.current = true;
    if (m === "custom") {
      if (custom) {
        setMode("custom");
        applyTheme("custom", custom);
        void store("theme", "custom");
      } else {
        const shown = currentTheme()?.derived.definition.id;
        applyCustom({ base: isPresetId(shown) ? shown : "white", colors: {} });
      }
      return;
    }
    setMode(m);
    applyTheme(m, custom);
    void store("theme", m);
  };

  const draftDerived = draft ? deriveThemeTokens(buildCustomTheme(draft)) : null;
  const base = draft ? PRESETS[draft.base] : PRESETS.white;
  const anyColor = draft ? Object.keys(draft.colors).length > 0 : false;
  const preview = (m: ThemeMode) =>
    m === "system" ? null : m === "custom" ? (custom ? resolveTheme("custom", custom) : null) : resolveTheme(m, null);

  return (
    <section>
      <h2 className="mb-2 text-lg font-semibold">Appearance</h2>
      <p className="mb-4 text-sm">
        System follows your desktop's appearance, switching between White and Navy. White puts your photos on a white page
        with off-white bars. The two gray looks and Black put them on 18% middle gray, like a gray card, so there's no
        color near your photos to throw off how you judge white balance. Custom starts from any look and lets you pick
        its main colors.
      </p>
      <div className="grid grid-cols-4 gap-3">
        {CHOICES.map((c) => {
          const d = preview(c.mode);
          return (
            <button key={c.mode} type="button" aria-pressed={mode === c.mode} className={`tl-choice rounded border p-2 text-left text-sm ${mode === c.mode ? "tl-choice-on" : ""}`} onClick={() => choose(c.mode)}>
              {c.mode === "system" ? (
                <div className="flex gap-1">
                  <Mini d={resolveTheme("white", null)} />
                  <Mini d={resolveTheme("dark", null)} />
                </div>
              ) : d ? (
                <Mini d={d} />
              ) : (
                <div className="h-12 rounded border border-dashed" />
              )}
              <span className="mt-1 block">{c.label}</span>
            </button>
          );
        })}
      </div>
      {mode === "custom" && draft && draftDerived && (
        <div className="mt-6 flex flex-col gap-3">
          <div className="flex flex-wrap items-center gap-2 text-sm">
            <span>Start from</span>
            {PRESET_IDS.map((id) => (
              <button key={id} type="button" className="tl-btn tl-btn-secondary" onClick={() => applyCustom({ base: id, colors: {} })}>
                {PRESETS[id].label}
              </button>
            ))}
          </div>
          {CUSTOM_KEYS.map((k) => (
            <ColorRow key={k} label={ROW_LABELS[k]} value={draft.colors[k] ?? base.core[k]} onPick={(c) => applyCustom({ ...draft, colors: { ...draft.colors, [k]: c } })} />
          ))}
          {draftDerived.problems.length > 0 ? (
            <div className="tl-danger text-sm" role="status">
              {draftDerived.problems.map((p) => (
                <p key={p}>{p}.</p>
              ))}
              <p>The app keeps your last readable colors until this is fixed.</p>
            </div>
          ) : (
            anyColor &&
            draftDerived.adjusted.length > 0 && (
              <p className="tl-muted text-sm">Adjusted so text stays readable: {draftDerived.adjusted.map((a) => a.toLowerCase()).join(", ")}.</p>
            )
          )}
          <div>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={!anyColor} onClick={() => applyCustom({ base: draft.base, colors: {} })}>
              Reset to {base.label}
            </button>
          </div>
        </div>
      )}
      <p className="sr-only">{concreteMode(mode, systemPrefersDark())}</p>
    </section>
  );
}
