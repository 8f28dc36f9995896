// Texts that hold a JSON document (a roster's team list and the like), kept
// as text where they are stored: written from their value, and read back to
// it, so that the page never builds or trusts such a text by hand.
import type { JsonText } from "./contract";

export type { JsonText };

export function jsonText<T>(value: T): JsonText<T> {
  return JSON.stringify(value) as JsonText<T>;
}

// The value the text holds, or null when it does not parse or `is` refuses it
// (a text stored by an older version, or sent by another party).
export function fromJsonText<T>(text: string | null | undefined, is: (v: unknown) => v is T): T | null {
  if (text == null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return is(v) ? v : null;
  } catch {
    // text that does not parse reads as the fallback
    return null;
  }
}

export const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

// The slot codes a roster or template has when it names none: home, away and two empty slots.
export const DEFAULT_SLOT_CODES = ["h", "a", "", ""];

// A text from another party that must hold a T: itself when it does, else the
// text of `fallback`.
export function checkedJsonText<T>(text: unknown, is: (v: unknown) => v is T, fallback: T): JsonText<T> {
  const v = typeof text === "string" ? fromJsonText(text, is) : null;
  return v === null ? jsonText(fallback) : (text as JsonText<T>);
}
