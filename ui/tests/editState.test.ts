// The crop and edit modes' one state object: each named action's effect on
// what the photo shows, what undo remembers and what is counted as stored.
import { describe, expect, it } from "vitest";
import { NEUTRAL } from "../src/screens/edits/adjustValues";
import { NO_CROP, type Crop } from "../src/screens/edits/cropMath";
import { editReducer, initialEditState, type EditAction, type EditState } from "../src/screens/edits/editState";
import { UNDO_LIMIT } from "../src/screens/edits/history";

const size = { width: 3000, height: 2000 };
const tilted: Crop = { rect: { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }, rotation: 4 };
const fresh = () => initialEditState({ portrait: false, grid: "thirds", toneMode: "tone", version: undefined });
const loaded = (crop: Crop = tilted, contrast = 10): EditState =>
  editReducer(fresh(), { type: "loaded", edits: { crop, values: { ...NEUTRAL, contrast } }, cropStored: crop !== NO_CROP });
const run = (s: EditState, actions: EditAction[]) => actions.reduce(editReducer, s);

describe("reading the photo's stored edits", () => {
  it.each([
    ["a stored crop chooses freeform", tilted, "freeform"],
    ["no stored crop keeps the photo's own aspect", NO_CROP, "original"],
  ] as const)("%s", (_, crop, aspect) => {
    const s = loaded(crop);
    expect(s.stored?.crop).toEqual(crop);
    expect(s.crop).toEqual(crop);
    expect(s.aspect).toBe(aspect);
    expect(s.past).toEqual([]);
  });

  it("a second answer never replaces what was changed since the first", () => {
    const s = run(loaded(), [
      { type: "valuesChanged", patch: { contrast: 35 }, remember: true },
      { type: "loaded", edits: { crop: NO_CROP, values: NEUTRAL }, cropStored: false },
      { type: "loadFailed", text: "late failure" },
    ]);
    expect(s.values.contrast).toBe(35);
    expect(s.crop).toEqual(tilted);
    expect(s.stored?.values.contrast).toBe(10);
    expect(s.loadError).toBeNull();
  });
});

describe("undo", () => {
  it("steps back through remembered states, newest first, and stops at the first", () => {
    const s = run(loaded(), [
      { type: "valuesChanged", patch: { contrast: 20 }, remember: true },
      { type: "remembered" },
      { type: "turned", angle: 60, size },
      { type: "valuesReplaced", values: { ...NEUTRAL, exposure: 1 } },
    ]);
    expect(s.crop.rotation).toBe(45);
    const back1 = editReducer(s, { type: "undone" });
    expect(back1.values.exposure).toBe(0);
    expect(back1.crop.rotation).toBe(45);
    const back2 = editReducer(back1, { type: "undone" });
    expect(back2.crop.rotation).toBe(4);
    expect(back2.values.contrast).toBe(20);
    const first = run(back2, [{ type: "undone" }, { type: "undone" }, { type: "undone" }]);
    expect(first.values.contrast).toBe(10);
    expect(first.past).toEqual([]);
  });

  it("remembers at most the last hundred states", () => {
    let s = loaded();
    for (let i = 1; i <= UNDO_LIMIT + 5; i++) s = editReducer(s, { type: "valuesChanged", patch: { contrast: i }, remember: true });
    expect(s.past).toHaveLength(UNDO_LIMIT);
    expect(s.past[0].values.contrast).toBe(5);
  });

  it.each<[string, EditAction]>([
    ["a slider drag (remembered when it began)", { type: "valuesChanged", patch: { contrast: 50 }, remember: false }],
    ["a custom aspect's sides", { type: "customChanged", custom: { w: 2, h: 3 }, size }],
    ["the grid", { type: "toolsChanged", patch: { grid: "fine" } }],
  ])("%s adds no undo step of its own", (_, action) => {
    expect(editReducer(loaded(), action).past).toEqual([]);
  });
});

describe("crop tools", () => {
  it("a turn stays within ±45° and keeps the rectangle inside the turned photo", () => {
    const whole = loaded(NO_CROP);
    const s = editReducer(whole, { type: "turned", angle: -50, size });
    expect(s.crop.rotation).toBe(-45);
    expect(s.crop.rect.w).toBeLessThan(1);
    expect(s.crop.rect.h).toBeLessThan(1);
  });

  it("auto-straighten turns against the tilt found, and its undo brings back the crop before it", () => {
    const s = editReducer(loaded(), { type: "straightened", tilt: 3, size });
    expect(s.crop.rotation).toBe(1);
    expect(s.straightenBefore).toEqual(tilted);
    const back = editReducer(s, { type: "straightenUndone" });
    expect(back.crop).toEqual(tilted);
    expect(back.straightenBefore).toBeNull();
    expect(back.past).toHaveLength(2);
  });

  it("a level line turns the crop, and puts the tool away", () => {
    const s = run(loaded(), [{ type: "toolsChanged", patch: { levelTool: true } }, { type: "levelled", angle: 2.5, size }]);
    expect(s.crop.rotation).toBe(1.5);
    expect(s.levelTool).toBe(false);
    expect(s.past).toHaveLength(1);
  });

  it("flipping a freeform crop stands the same rectangle on its other side about its centre", () => {
    const crop: Crop = { rect: { x: 0.25, y: 0.25, w: 0.3, h: 0.3 }, rotation: 0 };
    const s = editReducer(loaded(crop), { type: "flipped", size });
    expect(s.portrait).toBe(true);
    // 0.3 of 2000 high is 600 px, 0.2 of 3000 wide; 0.3 of 3000 wide is 0.45 of 2000 high.
    expect(s.crop.rect.w).toBeCloseTo(0.2, 9);
    expect(s.crop.rect.h).toBeCloseTo(0.45, 9);
    expect(s.crop.rect.x + s.crop.rect.w / 2).toBeCloseTo(0.4, 9);
    expect(s.crop.rect.y + s.crop.rect.h / 2).toBeCloseTo(0.4, 9);
  });

  it("choosing 1:1 refits the rectangle to a square of the photo's pixels", () => {
    const s = editReducer(loaded(NO_CROP), { type: "aspectChosen", aspect: "1:1", size });
    expect(s.aspect).toBe("1:1");
    expect(s.crop.rect.w * size.width).toBeCloseTo(s.crop.rect.h * size.height, 6);
    expect(s.past).toHaveLength(1);
  });
});

describe("stored edits", () => {
  it.each([
    ["crop", { crop: NO_CROP, values: { ...NEUTRAL, contrast: 10 } }],
    ["values", { crop: tilted, values: NEUTRAL }],
  ] as const)("removing the %s clears it shown and stored, and can be undone on screen", (kind, left) => {
    const s = run(loaded(), [{ type: "straightened", tilt: 1, size }, { type: "removed", kind }]);
    if (kind === "crop") {
      expect(s.crop).toEqual(NO_CROP);
      expect(s.straightenBefore).toBeNull();
    } else expect(s.values).toEqual(NEUTRAL);
    expect(s.stored).toEqual(left);
    expect(editReducer(s, { type: "undone" }).stored).toEqual(left);
  });

  it("a turn on disk replaces the crop shown and stored, and measures the photo again", () => {
    const turned: Crop = { rect: { x: 0.2, y: 0.1, w: 0.5, h: 0.6 }, rotation: -4 };
    const s = run(loaded(), [
      { type: "toolsChanged", patch: { shown: { width: 1200, height: 800 } } },
      { type: "turnedOnDisk", version: 3 },
      { type: "turnedCropRead", crop: turned },
    ]);
    expect(s.version).toBe(3);
    expect(s.crop).toEqual(turned);
    expect(s.stored?.crop).toEqual(turned);
    expect(s.shown).toBeNull();
  });

  it("a turn read before the stored edits leaves them unknown", () => {
    const s = editReducer(fresh(), { type: "turnedCropRead", crop: tilted });
    expect(s.stored).toBeNull();
  });

  it("auto applies on top of the values as they are when its answer comes", () => {
    const s = run(loaded(), [
      { type: "valuesChanged", patch: { clarity: 12 }, remember: true },
      { type: "autoApplied", auto: { ...NEUTRAL, exposure: 0.5, curve: [] } },
    ]);
    // Auto leaves clarity alone, so the change made while it ran stays.
    expect(s.values.clarity).toBe(12);
    expect(s.values.exposure).toBe(0.5);
    expect(s.past).toHaveLength(2);
  });

  it("choosing a preset applies its values; choosing none only changes the choice", () => {
    const preset = { name: "warm", values: { ...NEUTRAL, temp: 600 } };
    const chosen = editReducer(loaded(), { type: "presetChosen", name: "warm", preset });
    expect(chosen.values.temp).toBe(600);
    expect(chosen.past).toHaveLength(1);
    const none = editReducer(chosen, { type: "presetChosen", name: "", preset: undefined });
    expect(none.values.temp).toBe(600);
    expect(none.chosenPreset).toBe("");
    expect(none.past).toHaveLength(1);
  });
});
