// Zoom of the viewers: a factor over Fit (1 = the whole photo fits the
// stage), from 1 to 8 in quarter steps, plus the factor at which one image
// pixel covers one screen pixel once the photo's size on screen is known.

export const MAX_BASE_ZOOM = 8;
const EPS = 1e-9;

export function baseLevels(): number[] {
  const levels: number[] = [];
  for (let z = 1; z <= MAX_BASE_ZOOM + EPS; z += 0.25) levels.push(Math.round(z * 100) / 100);
  return levels;
}

// `pixelFactor`: the factor at which the photo shows at 100 %; null while
// unknown. A photo already at or above 100 % at Fit adds no level.
export function zoomLevels(pixelFactor: number | null): number[] {
  const levels = baseLevels();
  if (pixelFactor === null || !Number.isFinite(pixelFactor) || pixelFactor <= 1 + EPS) return levels;
  if (pixelFactor > MAX_BASE_ZOOM) return [...levels, pixelFactor];
  if (pixelFactor < 1.125) return [1, pixelFactor, ...levels.slice(1)];
  let nearest = 0;
  for (let i = 1; i < levels.length; i++) if (Math.abs(levels[i] - pixelFactor) < Math.abs(levels[nearest] - pixelFactor)) nearest = i;
  levels[nearest] = pixelFactor;
  return levels;
}

export function zoomIn(levels: readonly number[], z: number): number {
  return levels.find((l) => l > z + EPS) ?? levels[levels.length - 1];
}

export function zoomOut(levels: readonly number[], z: number): number {
  for (let i = levels.length - 1; i >= 0; i--) if (levels[i] < z - EPS) return levels[i];
  return levels[0];
}

// Z of the photo window: one level in, and from the highest back to Fit.
export function zoomCycle(levels: readonly number[], z: number): number {
  return z >= levels[levels.length - 1] - EPS ? 1 : zoomIn(levels, z);
}

// The photo's pixel percentage at Fit: displayed width over natural width.
export const fitPercent = (pixelFactor: number | null) => (pixelFactor ? 100 / pixelFactor : null);

export function zoomLabel(z: number, pixelFactor: number | null): string {
  const fit = fitPercent(pixelFactor);
  if (fit === null) return z <= 1 + EPS ? "Fit" : `${Math.round(z * 100)}%`;
  const p = Math.round(z * fit);
  return z <= 1 + EPS ? `Fit ${p}%` : `${p}%`;
}

// The slider's stops as zoom factors: Fit, then every 5 % of pixel size from
// the first multiple of 5 at least 5 points above the Fit percentage up to
// the highest level.
export function sliderStops(levels: readonly number[], pixelFactor: number | null): number[] {
  const fit = fitPercent(pixelFactor);
  if (fit === null) return [...levels];
  const top = levels[levels.length - 1] * fit;
  const stops = [1];
  for (let p = Math.ceil((fit + 5) / 5) * 5; p <= top + EPS; p += 5) stops.push(p / fit);
  return stops;
}

export type StageBox = { left: number; top: number; width: number; height: number };
type Point = { x: number; y: number };

// Below this size in both directions a drag at Fit is a click, not a rectangle.
export const MIN_RECT = 5;

// The zoom and pan that make a rectangle drawn at Fit fill the stage, the
// zoom kept between Fit and `maxZoom`. The photo is centred on the stage and
// scaled about its centre, so the pan moves the rectangle's centre there.
export function rectZoom(stage: StageBox, from: Point, to: Point, maxZoom: number): { zoom: number; x: number; y: number } | null {
  const w = Math.abs(to.x - from.x);
  const h = Math.abs(to.y - from.y);
  if (w < MIN_RECT && h < MIN_RECT) return null;
  const zoom = Math.min(maxZoom, Math.max(1, Math.min(stage.width / w, stage.height / h)));
  const cx = (from.x + to.x) / 2 - (stage.left + stage.width / 2);
  const cy = (from.y + to.y) / 2 - (stage.top + stage.height / 2);
  return { zoom, x: -cx * zoom, y: -cy * zoom };
}
