// The crop mode's side panel: straighten, the level line, aspect and
// orientation, the grid, and Apply, Clear and Undo.
import type { Dispatch } from "react";
import { ASPECTS, angleToSlider, sliderToAngle, type Aspect, type Size } from "./cropMath";
import { PREF, writePref } from "./editPrefs";
import type { EditAction, EditState } from "./editState";

export type CropPanelProps = {
  state: EditState;
  size: Size;
  dispatch: Dispatch<EditAction>;
  turn: (angle: number) => void;
  flip: () => void;
  flashGrid: () => void;
  autoStraighten: () => void;
  apply: () => void;
  clear: () => void;
};

export function CropPanel({ state, size, dispatch, turn, flip, flashGrid, autoStraighten, apply, clear }: CropPanelProps) {
  const { crop, aspect, custom, grid, portrait, levelTool, straightenBefore } = state;
  const remember = () => dispatch({ type: "remembered" });
  return (
    <>
      <label className="flex flex-col gap-1">
        <span className="flex justify-between">
          <span>Straighten</span>
          <span data-testid="rotation-value">{`${crop.rotation.toFixed(1)}°`}</span>
        </span>
        <input
          type="range"
          aria-label="Straighten"
          min={-100}
          max={100}
          step={0.1}
          value={angleToSlider(crop.rotation)}
          onPointerDown={remember}
          onKeyDown={(e) => e.key.startsWith("Arrow") && remember()}
          onChange={(e) => turn(sliderToAngle(Number(e.target.value)))}
        />
      </label>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="rounded border border-white/30 px-2" onClick={autoStraighten}>
          {straightenBefore ? "Undo straighten" : "Auto-straighten"}
        </button>
        <button
          type="button"
          className="rounded border border-white/30 px-2"
          aria-pressed={levelTool}
          onClick={() => dispatch({ type: "toolsChanged", patch: { levelTool: !levelTool } })}
          title="Draw a line along the horizon or a vertical"
        >
          Level line
        </button>
      </div>
      <label className="flex items-center gap-2">
        <span>Aspect</span>
        <select aria-label="Aspect" className="bg-white text-black" value={aspect} onChange={(e) => dispatch({ type: "aspectChosen", aspect: e.target.value as Aspect, size })}>
          {ASPECTS.map((a) => (
            <option key={a.id} value={a.id}>
              {a.label}
            </option>
          ))}
        </select>
        <button type="button" className="rounded border border-white/30 px-2" title="Landscape or portrait (X)" onClick={flip}>
          {portrait ? "Portrait" : "Landscape"}
        </button>
      </label>
      {aspect === "custom" && (
        <div className="flex items-center gap-1">
          {(["w", "h"] as const).map((k) => (
            <input
              key={k}
              type="number"
              aria-label={k === "w" ? "Custom width" : "Custom height"}
              min={1}
              className="w-16 text-black"
              value={custom[k]}
              onChange={(e) => dispatch({ type: "customChanged", custom: { ...custom, [k]: Number(e.target.value) }, size })}
            />
          ))}
        </div>
      )}
      <label className="flex items-center gap-2">
        <span>Grid</span>
        <select
          aria-label="Grid"
          className="bg-white text-black"
          value={grid}
          onChange={(e) => {
            dispatch({ type: "toolsChanged", patch: { grid: e.target.value } });
            writePref(PREF.grid, e.target.value);
            flashGrid();
          }}
        >
          <option value="thirds">Thirds</option>
          <option value="fine">Fine</option>
          <option value="fine20">Fine (20)</option>
        </select>
      </label>
      <div className="flex gap-2">
        <button type="button" className="rounded bg-white/20 px-3" onClick={apply} disabled={!state.stored}>
          Apply
        </button>
        <button type="button" className="rounded border border-white/30 px-3" onClick={clear} disabled={!state.stored}>
          Clear
        </button>
        <button type="button" className="rounded border border-white/30 px-3" onClick={() => dispatch({ type: "undone" })} title="Undo (Ctrl+Z)">
          Undo
        </button>
      </div>
    </>
  );
}
