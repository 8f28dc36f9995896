// The edit mode's values: the sliders with their ranges, the neutral state,
// equality within the stored precision, the tone curve's normal form and its
// drawn table, automatic values over the user's, and the saved presets.
import type { CurvePoint } from "../../host/editCommands";
import type { AdjustInput, AutoValues, SettingKey } from "../../host/contract";

export type Values = AdjustInput;
export type SliderKey = Exclude<keyof Values, "curve">;

export type Slider = { key: SliderKey; label: string; min: number; max: number; step: number; decimals: number };
const s100 = (key: SliderKey, label: string): Slider => ({ key, label, min: -100, max: 100, step: 1, decimals: 0 });

export const GROUPS: { id: string; label: string; sliders: Slider[] }[] = [
  {
    id: "tone",
    label: "Tone",
    sliders: [
      { key: "exposure", label: "Exposure", min: -5, max: 5, step: 0.05, decimals: 2 },
      s100("contrast", "Contrast"),
      s100("highlights", "Highlights"),
      s100("shadows", "Shadows"),
      s100("whites", "Whites"),
      s100("blacks", "Blacks"),
    ],
  },
  { id: "color", label: "Color", sliders: [s100("temp", "Temp"), s100("tint", "Tint")] },
  { id: "presence", label: "Presence", sliders: [s100("texture", "Texture"), s100("clarity", "Clarity"), s100("vibrance", "Vibrance"), s100("saturation", "Saturation")] },
];

export const SLIDER_KEYS: SliderKey[] = ["temp", "tint", "exposure", "contrast", "highlights", "shadows", "whites", "blacks", "vibrance", "saturation", "clarity", "texture"];

export const NEUTRAL: Values = {
  temp: 0,
  tint: 0,
  exposure: 0,
  contrast: 0,
  highlights: 0,
  shadows: 0,
  whites: 0,
  blacks: 0,
  vibrance: 0,
  saturation: 0,
  clarity: 0,
  texture: 0,
  curve: [],
};

const EPS = 5e-4;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// Curve: clamped, sorted, near-equal x merged into the later point, y made
// non-decreasing, ends added at x 0 and 1, four decimals.
export function normalizeCurve(points: readonly unknown[]): CurvePoint[] {
  const valid = points
    .filter((p): p is [number, number] => Array.isArray(p) && p.length >= 2 && finite(p[0]) && finite(p[1]))
    .map(([x, y]) => [Math.min(1, Math.max(0, x)), Math.min(1, Math.max(0, y))] as CurvePoint);
  if (valid.length === 0) return [];
  const sorted = valid.map((p, i) => ({ p, i })).sort((a, b) => a.p[0] - b.p[0] || a.i - b.i).map((e) => e.p);
  const kept: CurvePoint[] = [];
  for (const p of sorted) {
    if (kept.length > 0 && p[0] - kept[kept.length - 1][0] < 1e-4) kept[kept.length - 1] = p;
    else kept.push(p);
  }
  for (let i = 1; i < kept.length; i++) if (kept[i][1] < kept[i - 1][1]) kept[i] = [kept[i][0], kept[i - 1][1]];
  if (kept[0][0] > 0) kept.unshift([0, kept[0][1]]);
  if (kept[kept.length - 1][0] < 1) kept.push([1, kept[kept.length - 1][1]]);
  const r4 = (v: number) => Math.round(v * 10000) / 10000;
  return kept.map(([x, y]) => [r4(x), r4(y)]);
}

export function curveIsLinear(points: readonly CurvePoint[]): boolean {
  const n = normalizeCurve(points);
  return n.length < 2 || n.every(([x, y]) => Math.abs(y - x) <= 1 / 512);
}

export function curveLabel(points: readonly CurvePoint[]): string {
  if (curveIsLinear(points)) return "Linear";
  const inner = Math.max(0, normalizeCurve(points).length - 2);
  return `${inner} point${inner === 1 ? "" : "s"}`;
}

// 256 entries by monotone cubic Hermite interpolation, clamped to 0..1.
export function curveTable(points: readonly CurvePoint[]): number[] {
  const p = normalizeCurve(points);
  if (p.length < 2) return Array.from({ length: 256 }, (_, i) => i / 255);
  const n = p.length;
  const dx: number[] = [];
  const d: number[] = [];
  for (let k = 0; k < n - 1; k++) {
    dx.push(Math.max(1e-6, p[k + 1][0] - p[k][0]));
    d.push((p[k + 1][1] - p[k][1]) / dx[k]);
  }
  const m: number[] = new Array(n).fill(0);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (let k = 1; k < n - 1; k++) {
    if (d[k - 1] === 0 || d[k] === 0 || Math.sign(d[k - 1]) !== Math.sign(d[k])) m[k] = 0;
    else {
      const w1 = 2 * dx[k] + dx[k - 1];
      const w2 = dx[k] + 2 * dx[k - 1];
      m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
  }
  const out: number[] = [];
  let k = 0;
  for (let i = 0; i < 256; i++) {
    const x = i / 255;
    while (k < n - 2 && x > p[k + 1][0]) k++;
    const h = dx[k];
    const t = Math.min(1, Math.max(0, (x - p[k][0]) / h));
    const t2 = t * t;
    const t3 = t2 * t;
    const y = (2 * t3 - 3 * t2 + 1) * p[k][1] + (t3 - 2 * t2 + t) * h * m[k] + (-2 * t3 + 3 * t2) * p[k + 1][1] + (t3 - t2) * h * m[k + 1];
    out.push(Math.min(1, Math.max(0, y)));
  }
  return out;
}

export function isNeutral(v: Values): boolean {
  return SLIDER_KEYS.every((k) => !(Math.abs(v[k]) >= EPS)) && curveIsLinear(v.curve);
}

function sameCurve(a: readonly CurvePoint[], b: readonly CurvePoint[]): boolean {
  const la = curveIsLinear(a);
  const lb = curveIsLinear(b);
  if (la || lb) return la && lb;
  const na = normalizeCurve(a);
  const nb = normalizeCurve(b);
  return na.length === nb.length && na.every((p, i) => Math.abs(p[0] - nb[i][0]) <= 1e-4 && Math.abs(p[1] - nb[i][1]) <= 1e-4);
}

export function sameValues(a: Values, b: Values): boolean {
  return SLIDER_KEYS.every((k) => Math.abs(a[k] - b[k]) < EPS) && sameCurve(a.curve, b.curve);
}

// A stored record read over the neutral values.
export function valuesFromRecord(rec: object | null | undefined): Values {
  const out: Values = { ...NEUTRAL, curve: [] };
  if (!rec) return out;
  for (const k of SLIDER_KEYS) {
    const v = (rec as Record<string, unknown>)[k];
    if (finite(v)) out[k] = v;
  }
  const curve = (rec as { curve?: unknown }).curve;
  if (Array.isArray(curve)) out.curve = normalizeCurve(curve);
  return out;
}

// Auto's values replace the sliders; clarity and texture keep the user's when
// auto leaves them at 0, and the curve stays unless auto gives one.
export function withAuto(current: Values, auto: AutoValues): Values {
  const next = valuesFromRecord(auto);
  if (!(Math.abs(next.clarity) >= EPS)) next.clarity = current.clarity;
  if (!(Math.abs(next.texture) >= EPS)) next.texture = current.texture;
  if (!Array.isArray(auto.curve) || auto.curve.length === 0) next.curve = current.curve;
  return next;
}

export type Preset = { name: string; values: Values };
export const PRESETS_KEY: SettingKey = "browse.adjust_presets";

const byName = (a: Preset, b: Preset) => a.name.toLowerCase().localeCompare(b.name.toLowerCase());

export function parsePresets(text: string | null): Preset[] {
  if (!text) return [];
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const out: Preset[] = [];
  for (const p of raw) {
    const name = (p as { name?: unknown })?.name;
    if (typeof name !== "string" || name.trim() === "") continue;
    out.push({ name, values: valuesFromRecord((p as { values?: Partial<Values> }).values) });
  }
  return out.sort(byName);
}

// Saving under a name replaces a preset of that name in any letter case.
export function savePreset(list: readonly Preset[], name: string, values: Values): Preset[] {
  const lower = name.toLowerCase();
  return [...list.filter((p) => p.name.toLowerCase() !== lower), { name, values }].sort(byName);
}

export function renamePreset(list: readonly Preset[], from: string, to: string): Preset[] {
  const lower = to.toLowerCase();
  if (list.some((p) => p.name !== from && p.name.toLowerCase() === lower)) throw "another preset already has that name";
  return list.map((p) => (p.name === from ? { ...p, name: to } : p)).sort(byName);
}

export function deletePreset(list: readonly Preset[], name: string): Preset[] {
  return list.filter((p) => p.name !== name);
}

// The histogram behind the curve on a logarithmic scale, 90 % of the height.
export function logHeights(counts: readonly number[]): number[] {
  const max = Math.max(0, ...counts);
  if (max <= 0) return counts.map(() => 0);
  return counts.map((c) => (0.9 * Math.log(1 + c)) / Math.log(1 + max));
}
