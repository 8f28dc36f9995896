// The crop tool's geometry: the straighten slider's curve, the rule that a
// crop lies inside the turned photo, shrinking and stepping a rectangle until
// it does, aspect ratios, and when a crop is worth storing. Rectangles are in
// fractions of the photo as shown; sizes in pixels of the photo.
import type { CropInput, CropRecord } from "../../host/contract";

export type Rect = { x: number; y: number; w: number; h: number };
export type Size = { width: number; height: number };

export const FULL: Rect = { x: 0, y: 0, w: 1, h: 1 };
export const MAX_ANGLE = 45;
const MIN_FIT_SIDE = 0.02;
export const MIN_SIDE = 0.05;

// The slider runs from -100 to 100 and gives fine control near level.
export function sliderToAngle(s: number): number {
  return Math.sign(s) * MAX_ANGLE * (s / 100) ** 2;
}
export function angleToSlider(a: number): number {
  return Math.sign(a) * 100 * Math.sqrt(Math.abs(a) / MAX_ANGLE);
}
export function clampAngle(a: number): number {
  if (!Number.isFinite(a)) return 0;
  const r = Math.round(Math.min(MAX_ANGLE, Math.max(-MAX_ANGLE, a)) * 10) / 10;
  return r === 0 ? 0 : r;
}

// Whether every corner, turned back into the photo (the photo turns under
// the fixed rectangle), lies within the photo plus half a pixel.
export function fits(r: Rect, angle: number, size: Size): boolean {
  const { width: W, height: H } = size;
  const t = (-angle * Math.PI) / 180;
  const c = Math.cos(t);
  const s = Math.sin(t);
  const limX = W / 2 + 0.5;
  const limY = H / 2 + 0.5;
  for (const [fx, fy] of [
    [r.x, r.y],
    [r.x + r.w, r.y],
    [r.x, r.y + r.h],
    [r.x + r.w, r.y + r.h],
  ]) {
    const px = fx * W - W / 2;
    const py = fy * H - H / 2;
    const qx = px * c - py * s;
    const qy = px * s + py * c;
    if (Math.abs(qx) > limX || Math.abs(qy) > limY) return false;
  }
  return true;
}

// The centre pulled inside the turned photo.
function pulledCentre(r: Rect, angle: number, size: Size): { cx: number; cy: number } {
  const { width: W, height: H } = size;
  const t = (angle * Math.PI) / 180;
  const px = (r.x + r.w / 2) * W - W / 2;
  const py = (r.y + r.h / 2) * H - H / 2;
  // Into the photo's own frame, clamp, and back.
  const qx = Math.min(W / 2, Math.max(-W / 2, px * Math.cos(-t) - py * Math.sin(-t)));
  const qy = Math.min(H / 2, Math.max(-H / 2, px * Math.sin(-t) + py * Math.cos(-t)));
  const bx = qx * Math.cos(t) - qy * Math.sin(t);
  const by = qx * Math.sin(t) + qy * Math.cos(t);
  return { cx: (bx + W / 2) / W, cy: (by + H / 2) / H };
}

const scaled = (cx: number, cy: number, w: number, h: number, k: number): Rect => {
  const sw = Math.max(MIN_FIT_SIDE, w * k);
  const sh = Math.max(MIN_FIT_SIDE, h * k);
  return { x: cx - sw / 2, y: cy - sh / 2, w: sw, h: sh };
};

// A rectangle left partly outside by a new angle shrinks about its centre to
// the largest scale that fits.
export function shrinkToFit(r: Rect, angle: number, size: Size): Rect {
  if (fits(r, angle, size)) return r;
  let { cx, cy } = pulledCentre(r, angle, size);
  // On the very edge even the smallest rectangle sticks out: move in towards
  // the centre until it fits.
  if (!fits(scaled(cx, cy, r.w, r.h, 0), angle, size)) {
    let near = 0;
    let far = 1;
    for (let i = 0; i < 22; i++) {
      const mid = (near + far) / 2;
      if (fits(scaled(cx + (0.5 - cx) * mid, cy + (0.5 - cy) * mid, r.w, r.h, 0), angle, size)) far = mid;
      else near = mid;
    }
    cx += (0.5 - cx) * far;
    cy += (0.5 - cy) * far;
  }
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 22; i++) {
    const mid = (lo + hi) / 2;
    if (fits(scaled(cx, cy, r.w, r.h, mid), angle, size)) lo = mid;
    else hi = mid;
  }
  return scaled(cx, cy, r.w, r.h, lo);
}

const lerp = (a: Rect, b: Rect, t: number): Rect => ({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t, w: a.w + (b.w - a.w) * t, h: a.h + (b.h - a.h) * t });

// A move or resize that would leave the photo goes as far towards the wanted
// rectangle as still fits.
export function stepTowards(from: Rect, to: Rect, angle: number, size: Size): Rect {
  if (fits(to, angle, size)) return to;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 12; i++) {
    const mid = (lo + hi) / 2;
    if (fits(lerp(from, to, mid), angle, size)) lo = mid;
    else hi = mid;
  }
  return lerp(from, to, lo);
}

// Kept within 0..1 with sides of at least MIN_SIDE.
export function clampRect(r: Rect): Rect {
  const w = Math.min(1, Math.max(MIN_SIDE, r.w));
  const h = Math.min(1, Math.max(MIN_SIDE, r.h));
  return { x: Math.min(1 - w, Math.max(0, r.x)), y: Math.min(1 - h, Math.max(0, r.y)), w, h };
}

export type Aspect = "freeform" | "original" | "1:1" | "5:4" | "3:2" | "4:3" | "16:9" | "custom";
export const ASPECTS: { id: Aspect; label: string }[] = [
  { id: "freeform", label: "Freeform" },
  { id: "original", label: "Original" },
  { id: "1:1", label: "1:1" },
  { id: "5:4", label: "5:4" },
  { id: "3:2", label: "3:2" },
  { id: "4:3", label: "4:3" },
  { id: "16:9", label: "16:9" },
  { id: "custom", label: "Custom" },
];

// The wanted width over height in pixels, or null for freeform.
export function aspectRatio(a: Aspect, size: Size, portrait: boolean, custom: { w: number; h: number }): number | null {
  let pair: [number, number];
  if (a === "freeform") return null;
  // The photo's own shape, whichever way the photo stands.
  if (a === "original") return size.width > 0 && size.height > 0 ? size.width / size.height : null;
  if (a === "custom") pair = [custom.w, custom.h];
  else pair = a.split(":").map(Number) as [number, number];
  let [w, h] = pair;
  if (!(w > 0 && h > 0)) return null;
  if (portrait !== h > w && w !== h) [w, h] = [h, w];
  return w / h;
}

// The rectangle re-fitted about its centre to the ratio, unless it already has it.
export function fitAspect(r: Rect, ratio: number, size: Size): Rect {
  const pw = r.w * size.width;
  const ph = r.h * size.height;
  if (Math.abs(pw / ph - ratio) <= 0.001) return r;
  let w = pw;
  let h = ph;
  if (pw / ph > ratio) w = ph * ratio;
  else h = pw / ratio;
  let fw = w / size.width;
  let fh = h / size.height;
  // Sides of at least MIN_SIDE, keeping the ratio.
  const grow = Math.max(1, MIN_SIDE / fw, MIN_SIDE / fh);
  fw *= grow;
  fh *= grow;
  const shrink = Math.min(1, 1 / fw, 1 / fh);
  fw *= shrink;
  fh *= shrink;
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  return clampRect({ x: cx - fw / 2, y: cy - fh / 2, w: fw, h: fh });
}

export function isFullFrame(r: Rect): boolean {
  return r.x < 0.001 && r.y < 0.001 && Math.abs(r.w - 1) < 0.001 && Math.abs(r.h - 1) < 0.001;
}

export type Crop = { rect: Rect; rotation: number };
export const NO_CROP: Crop = { rect: FULL, rotation: 0 };

export function cropFromRecord(rec: CropRecord | null): Crop {
  if (!rec) return NO_CROP;
  const n = (v: number | null | undefined, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  return { rect: { x: n(rec.crop_x, 0), y: n(rec.crop_y, 0), w: n(rec.crop_w, 1), h: n(rec.crop_h, 1) }, rotation: n(rec.rotation_deg, 0) };
}

export function cropInput(c: Crop): CropInput {
  return { crop_x: c.rect.x, crop_y: c.rect.y, crop_w: c.rect.w, crop_h: c.rect.h, rotation_deg: c.rotation };
}

// A crop that changes the picture: not the full frame, or turned.
export function cropIsActive(c: Crop): boolean {
  return !(isFullFrame(c.rect) && Math.abs(c.rotation) < 0.01);
}

export function sameCrop(a: Crop, b: Crop): boolean {
  const d = (p: number, q: number) => Math.abs(p - q) < 5e-4;
  return d(a.rect.x, b.rect.x) && d(a.rect.y, b.rect.y) && d(a.rect.w, b.rect.w) && d(a.rect.h, b.rect.h) && d(a.rotation, b.rotation);
}

// What storing the crop shown over the stored one takes.
export function cropStoreAction(shown: Crop, stored: Crop): "none" | "clear" | "set" {
  if (sameCrop(shown, stored)) return "none";
  return cropIsActive(shown) ? "set" : "clear";
}

// The size to work in: the shown image's, or the catalog's when its shape
// matches the shown image's within 1 % (turned when the two disagree).
export function naturalSize(shown: Size, known: { width: number | null; height: number | null } | undefined): Size {
  if (!known || !known.width || !known.height || !shown.width || !shown.height) return shown;
  let { width, height } = known as Size;
  if (width > height !== shown.width > shown.height && width !== height) [width, height] = [height, width];
  const a = shown.width / shown.height;
  return Math.abs(width / height - a) / a <= 0.01 ? { width, height } : shown;
}

// "Straightened -2.5°": the photo is turned against the tilt found.
export function straightenedMessage(tilt: number): string {
  return `Straightened ${tilt > 0 ? "-" : "+"}${Math.abs(tilt).toFixed(1)}°`;
}
