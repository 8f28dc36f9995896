// Keyboard rules and small decisions of the grid, the cull view and the
// photo window.
import type { ColorLabel } from "./filters";
import { COLOR_LABELS } from "./filters";
import { ratingKey } from "../../frame/menuDispatch";

export type KeyInput = {
  key: string;
  // The physical key ("Digit3"): with Shift or Alt held the key text of a
  // digit depends on the keyboard layout.
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
};

// Digit 0 clears the label, 1 to 8 name the labels in menu order.
export function colorOfDigit(d: number): ColorLabel | null {
  return d === 0 ? null : COLOR_LABELS[d - 1];
}

function digit(e: KeyInput): number | null {
  if (/^[0-9]$/.test(e.key)) return Number(e.key);
  const m = /^(?:Digit|Numpad)([0-9])$/.exec(e.code ?? "");
  return m ? Number(m[1]) : null;
}

// Next or previous with or without wrapping; the index never leaves the list.
export function stepIndex(index: number, count: number, by: 1 | -1, loop: boolean): number {
  if (count <= 0) return 0;
  const next = index + by;
  if (loop) return ((next % count) + count) % count;
  return Math.min(count - 1, Math.max(0, next));
}

// Whether a rating or a label given on `index` moves on by itself.
export function canAdvance(index: number, count: number, loop: boolean): boolean {
  return count > 1 && (loop || index < count - 1);
}

// Clicking the star equal to the current rating clears it.
export const starClick = (current: number, star: number) => (star === current ? 0 : star);
export const dotClick = (current: string | null, label: ColorLabel): ColorLabel | null => (current === label ? null : label);

export type ViewerAction =
  | { kind: "close" }
  | { kind: "trash"; confirm: boolean }
  | { kind: "step"; by: 1 | -1 }
  | { kind: "neighbour"; by: 1 | -1 }
  | { kind: "zoom"; to: "in" | "out" | "fit" | "cycle" }
  | { kind: "rotate"; dir: "left" | "right" }
  | { kind: "protect" }
  | { kind: "afPoints" }
  | { kind: "focus"; status: "hidden" | "kept" }
  | { kind: "color"; label: ColorLabel | null }
  | { kind: "rate"; rating: number }
  | { kind: "open"; view: "tag" | "crop" | "edit" | "external" }
  | { kind: "toCull" }
  | { kind: "undo" }
  | { kind: "applyEdits" }
  | { kind: "flipCrop" };

const mod = (e: KeyInput) => !!(e.ctrlKey || e.metaKey);
const lower = (e: KeyInput) => (e.key.length === 1 ? e.key.toLowerCase() : e.key);


function steps(e: KeyInput): ViewerAction | null {
  const k = lower(e);
  if (mod(e) && (k === "b" || k === "arrowleft")) return { kind: "step", by: -1 };
  if (mod(e) && (k === "n" || k === "arrowright")) return { kind: "step", by: 1 };
  if (e.altKey && (k === "ArrowLeft" || k === "ArrowRight")) return { kind: "neighbour", by: k === "ArrowLeft" ? -1 : 1 };
  if (k === "ArrowLeft" || (k === "Tab" && e.shiftKey)) return { kind: "step", by: -1 };
  if (k === "ArrowRight" || k === "Tab") return { kind: "step", by: 1 };
  return null;
}

export type CullContext = { raw: boolean };

// The cull view's key map.
export function cullKey(e: KeyInput, ctx: CullContext): ViewerAction | null {
  const k = lower(e);
  // Space opened the view from the grid and closes it again.
  if (k === "Escape" || (k === " " && !mod(e))) return { kind: "close" };
  if ((k === "Backspace" || k === "Delete") && !e.altKey && !e.shiftKey) return { kind: "trash", confirm: !mod(e) };
  if (mod(e) && k === "e") return { kind: "open", view: "external" };
  const rating = ratingKey(e);
  if (rating !== null) return { kind: "rate", rating };
  const step = steps(e);
  if (step) return step;
  if (mod(e)) return null;
  if (k === "+" || k === "=") return { kind: "zoom", to: "in" };
  if (k === "-" || k === "_") return { kind: "zoom", to: "out" };
  if (k === "r") return { kind: "zoom", to: "fit" };
  if (k === "[") return { kind: "rotate", dir: "left" };
  if (k === "]") return { kind: "rotate", dir: "right" };
  if (k === "t") return { kind: "protect" };
  if (k === "a") return { kind: "afPoints" };
  if (k === "h") return { kind: "focus", status: "hidden" };
  if (k === "k") return { kind: "focus", status: "kept" };
  const d = digit(e);
  if (d !== null && d <= 8 && !e.shiftKey && !e.altKey) return { kind: "color", label: colorOfDigit(d) };
  if (k === "i") return { kind: "open", view: "tag" };
  if (k === "c") return { kind: "open", view: ctx.raw ? "tag" : "crop" };
  if (k === "e") return { kind: "open", view: ctx.raw ? "external" : "edit" };
  return null;
}

export type WindowContext = {
  view: "tag" | "crop" | "edit";
  // RAW, view, PSD or PSB files, videos and audio have no crop or edit tool.
  noEditTools: boolean;
};

// The photo window's key map.
export function windowKey(e: KeyInput, ctx: WindowContext): ViewerAction | null {
  const k = lower(e);
  const editing = ctx.view !== "tag";
  if (k === "Escape") return { kind: "close" };
  if (mod(e) && e.shiftKey && k === "f") return { kind: "toCull" };
  if (mod(e) && (k === "Backspace" || k === "Delete")) return { kind: "trash", confirm: false };
  if (mod(e) && k === "e") return { kind: "open", view: "external" };
  if (mod(e) && k === "z") return editing ? { kind: "undo" } : null;
  const rating = ratingKey(e);
  if (rating !== null) return { kind: "rate", rating };
  const step = steps(e);
  if (step) return step;
  if (mod(e)) return null;
  if (k === "[") return { kind: "rotate", dir: "left" };
  if (k === "]") return { kind: "rotate", dir: "right" };
  if (k === "Enter") return editing ? { kind: "applyEdits" } : null;
  if (k === "Backspace" || k === "Delete") return { kind: "trash", confirm: true };
  if (k === "i") return { kind: "open", view: "tag" };
  if (k === "c") return ctx.noEditTools ? null : { kind: "open", view: "crop" };
  if (k === "e") return { kind: "open", view: ctx.noEditTools ? "external" : "edit" };
  if (k === "a") return { kind: "afPoints" };
  if (k === "+" || k === "=") return { kind: "zoom", to: "in" };
  if (k === "-" || k === "_") return { kind: "zoom", to: "out" };
  if (k === "z") return { kind: "zoom", to: "cycle" };
  if (k === "x") return editing ? { kind: "flipCrop" } : null;
  if (k === "t") return { kind: "protect" };
  const d = digit(e);
  if (d !== null && d <= 8 && !e.altKey && !e.shiftKey) return { kind: "color", label: colorOfDigit(d) };
  return null;
}

export type GridAction =
  | { kind: "cull"; toggle: boolean }
  | { kind: "window"; view: "tag" | "crop" | "edit" }
  | { kind: "external"; selection: boolean }
  | { kind: "color"; label: ColorLabel | null }
  | { kind: "colorFilter"; digit: number }
  | { kind: "ratingFilter"; rating: number }
  | { kind: "rotate"; dir: "left" | "right" }
  | { kind: "protect" }
  | { kind: "tagPeople" }
  | { kind: "rename" }
  | { kind: "send"; to: "ftp" | "zip" | "cloud" }
  | { kind: "trash"; confirm: boolean }
  | { kind: "searchTab" }
  | { kind: "findBar" }
  | { kind: "findReplace" }
  | { kind: "copy" }
  | { kind: "move" }
  | { kind: "selectAll"; clear: boolean }
  | { kind: "clearSelection" }
  | { kind: "arrow"; dir: "left" | "right" | "up" | "down"; extend: boolean };

export type GridContext = { cursorRaw: boolean; textSelected: boolean };

const ARROWS: Readonly<Record<string, "left" | "right" | "up" | "down">> = {
  ArrowLeft: "left",
  ArrowRight: "right",
  ArrowUp: "up",
  ArrowDown: "down",
};

// The browse grid's key map (the caller drops keys typed into text fields).
export function gridKey(e: KeyInput, ctx: GridContext): GridAction | null {
  const k = lower(e);
  const m = mod(e);
  const d = digit(e);
  if (e.altKey && e.shiftKey && !m && d !== null && d <= 5) return { kind: "ratingFilter", rating: d };
  if (e.altKey && !e.shiftKey && !m && d !== null && d <= 8) return { kind: "colorFilter", digit: d };
  if (m) {
    if (k === "e") return { kind: "external", selection: true };
    if (k === "t") return { kind: "tagPeople" };
    if (e.shiftKey && k === "r") return { kind: "rename" };
    if (e.altKey && k === "r") return { kind: "findReplace" };
    if (k === "u") return { kind: "send", to: e.shiftKey ? "zip" : e.altKey ? "cloud" : "ftp" };
    if (k === "Backspace" || k === "Delete") return { kind: "trash", confirm: false };
    if (k === "f") return e.altKey ? { kind: "findBar" } : { kind: "searchTab" };
    if (k === "a") return { kind: "selectAll", clear: !!e.shiftKey };
    if (k === "c" && !ctx.textSelected) return { kind: "copy" };
    // Ctrl+M alone: with Shift it is the menu's Toggle Vorlink Panel.
    if (e.ctrlKey && !e.shiftKey && !e.altKey && k === "m") return { kind: "move" };
    if (e.ctrlKey && e.altKey && !e.metaKey && (k === "[" || k === "]")) return { kind: "rotate", dir: k === "[" ? "left" : "right" };
    return null;
  }
  if (e.altKey) return null;
  if (ARROWS[k]) return { kind: "arrow", dir: ARROWS[k], extend: !!e.shiftKey };
  if (k === " ") return { kind: "cull", toggle: true };
  if (k === "f") return { kind: "cull", toggle: false };
  if (k === "Enter" || k === "i") return { kind: "window", view: "tag" };
  if (k === "c") return { kind: "window", view: "crop" };
  if (k === "e") return ctx.cursorRaw ? { kind: "external", selection: false } : { kind: "window", view: "edit" };
  if (k === "F2") return { kind: "rename" };
  if (d !== null && d <= 8 && !e.shiftKey) return { kind: "color", label: colorOfDigit(d) };
  if (k === "[") return { kind: "rotate", dir: "left" };
  if (k === "]") return { kind: "rotate", dir: "right" };
  if (k === "t") return { kind: "protect" };
  if (k === "Backspace" || k === "Delete") return { kind: "trash", confirm: true };
  if (k === "Escape") return { kind: "clearSelection" };
  return null;
}
