// Publishes a look on the document element and keeps the current choice.
import { callCommand } from "../host/callCommand";
import {
  CONSTANT_TOKENS,
  isHex6,
  readCustomTheme,
  readThemeMode,
  resolveTheme,
  type CustomTheme,
  type DerivedTheme,
  type ThemeMode,
} from "./theme";

const subscribers = new Set<() => void>();
let current: { mode: ThemeMode; custom: CustomTheme | null; derived: DerivedTheme } | null = null;

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

// "system" follows the dark preference as it is now.
export function concreteMode(mode: ThemeMode, dark = systemPrefersDark()): ThemeMode {
  return mode === "system" ? (dark ? "dark" : "white") : mode;
}

export function publishTheme(derived: DerivedTheme, el: HTMLElement = document.documentElement): void {
  const put = (name: string, value: string) => {
    el.style.setProperty(`--tl-${name}`, value);
    if (isHex6(value)) {
      const n = [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16));
      el.style.setProperty(`--tl-${name}-rgb`, n.join(" "));
    }
  };
  for (const [k, v] of Object.entries(CONSTANT_TOKENS)) put(k, v);
  for (const [k, v] of Object.entries(derived.tokens)) put(k, v);
  el.style.colorScheme = derived.colorScheme;
  el.setAttribute("data-theme", derived.definition.id);
  el.setAttribute("data-photo-stage", derived.definition.stage ? "on" : "off");
  el.setAttribute("data-rail", derived.tokens.rail === derived.tokens.pane ? "pane" : "own");
}

export function applyTheme(mode: ThemeMode, custom: CustomTheme | null): DerivedTheme {
  const derived = resolveTheme(concreteMode(mode), custom);
  publishTheme(derived);
  current = { mode, custom, derived };
  for (const s of [...subscribers]) s();
  return derived;
}

export function currentTheme() {
  return current;
}

export function subscribeTheme(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export async function readStoredTheme(): Promise<{ mode: ThemeMode; custom: CustomTheme | null }> {
  const [mode, custom] = await Promise.all([
    callCommand("settings_get", { key: "theme" }),
    callCommand("settings_get", { key: "theme_custom" }),
  ]);
  return { mode: readThemeMode(mode), custom: readCustomTheme(custom) };
}

// Before the first render: the system look at once, then the stored one.
export async function applyStartupTheme(): Promise<void> {
  applyTheme("system", null);
  try {
    const stored = await readStoredTheme();
    applyTheme(stored.mode, stored.custom);
  } catch {
    // a stored theme that cannot be read: the system look stays
  }
}
