import { describe, expect, it } from "vitest";
import {
  PRESETS,
  PRESET_IDS,
  buildCustomTheme,
  contrast,
  deriveThemeTokens,
  minContrast,
  parseHexInput,
  readCustomTheme,
  readThemeMode,
  readable,
  resolveTheme,
  rgba,
} from "../src/theme/theme";
import { publishTheme } from "../src/theme/apply";

describe("colour arithmetic", () => {
  it("contrast is the WCAG ratio", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#ffffff", "#ffffff")).toBeCloseTo(1, 5);
    // half-transparent black over white is a mid gray
    expect(contrast("#000000", "#ffffff", 0.5)).toBeGreaterThan(3);
    expect(contrast("#000000", "#ffffff", 0.5)).toBeLessThan(5);
  });
  it("readable moves a colour towards the pole until it passes", () => {
    const r = readable("#777777", ["#ffffff"], 4.5);
    expect(r).not.toBeNull();
    expect(minContrast(r!, ["#ffffff"])).toBeGreaterThanOrEqual(4.5);
    expect(readable("#000000", ["#ffffff"], 4.5)).toBe("#000000");
    // no colour reads at 7:1 on both pure black and pure white
    expect(readable("#808080", ["#000000", "#ffffff"], 7)).toBeNull();
  });
  it("rgba writes decimal channels", () => {
    expect(rgba("#22d3ee", 0.14)).toBe("rgba(34, 211, 238, 0.14)");
  });
});

describe("presets", () => {
  it.each(PRESET_IDS)("%s derives without problems and keeps its pins", (id) => {
    const d = deriveThemeTokens(PRESETS[id]);
    expect(d.problems).toEqual([]);
    for (const [k, v] of Object.entries(PRESETS[id].pins)) expect(d.tokens[k]).toBe(v);
  });
  it("navy is a dark scheme on boxed cards, white is light on bare photos", () => {
    const navy = deriveThemeTokens(PRESETS.dark);
    expect(navy.colorScheme).toBe("dark");
    expect(navy.tokens["photo-card-shadow"]).toBe("0 1px 2px 0 rgb(0 0 0 / 0.05)");
    const white = deriveThemeTokens(PRESETS.white);
    expect(white.colorScheme).toBe("light");
    expect(white.tokens["photo-card-shadow"]).toBe("none");
    expect(white.tokens["line-gain"]).toBe("2.2");
  });
});

describe("custom looks", () => {
  it("a custom look equal to its base derives exactly like the preset", () => {
    for (const id of PRESET_IDS) {
      const custom = deriveThemeTokens(buildCustomTheme({ base: id, colors: {} }));
      expect(custom.tokens).toEqual(deriveThemeTokens(PRESETS[id]).tokens);
    }
    // a colour equal to the base's, in other letter case, is no change
    const same = buildCustomTheme({ base: "dark", colors: { accent: "#22D3EE" } });
    expect(same.pins).toEqual(PRESETS.dark.pins);
  });
  it("changing only the accent of Navy drops the accent pins and keeps the others", () => {
    const def = buildCustomTheme({ base: "dark", colors: { accent: "#a855f7" } });
    for (const dropped of ["accent-hover", "on-accent", "select-fill", "card-sel"]) expect(def.pins[dropped]).toBeUndefined();
    for (const kept of ["surface", "text-primary", "band-sub", "border"]) expect(def.pins[kept]).toBe(PRESETS.dark.pins[kept]);
    // a pin without dependencies stays only while nothing changed
    expect(def.pins.gold).toBeUndefined();
    expect(def.id).toBe("custom");
  });
  it("an all-white chrome with white canvas still finds one ink; all problems surface otherwise", () => {
    const ok = deriveThemeTokens(buildCustomTheme({ base: "white", colors: { canvas: "#ffffff", header: "#ffffff", sidebar: "#ffffff" } }));
    expect(ok.problems).not.toContain(
      "The header, sidebar and toolbars need to be all light or all dark, so one text color reads on all of them",
    );
    const mixed = deriveThemeTokens(buildCustomTheme({ base: "white", colors: { header: "#000000", sidebar: "#ffffff" } }));
    expect(mixed.problems).toContain(
      "The header, sidebar and toolbars need to be all light or all dark, so one text color reads on all of them",
    );
  });
  it("an unreadable custom look is never applied: its base preset is", () => {
    const bad = { base: "gray-blue" as const, colors: { header: "#000000", sidebar: "#ffffff" } };
    const d = resolveTheme("custom", bad);
    expect(d.definition.id).toBe("gray-blue");
  });
  it("a light canvas under dark chrome holds the status colours to 3:1", () => {
    const d = deriveThemeTokens(buildCustomTheme({ base: "white", colors: { header: "#0f172a", sidebar: "#0f172a" } }));
    const bgs = [d.tokens.surface, d.tokens["surface-2"], d.tokens.pane, d.tokens.band];
    expect(minContrast(d.tokens.success, bgs)).toBeGreaterThanOrEqual(3);
    expect(minContrast(d.tokens.success, bgs)).toBeLessThan(4.5);
  });
});

describe("stored settings", () => {
  it.each([
    ["gray", "white"],
    ["light", "white"],
    ["purple", "system"],
    [null, "system"],
    ["black", "black"],
    ["custom", "custom"],
  ])("theme %s reads as %s", (stored, mode) => {
    expect(readThemeMode(stored)).toBe(mode);
  });
  it("custom looks keep only six-digit colours, lower-cased", () => {
    expect(readCustomTheme('{"base":"dark","colors":{"accent":"#ABCDEF","header":"#abc","canvas":7}}')).toEqual({
      base: "dark",
      colors: { accent: "#abcdef" },
    });
    expect(readCustomTheme('{"base":"purple","colors":{}}')).toBeNull();
    expect(readCustomTheme("not json")).toBeNull();
    expect(readCustomTheme("[1]")).toBeNull();
  });
  it.each([
    ["ABC123", "#abc123"],
    ["  #00FF00 ", "#00ff00"],
    ["#abc", null],
    ["zzzzzz", null],
  ])("hex field %s -> %s", (text, want) => {
    expect(parseHexInput(text)).toBe(want);
  });
});

describe("publishing", () => {
  it("sets the variables, their rgb forms and the document attributes", () => {
    const el = document.createElement("div");
    publishTheme(deriveThemeTokens(PRESETS.dark), el);
    expect(el.style.getPropertyValue("--tl-overlay-accent")).toBe("#22d3ee");
    expect(el.style.getPropertyValue("--tl-overlay-accent-rgb")).toBe("34 211 238");
    expect(el.style.getPropertyValue("--tl-select-fill")).toBe("rgba(34, 211, 238, 0.14)");
    expect(el.style.getPropertyValue("--tl-select-fill-rgb")).toBe("");
    expect(el.getAttribute("data-theme")).toBe("dark");
    expect(el.getAttribute("data-photo-stage")).toBe("off");
    expect(el.getAttribute("data-rail")).toBe("pane");
  });
});
