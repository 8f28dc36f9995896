// Looks: five presets and a custom look, each turned into a full set of colour
// tokens by one derivation that holds text to 4.5:1 and interface marks to 3:1.
export type ThemeMode = "system" | "white" | "dark" | "gray-blue" | "gray-black" | "black" | "custom";
export type PresetId = "white" | "dark" | "gray-blue" | "gray-black" | "black";
export type CoreKey = "canvas" | "photo" | "header" | "sidebar" | "toolbar" | "accent" | "selection";
export type CustomKey = "header" | "sidebar" | "canvas" | "photo" | "accent";
export type Core = Record<CoreKey, string>;

export type ThemeDefinition = {
  id: string;
  label: string;
  cards: "box" | "bare";
  stage: boolean;
  core: Core;
  pins: Record<string, string>;
};

export type CustomTheme = { base: PresetId; colors: Partial<Record<CustomKey, string>> };

export type DerivedTheme = {
  definition: ThemeDefinition;
  tokens: Record<string, string>;
  problems: string[];
  adjusted: string[];
  colorScheme: "dark" | "light";
};

export const MODES: ThemeMode[] = ["system", "white", "dark", "gray-blue", "gray-black", "black", "custom"];
export const PRESET_IDS: PresetId[] = ["white", "dark", "gray-blue", "gray-black", "black"];
export const CUSTOM_KEYS: CustomKey[] = ["header", "sidebar", "canvas", "photo", "accent"];

const grayBluePins: Record<string, string> = {
  surface: "#bdbdbd",
  "input-bg": "#c8c8c8",
  border: "#8f8f8f",
  "band-line": "#8f8f8f",
  "text-primary": "#0f172a",
  "text-secondary": "#2c3b52",
  "text-muted": "#394454",
  "band-sub": "#2a384e",
  "tab-text": "#2a384e",
  "pane-raised": "#c9c9c9",
  "pane-raised-2": "#d4d4d4",
  primary: "#003d60",
  "primary-hover": "#00507f",
  "accent-hover": "#00507f",
  "logo-mark": "#004d7a",
};
const grayBlackPins: Record<string, string> = { ...grayBluePins };
grayBlackPins["text-primary"] = "#000000";
grayBlackPins["text-secondary"] = "#262626";
grayBlackPins["band-sub"] = "#262626";
grayBlackPins["tab-text"] = "#262626";
delete grayBlackPins["text-muted"];

const grayCore: Core = {
  canvas: "#b0b0b0",
  photo: "#767676",
  header: "#a3a3a3",
  sidebar: "#b0b0b0",
  toolbar: "#bdbdbd",
  accent: "#003d60",
  selection: "#67e8f9",
};

export const PRESETS: Record<PresetId, ThemeDefinition> = {
  white: {
    id: "white",
    label: "White",
    cards: "bare",
    stage: true,
    core: { canvas: "#ffffff", photo: "#ffffff", header: "#ebebeb", sidebar: "#f4f4f4", toolbar: "#f0f0f0", accent: "#005b8a", selection: "#0e7490" },
    pins: {
      "text-primary": "#020617",
      "text-secondary": "#1e293b",
      "text-muted": "#334155",
      border: "#8a8a8a",
      "band-line": "#8a8a8a",
      "input-bg": "#ffffff",
      "pane-raised": "#ffffff",
      "pane-raised-2": "#f4f4f4",
    },
  },
  dark: {
    id: "dark",
    label: "Navy",
    cards: "box",
    stage: false,
    core: { canvas: "#0b1220", photo: "#0b1220", header: "#0f172a", sidebar: "#0f172a", toolbar: "#0f172a", accent: "#22d3ee", selection: "#22d3ee" },
    pins: {
      surface: "#1b2634",
      "input-bg": "#243449",
      border: "#334155",
      "text-primary": "#f1f5f9",
      "text-secondary": "#cbd5e1",
      "text-muted": "#94a3b8",
      chrome: "#1d2937",
      "band-line": "#1e2a3d",
      "band-sub": "#a9bdd4",
      "tab-text": "#9db2cb",
      "pane-raised": "#1b2634",
      "pane-raised-2": "#243449",
      "toast-bg": "#0f172a",
      "photo-card": "#1b2634",
      "card-border": "#4a6a94",
      "card-sel": "#0b3a4c",
      "rate-bg": "#0f172a",
      gold: "#f0a92b",
      "gold-empty": "#45516a",
      "accent-hover": "#67e8f9",
      "on-accent": "#0f172a",
      "select-fill": "rgba(34, 211, 238, 0.14)",
      "primary-hover": "#007ab3",
      "stage-ink": "#ffffff",
      "pane-edge": "#0f172a",
    },
  },
  "gray-blue": { id: "gray-blue", label: "Gray, blue text", cards: "bare", stage: true, core: { ...grayCore }, pins: grayBluePins },
  "gray-black": { id: "gray-black", label: "Gray, black text", cards: "bare", stage: true, core: { ...grayCore }, pins: grayBlackPins },
  black: {
    id: "black",
    label: "Black",
    cards: "bare",
    stage: true,
    core: { canvas: "#0a0a0a", photo: "#2b2b2b", header: "#000000", sidebar: "#0a0a0a", toolbar: "#141414", accent: "#22d3ee", selection: "#22d3ee" },
    pins: {
      surface: "#141414",
      "input-bg": "#1f1f1f",
      border: "#333333",
      "band-line": "#262626",
      "review-input": "#141414",
      "text-secondary": "#e0e0e0",
      "text-muted": "#bdbdbd",
      "band-sub": "#bdbdbd",
      "tab-text": "#bdbdbd",
      "pane-raised": "#1f1f1f",
      "pane-raised-2": "#2b2b2b",
      "accent-hover": "#67e8f9",
      "primary-hover": "#007ab3",
    },
  },
};

export const CONSTANT_TOKENS: Record<string, string> = {
  dark: "#0f172a",
  scrim: "#000000",
  "on-scrim": "#ffffff",
  "on-overlay": "#0f172a",
  "on-fill": "#ffffff",
  "overlay-accent": "#22d3ee",
  "overlay-warning": "#ffc107",
  "overlay-ok": "#34d399",
  "overlay-bad": "#f87171",
};

const DEPENDENCY_GROUPS: [CoreKey[], string[]][] = [
  [["header"], ["band", "tabbar", "tab-on", "logo-mark"]],
  [["header", "sidebar", "toolbar"], ["band-text", "band-sub", "tab-text", "pane-ink", "pane-line", "pane-well", "pane-wash", "rail-ink", "toast-ink", "ink-floor", "rail-ink-floor", "gold-on-navy", "line-gain"]],
  [["sidebar", "toolbar"], ["pane", "pane-edge", "rail", "review-panel", "pane-raised", "pane-raised-2", "toast-bg", "chrome", "review-chrome", "band-line", "tabbar-line", "review-line"]],
  [["canvas"], ["surface", "surface-2", "input-bg", "review-input", "border", "ok-bg", "ok-text", "bad-bg", "bad-text"]],
  [["canvas", "toolbar"], ["text-primary", "text-secondary", "text-muted", "warning-ink"]],
  [["canvas", "accent"], ["accent-ink", "select-ring", "sel-edge", "select-fill", "focus", "secondary", "code", "btn-outline", "chip-bg", "chip-line", "chip-ink"]],
  [["header", "sidebar", "toolbar", "accent"], ["accent", "accent-hover", "on-accent"]],
  [["photo"], ["review-well", "stage-ink", "stage-ink-floor"]],
  // card-sel is tinted with the selection outline, which follows the accent
  [["photo", "canvas", "accent"], ["card-sel"]],
  [["photo", "canvas"], ["photo-canvas", "photo-card", "card-border", "photo-card-shadow", "photo-ink", "photo-ink-2", "photo-ink-3", "photo-danger"]],
  [["photo", "accent"], ["stage-ring", "sel-halo"]],
  [["photo", "accent", "canvas"], ["card-sel-edge"]],
  [["canvas", "header", "sidebar", "toolbar"], ["success", "warning", "danger", "primary", "primary-hover"]],
];

export const TOKEN_DEPENDENCIES: Record<string, CoreKey[]> = Object.fromEntries(
  DEPENDENCY_GROUPS.flatMap(([deps, tokens]) => tokens.map((t) => [t, deps])),
);

export const CUSTOM_PALETTE = [
  "#000000", "#0a0a0a", "#141414", "#1f1f1f", "#333333", "#4d4d4d", "#767676", "#8f8f8f",
  "#a3a3a3", "#b0b0b0", "#bdbdbd", "#c8c8c8", "#d4d4d4", "#ebebeb", "#f4f4f4", "#ffffff",
  "#0b1220", "#0f172a", "#1b2634", "#1c3a63", "#243449", "#334155", "#4b5a6e", "#eef1f5",
  "#003d60", "#004d7a", "#005b8a", "#0086c3", "#0e7490", "#0891b2", "#22d3ee", "#67e8f9",
  "#7c3aed", "#a855f7", "#db2777", "#dc2626", "#ea580c", "#ca8a04", "#16a34a", "#059669",
];

// ---- colour arithmetic ----

const HEX6 = /^#[0-9a-fA-F]{6}$/;
export const isHex6 = (c: unknown): c is string => typeof c === "string" && HEX6.test(c);

function channels(c: string): [number, number, number] {
  return [parseInt(c.slice(1, 3), 16), parseInt(c.slice(3, 5), 16), parseInt(c.slice(5, 7), 16)];
}
const hex = (v: number) => Math.min(255, Math.max(0, Math.round(v))).toString(16).padStart(2, "0");

export function mix(a: string, b: string, t: number): string {
  const x = channels(a);
  const y = channels(b);
  return `#${hex(x[0] + (y[0] - x[0]) * t)}${hex(x[1] + (y[1] - x[1]) * t)}${hex(x[2] + (y[2] - x[2]) * t)}`;
}

function lumOf(rgb: number[]): number {
  const lin = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
}

export const luminance = (c: string) => lumOf(channels(c));

export function contrast(fg: string, bg: string, alpha = 1): number {
  const f = channels(fg);
  const b = channels(bg);
  const over = f.map((v, i) => alpha * v + (1 - alpha) * b[i]);
  const l1 = lumOf(over);
  const l2 = lumOf(b);
  return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
}

export const minContrast = (fg: string, bgs: string[], alpha = 1) => Math.min(...bgs.map((b) => contrast(fg, b, alpha)));
export const isDark = (c: string) => luminance(c) < 0.18;
export const lift = (c: string) => mix(c, "#ffffff", isDark(c) ? 0.06 : 0.16);
export const edge = (c: string) => (isDark(c) ? mix(c, "#ffffff", 0.1) : mix(c, "#000000", 0.24));

export function readable(c: string, bgs: string[], target: number): string | null {
  if (minContrast(c, bgs) >= target) return c;
  const dark = bgs.filter(isDark).length;
  const poles = dark === bgs.length ? ["#ffffff"] : dark > 0 ? ["#000000", "#ffffff"] : ["#000000"];
  for (let k = 1; k <= 50; k++) {
    const t = k / 50;
    for (const pole of poles) {
      const m = mix(c, pole, t);
      if (minContrast(m, bgs) >= target) return m;
    }
  }
  return null;
}

export function pick(bgs: string[], candidates: string[]): string {
  let best = candidates[0];
  let bestValue = -1;
  for (const c of candidates) {
    const v = minContrast(c, bgs);
    if (v >= 4.5) return c;
    if (v > bestValue) {
      best = c;
      bestValue = v;
    }
  }
  return best;
}

export function floorOf(ink: string, bgs: string[]): number {
  for (let k = 0; k <= 100; k++) {
    const r = Math.round(k) / 100;
    if (minContrast(ink, bgs, 0.4 + 0.6 * r) >= 4.5) return r;
  }
  return 1;
}

export function rgba(c: string, a: number): string {
  const [r, g, b] = channels(c);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

// ---- derivation ----

const AA = 4.5;
const UI = 3;
const PRIMARY_BLUE = "#004d7a";
const CYAN = "#22d3ee";
const NAVY_INK = "#0f172a";

export function deriveThemeTokens(def: ThemeDefinition): DerivedTheme {
  const tokens: Record<string, string> = {};
  const problems: string[] = [];
  const adjusted: string[] = [];
  const problem = (p: string) => {
    if (!problems.includes(p)) problems.push(p);
  };
  const adjust = (name: string) => {
    if (!adjusted.includes(name)) adjusted.push(name);
  };
  const set = (name: string, rule: () => string): string => {
    const v = name in def.pins ? def.pins[name] : rule();
    tokens[name] = v;
    return v;
  };
  const ensure = (label: string, c: string, bgs: string[], target: number): string => {
    const r = readable(c, bgs, target);
    if (r === null) {
      problem(`${label} can't be made readable on these colors`);
      return c;
    }
    if (r !== c) adjust(label);
    return r;
  };
  const core = def.core;
  const S = isDark(core.sidebar);
  const G = isDark(core.canvas);

  // 1. main backgrounds
  const surface2 = set("surface-2", () => core.canvas);
  const surface = set("surface", () => (luminance(core.canvas) > 0.85 ? core.canvas : lift(core.canvas)));
  const inputBg = set("input-bg", () => lift(surface));
  set("border", () => edge(surface));
  const chrome = set("chrome", () => (isDark(core.toolbar) === G ? core.toolbar : lift(core.canvas)));
  const M = [surface2, surface, inputBg, chrome];

  // 2. text
  const textPrimary = set("text-primary", () => pick(M, G ? ["#ffffff"] : [NAVY_INK, "#000000"]));
  if (minContrast(textPrimary, M) < AA) problem("Text can't reach 4.5:1 on the main background");
  const textSecondary = set("text-secondary", () => ensure("Secondary text", mix(textPrimary, surface, 0.22), M, AA));
  const textMuted = set("text-muted", () => ensure("Muted text", mix(textPrimary, surface, 0.36), M, AA));

  // 3. chrome
  const band = set("band", () => core.header);
  set("tabbar", () => core.header);
  set("tab-on", () => core.header);
  const pane = set("pane", () => core.sidebar);
  const rail = set("rail", () => core.sidebar);
  const reviewPanel = set("review-panel", () => core.sidebar);
  const reviewChrome = set("review-chrome", () => core.toolbar);
  const paneRaised = set("pane-raised", () => mix(core.sidebar, "#ffffff", S ? 0.09 : 0.3));
  const paneRaised2 = set("pane-raised-2", () => lift(paneRaised));
  set("toast-bg", () => paneRaised);
  const bandLine = set("band-line", () => edge(core.toolbar));
  set("tabbar-line", () => bandLine);
  set("review-line", () => bandLine);
  const C = [band, pane, reviewPanel, reviewChrome, paneRaised, paneRaised2];

  // 4. chrome ink
  const ink = pick(C, S ? ["#ffffff"] : [textPrimary, NAVY_INK, "#000000"]);
  if (minContrast(ink, C) < AA) {
    problem("The header, sidebar and toolbars need to be all light or all dark, so one text color reads on all of them");
  }
  const paneInk = set("pane-ink", () => ink);
  set("pane-line", () => ink);
  const railInk = set("rail-ink", () => ink);
  set("toast-ink", () => ink);
  const bandText = set("band-text", () => ink);
  set("line-gain", () => (S ? "1" : "2.2"));
  set("pane-wash", () => "#ffffff");
  set("pane-well", () => (S ? "#000000" : "#ffffff"));
  const bandSub = set("band-sub", () => ensure("Header secondary text", mix(ink, band, 0.28), [band], AA));
  set("tab-text", () => bandSub);
  set("ink-floor", () => String(floorOf(paneInk, C)));
  set("rail-ink-floor", () => String(floorOf(railInk, [rail])));
  set("review-input", () => inputBg);
  set("pane-edge", () => bandLine);

  // 5. accent on the chrome and as a button
  const accent = set("accent", () => {
    let a = ensure("Accent", core.accent, C, S ? UI : AA);
    const on = pick([a], [NAVY_INK, "#ffffff"]);
    if (contrast(on, a) < AA) {
      a = readable(a, [on], AA) ?? a;
      adjust("Accent");
      if (minContrast(a, C) < (S ? UI : AA)) problem("No accent reads both on the chrome and as a button");
    }
    return a;
  });
  const onAccent = set("on-accent", () => pick([accent], [NAVY_INK, "#ffffff"]));
  set("accent-hover", () => (onAccent === "#ffffff" ? mix(accent, "#000000", 0.15) : mix(accent, "#ffffff", S ? 0.35 : 0.2)));

  // 6. accent as text
  const accentInk = set("accent-ink", () => ensure("Accent text", core.accent, M, AA));
  set("select-ring", () => accentInk);
  set("sel-edge", () => accentInk);
  set("select-fill", () => rgba(accentInk, G ? 0.16 : 0.14));
  set("focus", () => (G ? ensure("Focus ring", "#00c9ff", [inputBg, surface], UI) : accentInk));
  set("secondary", () => (G ? "#0086c3" : accentInk));
  set("code", () => (G ? accentInk : textPrimary));

  // 7. brand and primary buttons
  set("logo-mark", () => ensure("The mark in the wordmark", S ? CYAN : PRIMARY_BLUE, [band], UI));
  const primary = set("primary", () => (G ? PRIMARY_BLUE : ensure("Primary", PRIMARY_BLUE, M, AA)));
  set("primary-hover", () => ensure("Primary hover", G ? "#007ab3" : mix(primary, "#ffffff", 0.15), ["#ffffff"], AA));
  set("btn-outline", () => (G ? accentInk : primary));
  set("chip-bg", () => (G ? rgba(accentInk, 0.2) : primary));
  set("chip-line", () => (G ? rgba(accentInk, 0.4) : primary));
  set("chip-ink", () => (G ? accentInk : "#ffffff"));

  // 8. status colours
  const statusBgs = [surface, surface2, pane, band];
  const statusTarget = !S && !G ? AA : UI;
  const status = (base: string) => {
    const r = readable(base, statusBgs, statusTarget);
    if (r === null) {
      problem("No green, amber or red reads on both the chrome and the main background. Try a main background closer to the header and sidebar");
      return base;
    }
    if (r !== base) adjust("Status colors");
    return r;
  };
  set("success", () => status("#10b981"));
  const warning = set("warning", () => status("#ffc107"));
  const danger = set("danger", () => status("#dc3545"));
  if (isHex6(danger) && contrast("#ffffff", danger) < AA) {
    problem("No red reads both as text on these colors and as a button with white text");
  }
  set("warning-ink", () => ensure("Warning text", G ? "#ffc107" : "#8a5a00", M, AA));
  set("gold-on-navy", () => (S ? "#f0a92b" : warning));
  set("ok-bg", () => (G ? "#143d3c" : "#d6f2e4"));
  set("ok-text", () => (G ? "#6ee7b7" : "#065f3c"));
  set("bad-bg", () => (G ? "#3e262e" : "#fbdfdb"));
  set("bad-text", () => (G ? "#fca5a5" : "#8e2318"));

  // 9. photo area
  const photo = core.photo;
  set("photo-canvas", () => photo);
  const reviewWell = set("review-well", () => photo);
  const stageInk = set("stage-ink", () => pick([photo], [textPrimary, "#000000", "#ffffff"]));
  set("stage-ink-floor", () => String(floorOf(stageInk, [photo])));
  set("stage-ring", () => ensure("The selection outline", core.selection, [def.stage ? photo : reviewWell], UI));
  const cardSelEdge = set("card-sel-edge", () =>
    ensure("The selection outline", core.selection, def.cards === "box" ? [photo, core.canvas] : [photo], UI),
  );
  set("sel-halo", () => cardSelEdge);
  set("photo-ink", () => (def.stage ? stageInk : textPrimary));
  set("photo-ink-2", () => (def.stage ? stageInk : textSecondary));
  set("photo-ink-3", () => (def.stage ? stageInk : textMuted));
  set("photo-danger", () => (def.stage ? (readable(danger, [photo], AA) ?? stageInk) : danger));

  // 10 / 11. cards
  if (def.cards === "box") {
    set("photo-card", () => surface);
    set("card-border", () => tokens.border);
    set("card-sel", () => mix(surface, cardSelEdge, 0.25));
    set("photo-card-shadow", () => "0 1px 2px 0 rgb(0 0 0 / 0.05)");
    set("label-bg", () => "transparent");
    set("label-ink", () => textPrimary);
    set("label-ink-2", () => textSecondary);
    set("label-ink-3", () => textMuted);
    set("label-accent", () => accentInk);
    const rateBg = set("rate-bg", () => surface);
    set("gold", () => ensure("Stars", G ? "#f0a92b" : "#b07a1a", [rateBg], UI));
    set("gold-empty", () => mix(surface, textPrimary, 0.2));
  } else {
    set("photo-card", () => photo);
    set("card-border", () => photo);
    set("card-sel", () => photo);
    set("photo-card-shadow", () => "none");
    const onHeader = contrast(textPrimary, photo) < AA;
    const R = onHeader ? core.header : photo;
    set("label-bg", () => (onHeader ? core.header : "transparent"));
    const labelInk = set("label-ink", () => (onHeader ? bandText : textPrimary));
    set("label-ink-2", () => ensure("Caption text", textSecondary, [R], AA));
    set("label-ink-3", () => ensure("Caption text", textMuted, [R], AA));
    set("label-accent", () => ensure("Caption names", accentInk, [R], AA));
    set("rate-bg", () => R);
    set("gold", () => labelInk);
    set("gold-empty", () => mix(labelInk, R, 0.55));
  }

  return { definition: def, tokens, problems, adjusted, colorScheme: G ? "dark" : "light" };
}

export function isPresetId(v: unknown): v is PresetId {
  return typeof v === "string" && (PRESET_IDS as string[]).includes(v);
}

export function buildCustomTheme(custom: CustomTheme): ThemeDefinition {
  const base = PRESETS[isPresetId(custom.base) ? custom.base : "white"];
  const changed = new Set<CoreKey>();
  const core: Core = { ...base.core };
  for (const key of CUSTOM_KEYS) {
    const c = custom.colors[key];
    if (isHex6(c) && c.toLowerCase() !== base.core[key].toLowerCase()) {
      changed.add(key);
      core[key] = c.toLowerCase();
    }
  }
  if (changed.has("sidebar") || changed.has("header")) {
    core.toolbar = lift(core.sidebar);
    changed.add("toolbar");
  }
  if (changed.has("accent") || changed.has("photo") || changed.has("canvas")) {
    const bgs = base.cards === "box" ? [core.photo, core.canvas] : [core.photo];
    const options = [core.accent, "#67e8f9", "#22d3ee", "#0e7490", "#004d7a", "#3b82f6", "#000000", "#ffffff"];
    core.selection = options.find((c) => minContrast(c, bgs) >= 3) ?? "#3b82f6";
    changed.add("selection");
  }
  const pins: Record<string, string> = {};
  for (const [token, value] of Object.entries(base.pins)) {
    const deps = TOKEN_DEPENDENCIES[token];
    const keep = deps ? !deps.some((d) => changed.has(d)) : changed.size === 0;
    if (keep) pins[token] = value;
  }
  return {
    id: "custom",
    label: "Custom",
    cards: base.cards,
    stage: base.stage || changed.has("photo"),
    core,
    pins,
  };
}

export function resolveTheme(mode: ThemeMode, custom: CustomTheme | null): DerivedTheme {
  if (mode === "custom" && custom) {
    const derived = deriveThemeTokens(buildCustomTheme(custom));
    if (derived.problems.length === 0) return derived;
    return deriveThemeTokens(PRESETS[isPresetId(custom.base) ? custom.base : "white"]);
  }
  return deriveThemeTokens(PRESETS[isPresetId(mode) ? mode : "white"]);
}

export function readThemeMode(value: unknown): ThemeMode {
  if (value === "light" || value === "gray") return "white";
  if (typeof value === "string" && (MODES as string[]).includes(value)) return value as ThemeMode;
  return "system";
}

// A stored JSON text that must hold an object: anything else, or text that
// does not parse, reads as none.
export function parseJsonObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    // text that does not parse reads as none
    return null;
  }
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

export function readCustomTheme(text: unknown): CustomTheme | null {
  if (typeof text !== "string") return null;
  const obj = parseJsonObject(text);
  if (!obj) return null;
  if (!isPresetId(obj.base)) return null;
  const colors: Partial<Record<CustomKey, string>> = {};
  if (obj.colors && typeof obj.colors === "object" && !Array.isArray(obj.colors)) {
    for (const key of CUSTOM_KEYS) {
      const c = (obj.colors as Record<string, unknown>)[key];
      if (isHex6(c)) colors[key] = c.toLowerCase();
    }
  }
  return { base: obj.base, colors };
}

// "ABC123" -> "#abc123"; anything but six hex digits is refused.
export function parseHexInput(text: string): string | null {
  let t = text.trim().toLowerCase();
  if (!t.startsWith("#")) t = `#${t}`;
  return HEX6.test(t) ? t : null;
}
