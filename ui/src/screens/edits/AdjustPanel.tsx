// The edit mode's side panel: auto, compare, the white balance picker and
// undo, the histogram, the slider groups and tone curve, copy and paste of
// edits, and the presets.
import { useState, type Dispatch } from "react";
import type { useToast } from "../../frame/toast";
import type { AdjustHistogram } from "../../host/contract";
import { errorText } from "../common/text";
import { GROUPS, deletePreset, renamePreset, savePreset, type Preset, type SliderKey } from "./adjustValues";
import { copyEdits } from "./batch";
import { CurveEditor } from "./CurveEditor";
import { PREF, readPref, writePref } from "./editPrefs";
import type { EditAction, EditState } from "./editState";

export type AdjustPanelProps = {
  state: EditState;
  dispatch: Dispatch<EditAction>;
  runAuto: () => void;
  removeValues: () => void;
  storePresets: (list: Preset[]) => Promise<void>;
  showToast: ReturnType<typeof useToast>["showToast"];
};

export function AdjustPanel({ state, dispatch, runAuto, removeValues, storePresets, showToast }: AdjustPanelProps) {
  const { values, histogram, toneMode, copied, presets, presetName, chosenPreset, picking, showCropped } = state;
  const remember = () => dispatch({ type: "remembered" });
  const changeValue = (key: SliderKey, v: number, begin: boolean) => dispatch({ type: "valuesChanged", patch: { [key]: v }, remember: begin });
  const tools = (patch: Extract<EditAction, { type: "toolsChanged" }>["patch"]) => dispatch({ type: "toolsChanged", patch });
  const name = presetName.trim();
  return (
    <>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="rounded border border-white/30 px-2" onClick={runAuto}>
          Auto
        </button>
        <button
          type="button"
          className="rounded border border-white/30 px-2"
          title="Hold to see the photo before its adjustments (\)"
          onPointerDown={() => tools({ compare: true })}
          onPointerUp={() => tools({ compare: false })}
          onPointerLeave={() => tools({ compare: false })}
        >
          Compare
        </button>
        <button type="button" className="rounded border border-white/30 px-2" aria-pressed={picking} onClick={() => tools({ picking: !picking })} title="Click a mid-grey in the photo">
          White balance picker
        </button>
        <button type="button" className="rounded border border-white/30 px-2" onClick={() => dispatch({ type: "undone" })} title="Undo (Ctrl+Z)">
          Undo
        </button>
      </div>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={showCropped} onChange={(e) => tools({ showCropped: e.target.checked })} /> Show cropped
      </label>
      {histogram && <Histogram h={histogram} />}
      {GROUPS.map((g) => (
        <SliderGroup key={g.id} id={g.id} label={g.label}>
          {g.id === "tone" && (
            <div className="flex gap-2 text-xs">
              {(["tone", "curves"] as const).map((m) => (
                <button
                  key={m}
                  type="button"
                  aria-pressed={toneMode === m}
                  className={toneMode === m ? "underline" : ""}
                  onClick={() => {
                    tools({ toneMode: m });
                    writePref(PREF.tone, m);
                  }}
                >
                  {m === "tone" ? "Sliders" : "Curve"}
                </button>
              ))}
            </div>
          )}
          {g.id === "tone" && toneMode === "curves" ? (
            <CurveEditor curve={values.curve} luma={histogram?.luma ?? null} onChange={(curve, begin) => dispatch({ type: "valuesChanged", patch: { curve }, remember: begin })} />
          ) : (
            g.sliders.map((s) => (
              <label key={s.key} className="flex flex-col">
                <span className="flex justify-between">
                  <span>{s.label}</span>
                  <span data-testid={`value-${s.key}`}>{values[s.key].toFixed(s.decimals)}</span>
                </span>
                <input
                  type="range"
                  aria-label={s.label}
                  min={s.min}
                  max={s.max}
                  step={s.step}
                  value={values[s.key]}
                  onPointerDown={remember}
                  onKeyDown={(e) => e.key.startsWith("Arrow") && !e.repeat && remember()}
                  onChange={(e) => changeValue(s.key, Number(e.target.value), false)}
                  onDoubleClick={() => changeValue(s.key, 0, true)}
                />
              </label>
            ))
          )}
        </SliderGroup>
      ))}
      <div className="flex flex-wrap gap-2">
        <button type="button" className="rounded border border-white/30 px-2" onClick={() => (copyEdits(values), tools({ copied: values }), showToast("Edits copied", "info"))}>
          Copy edits
        </button>
        <button type="button" className="rounded border border-white/30 px-2" disabled={!copied} onClick={() => copied && dispatch({ type: "valuesReplaced", values: copied })}>
          Paste edits
        </button>
        <button type="button" className="rounded border border-white/30 px-2" onClick={removeValues}>
          Remove adjustments
        </button>
      </div>
      <fieldset className="flex flex-col gap-1 border-t border-white/10 pt-2">
        <legend className="text-xs text-white/60">Presets</legend>
        <select
          aria-label="Preset"
          className="bg-white text-black"
          value={chosenPreset}
          onChange={(e) => dispatch({ type: "presetChosen", name: e.target.value, preset: presets.find((x) => x.name === e.target.value) })}
        >
          <option value="">Choose a preset…</option>
          {presets.map((p) => (
            <option key={p.name} value={p.name}>
              {p.name}
            </option>
          ))}
        </select>
        <div className="flex gap-1">
          <input aria-label="Preset name" className="min-w-0 flex-1 text-black" value={presetName} onChange={(e) => tools({ presetName: e.target.value })} placeholder="Preset name" />
          <button type="button" className="rounded border border-white/30 px-2" disabled={name === ""} onClick={() => void storePresets(savePreset(presets, name, values))}>
            Save
          </button>
          <button
            type="button"
            className="rounded border border-white/30 px-2"
            disabled={!chosenPreset || name === ""}
            onClick={() => {
              try {
                void storePresets(renamePreset(presets, chosenPreset, name));
                tools({ chosenPreset: name });
              } catch (e) {
                showToast(errorText(e), "error");
              }
            }}
          >
            Rename
          </button>
          <button type="button" className="rounded border border-white/30 px-2" disabled={!chosenPreset} onClick={() => (void storePresets(deletePreset(presets, chosenPreset)), tools({ chosenPreset: "" }))}>
            Delete
          </button>
        </div>
      </fieldset>
    </>
  );
}

function SliderGroup({ id, label, children }: { id: string; label: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(() => readPref(PREF.group + id, "open") !== "closed");
  return (
    <section className="flex flex-col gap-1 border-t border-white/10 pt-2">
      <button
        type="button"
        className="text-left text-xs uppercase tracking-wide text-white/60"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          writePref(PREF.group + id, open ? "closed" : "open");
        }}
      >
        {label}
      </button>
      {open && children}
    </section>
  );
}

function Histogram({ h }: { h: AdjustHistogram }) {
  const max = Math.max(1, ...h.r, ...h.g, ...h.b);
  const line = (c: readonly number[]) => c.map((v, i) => `${i === 0 ? "M" : "L"}${(i * 100) / Math.max(1, c.length - 1)} ${40 - (v / max) * 40}`).join(" ");
  return (
    <svg viewBox="0 0 100 40" className="h-20 w-full rounded bg-black/40" data-testid="histogram" preserveAspectRatio="none">
      <path d={line(h.r)} stroke="#f87171" fill="none" strokeWidth={0.6} />
      <path d={line(h.g)} stroke="#4ade80" fill="none" strokeWidth={0.6} />
      <path d={line(h.b)} stroke="#60a5fa" fill="none" strokeWidth={0.6} />
    </svg>
  );
}
