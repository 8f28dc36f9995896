import { describe, expect, it } from "vitest";
import { NEUTRAL, curveIsLinear, curveLabel, curveTable, isNeutral, normalizeCurve, parsePresets, renamePreset, sameValues, savePreset, valuesFromRecord, withAuto, type Values } from "../src/screens/edits/adjustValues";
import {
  FULL,
  angleToSlider,
  aspectRatio,
  clampAngle,
  cropStoreAction,
  fitAspect,
  fits,
  naturalSize,
  shrinkToFit,
  sliderToAngle,
  stepTowards,
  straightenedMessage,
  type Crop,
} from "../src/screens/edits/cropMath";
import { pushUndo } from "../src/screens/edits/history";
import { failedMessage, skippedMessage, turnAnswerMessage } from "../src/screens/edits/turnMessages";

const size = { width: 3000, height: 2000 };

describe("the straighten slider", () => {
  it.each([
    [0, 0],
    [100, 45],
    [-100, -45],
    [50, 11.25],
    [-50, -11.25],
    [10, 0.45],
  ])("slider %d gives %d degrees and back", (s, a) => {
    expect(sliderToAngle(s)).toBeCloseTo(a, 9);
    expect(angleToSlider(a)).toBeCloseTo(s, 9);
  });

  it("clamps to ±45 and rounds to a tenth", () => {
    expect(clampAngle(60)).toBe(45);
    expect(clampAngle(-47.3)).toBe(-45);
    expect(clampAngle(1.26)).toBe(1.3);
    expect(clampAngle(-0.04)).toBe(0);
    expect(clampAngle(Number.NaN)).toBe(0);
  });

  it("names the straightening against the tilt found", () => {
    expect(straightenedMessage(2.54)).toBe("Straightened -2.5°");
    expect(straightenedMessage(-3)).toBe("Straightened +3.0°");
  });
});

describe("storing a crop", () => {
  const stored: Crop = { rect: { x: 0.1, y: 0.1, w: 0.5, h: 0.5 }, rotation: 2 };
  it("a crop dragged back to the full frame at 0.004° is cleared, not stored", () => {
    expect(cropStoreAction({ rect: { x: 0.0004, y: 0, w: 0.9995, h: 1 }, rotation: 0.004 }, stored)).toBe("clear");
  });
  it("an unchanged crop, or a near-full frame over none, writes nothing", () => {
    expect(cropStoreAction({ ...stored, rotation: 2.0003 }, stored)).toBe("none");
    expect(cropStoreAction({ rect: FULL, rotation: 0.0004 }, { rect: FULL, rotation: 0 })).toBe("none");
  });
  it("a turned full frame is stored", () => {
    expect(cropStoreAction({ rect: FULL, rotation: 0.5 }, { rect: FULL, rotation: 0 })).toBe("set");
  });
});

describe("a crop inside the turned photo", () => {
  it("rotating a full-frame crop by 10 degrees shrinks it to the largest centred rectangle", () => {
    const r = shrinkToFit(FULL, 10, size);
    // The largest centred rectangle of the photo's shape inside it turned by 10°.
    const t = (10 * Math.PI) / 180;
    const k = Math.min(size.width / (size.width * Math.cos(t) + size.height * Math.sin(t)), size.height / (size.width * Math.sin(t) + size.height * Math.cos(t)));
    expect(r.w).toBeCloseTo(k, 3);
    expect(r.h).toBeCloseTo(k, 3);
    expect(r.x + r.w / 2).toBeCloseTo(0.5, 9);
    expect(r.y + r.h / 2).toBeCloseTo(0.5, 9);
    expect(fits(r, 10, size)).toBe(true);
    // A little larger no longer fits.
    expect(fits({ x: r.x - 0.001, y: r.y - 0.001, w: r.w + 0.002, h: r.h + 0.002 }, 10, size)).toBe(false);
  });

  it("a rectangle that fits is left alone; the same shrink works turned the other way", () => {
    const small = { x: 0.4, y: 0.4, w: 0.2, h: 0.2 };
    expect(shrinkToFit(small, 10, size)).toEqual(small);
    const r = shrinkToFit(FULL, -10, size);
    expect(fits(r, -10, size)).toBe(true);
    expect(r.w).toBeGreaterThan(0.8);
  });

  it("a corner rectangle pulls its centre in and keeps at least 0.02 a side", () => {
    const r = shrinkToFit({ x: 0, y: 0, w: 0.01, h: 0.01 }, 45, size);
    expect(r.w).toBeGreaterThanOrEqual(0.02);
    expect(fits(r, 45, size)).toBe(true);
  });

  it("a move that would leave the turned photo stops where it still fits", () => {
    const from = shrinkToFit(FULL, 5, size);
    const to = { ...from, x: from.x + 0.3 };
    const r = stepTowards(from, to, 5, size);
    expect(fits(r, 5, size)).toBe(true);
    expect(r.x).toBeGreaterThanOrEqual(from.x);
    expect(r.x).toBeLessThan(to.x);
  });
});

describe("aspect ratios", () => {
  it("swaps the pair for portrait; Original is the photo's own shape", () => {
    const custom = { w: 8, h: 10 };
    expect(aspectRatio("3:2", size, false, custom)).toBeCloseTo(1.5);
    expect(aspectRatio("3:2", size, true, custom)).toBeCloseTo(2 / 3);
    expect(aspectRatio("custom", size, false, custom)).toBeCloseTo(1.25);
    expect(aspectRatio("original", { width: 2000, height: 3000 }, false, custom)).toBeCloseTo(2 / 3);
    expect(aspectRatio("freeform", size, false, custom)).toBeNull();
  });
  it("re-fits about the centre inside 0..1 unless it already matches", () => {
    const r = fitAspect(FULL, 1, size);
    expect(r.w * size.width).toBeCloseTo(r.h * size.height);
    expect(r.x + r.w / 2).toBeCloseTo(0.5);
    expect(fitAspect(FULL, 1.5, size)).toEqual(FULL);
  });
  it("takes the catalog's size only when its shape matches the shown image", () => {
    expect(naturalSize({ width: 1600, height: 1067 }, { width: 6000, height: 4000 })).toEqual({ width: 6000, height: 4000 });
    expect(naturalSize({ width: 1067, height: 1600 }, { width: 6000, height: 4000 })).toEqual({ width: 4000, height: 6000 });
    expect(naturalSize({ width: 1600, height: 1600 }, { width: 6000, height: 4000 })).toEqual({ width: 1600, height: 1600 });
  });
});

describe("adjustment values", () => {
  const v = (more: Partial<Values>): Values => ({ ...NEUTRAL, ...more });

  it("auto keeps the user's clarity and texture when it answers 0, and the curve when it gives none", () => {
    const mine = v({ clarity: 30, texture: -12, curve: [[0, 0], [0.5, 0.7], [1, 1]] });
    const next = withAuto(mine, { ...NEUTRAL, exposure: 0.4, contrast: 40, clarity: 0, texture: 0, curve: [] });
    expect(next.clarity).toBe(30);
    expect(next.texture).toBe(-12);
    expect(next.exposure).toBe(0.4);
    expect(next.curve).toEqual(mine.curve);
    expect(withAuto(mine, { ...NEUTRAL, clarity: 10 }).clarity).toBe(10);
  });

  it("neutral and equal within 5e-4; linear curves compare equal", () => {
    expect(isNeutral(v({ exposure: 0.0004, curve: [[0, 0], [0.5, 0.5005], [1, 1]] }))).toBe(true);
    expect(isNeutral(v({ tint: 0.0006 }))).toBe(false);
    expect(sameValues(v({ temp: 10 }), v({ temp: 10.0004 }))).toBe(true);
    expect(sameValues(v({ curve: [] }), v({ curve: [[0, 0], [1, 1]] }))).toBe(true);
    expect(sameValues(v({ curve: [[0.5, 0.7]] }), v({ curve: [] }))).toBe(false);
  });

  it("normalises curves", () => {
    expect(normalizeCurve([[0.5, 0.7]])).toEqual([
      [0, 0.7],
      [0.5, 0.7],
      [1, 0.7],
    ]);
    expect(normalizeCurve([[0, 0], [0.2, 0.5], [0.20005, 0.4], [0.6, 0.3], [1, 1]])).toEqual([
      [0, 0],
      [0.2001, 0.4],
      [0.6, 0.4],
      [1, 1],
    ]);
    expect(normalizeCurve([[Number.NaN, 1], [2, -1]])).toEqual([
      [0, 0],
      [1, 0],
    ]);
    expect(curveLabel([])).toBe("Linear");
    expect(curveLabel([[0, 0], [0.5, 0.7], [1, 1]])).toBe("1 point");
    expect(curveIsLinear([[0, 0], [0.5, 0.5005], [1, 1]])).toBe(true);
  });

  it("draws a monotone table through the points", () => {
    const linear = curveTable([]);
    expect(linear[0]).toBe(0);
    expect(linear[255]).toBe(1);
    expect(linear[128]).toBeCloseTo(128 / 255);
    const t = curveTable([[0, 0], [0.25, 0.5], [0.5, 0.6], [1, 1]]);
    for (let i = 1; i < 256; i++) expect(t[i]).toBeGreaterThanOrEqual(t[i - 1] - 1e-12);
    expect(t[Math.round(0.25 * 255)]).toBeCloseTo(0.5, 1);
  });

  it("reads a stored record over the neutral values", () => {
    expect(valuesFromRecord({ temp: 5, tint: null, clarity: "x", curve: [[0.5, 0.7]] })).toEqual({ ...NEUTRAL, temp: 5, curve: normalizeCurve([[0.5, 0.7]]) });
  });

  it("keeps presets sorted, replaces by name in any case and refuses a taken name", () => {
    let list = parsePresets(JSON.stringify([{ name: "b", values: { exposure: 1 } }, { name: "A", values: { temp: Infinity } }, { bad: 1 }]));
    expect(list.map((p) => p.name)).toEqual(["A", "b"]);
    expect(list[0].values.temp).toBe(0);
    list = savePreset(list, "B", v({ contrast: 5 }));
    expect(list.map((p) => p.name)).toEqual(["A", "B"]);
    expect(() => renamePreset(list, "A", "b")).toThrow("another preset already has that name");
    expect(renamePreset(list, "A", "a").map((p) => p.name)).toEqual(["a", "B"]);
    expect(parsePresets("not json")).toEqual([]);
  });
});

describe("undo", () => {
  it("keeps the last 100 states", () => {
    let u: number[] = [];
    for (let i = 1; i <= 105; i++) u = pushUndo(u, i);
    expect(u).toHaveLength(100);
    expect(u[u.length - 1]).toBe(105);
    expect(u[0]).toBe(6);
  });
});

describe("turn messages", () => {
  it("names one skipped file, or counts several with each reason once", () => {
    expect(skippedMessage([{ file_path: "/p/a.png", kind: "PNG" }])).toBe("Didn't turn a.png: PNG files can't be turned.");
    expect(
      skippedMessage([
        { file_path: "/p/a.heic", kind: "HEIC" },
        { file_path: "/p/b.mov", kind: "video" },
        { file_path: "/p/c.heic", kind: "HEIC" },
      ]),
    ).toBe("Didn't turn 3 files: HEIC keeps its turn somewhere Veverur can't change yet; videos can't be turned.");
  });
  it("is information when some files were queued, an error when none were", () => {
    const skipped = [{ file_path: "/p/x.wav", kind: "audio" }];
    expect(turnAnswerMessage({ queued: ["/p/a.jpg"], skipped })).toEqual({ text: "Didn't turn x.wav: recordings have no picture to turn.", type: "info" });
    expect(turnAnswerMessage({ queued: [], skipped })?.type).toBe("error");
    expect(turnAnswerMessage({ queued: ["/p/a.jpg"], skipped: [] })).toBeNull();
  });
  it("names failures reported by the writer", () => {
    expect(failedMessage([])).toBeNull();
    expect(failedMessage([{ file_path: "/p/a.jpg", error: "ExifTool unavailable: not found" }])).toBe("Couldn't turn a.jpg: ExifTool unavailable: not found");
    expect(
      failedMessage([
        { file_path: "C:\\p\\a.jpg", error: "locked" },
        { file_path: "/p/b.jpg", error: "x" },
      ]),
    ).toBe("Couldn't turn 2 files (first: a.jpg: locked)");
  });
});
