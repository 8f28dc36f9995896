// Every control of the menu and every event the interface raises must reach
// something: a route the router knows, or a listener somewhere in the
// interface. The listeners are found in the source, as the screens that own
// them are not all mounted at once.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dispatchMenuId, MENU_ACTIONS, MENU_PATTERNS } from "../src/frame/menuDispatch";

const UI_SRC = join(__dirname, "../src");
const MENU_MODEL = join(__dirname, "../../src/menu/menu_model.cpp");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) return sourceFiles(p);
    return /\.tsx?$/.test(n) ? [p] : [];
  });
}

const sources = sourceFiles(UI_SRC).map((p) => ({ path: p.slice(UI_SRC.length + 1), text: readFileSync(p, "utf8") }));

// Event names given through a constant ("export const SEND_TO_FTP = …").
const constants = new Map<string, string>();
for (const s of sources) for (const m of s.text.matchAll(/const\s+([A-Z][A-Z0-9_]*)\s*=\s*"(tvl:[a-z-]+)"/g)) constants.set(m[1], m[2]);
const nameOf = (arg: string) => (arg.startsWith('"') ? arg.slice(1, -1) : constants.get(arg));

function namesCalledWith(pattern: RegExp): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const s of sources)
    for (const m of s.text.matchAll(pattern)) {
      const name = nameOf(m[1]);
      if (name) out.set(name, [...(out.get(name) ?? []), s.path]);
    }
  return out;
}

const ARG = `("tvl:[a-z-]+"|[A-Z][A-Z0-9_]*)`;
const listened = namesCalledWith(new RegExp(`(?:onBus|addEventListener)\\(\\s*${ARG}`, "g"));
const raised = namesCalledWith(new RegExp(`\\b(?:raise|raiseWhenHeard)\\(\\s*${ARG}`, "g"));

// The routes of the application root, with their parameters.
const app = readFileSync(join(UI_SRC, "App.tsx"), "utf8");
const routes = [...app.matchAll(/\["(\/[^"]*)",\s*"[a-z-]+",/g), ...app.matchAll(/path="(\/[^"]*)"/g)].map((m) => m[1]);
const routeKnown = (to: string) => routes.some((r) => new RegExp(`^${r.replace(/:[a-z]+/g, "[^/]+")}$`).test(to.split("#")[0]));

// The ids of the native menu, as the menu model builds them (the numbered
// ones in loops from 0 to 5).
function menuIds(): string[] {
  const text = readFileSync(MENU_MODEL, "utf8");
  const ids = new Set<string>();
  for (const m of text.matchAll(/\{"([a-z]+_[a-z0-9_]+)",\s*"/g)) ids.add(m[1]);
  for (const m of text.matchAll(/fmt::format\("([a-z_]+)\{\}", n\)/g)) for (let n = 0; n <= 5; n++) ids.add(`${m[1]}${n}`);
  // Submenus are opened, not clicked; these two the back end handles itself.
  for (const m of text.matchAll(/submenu\("[^"]+",\s*"([a-z_]+)"/g)) ids.delete(m[1]);
  ids.delete("app_quit");
  ids.delete("window_minimize");
  return [...ids].sort();
}

describe("menu actions and bus events", () => {
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it("reads the menu model and the interface's listeners", () => {
    // Guards the readers above: a changed source layout must not make every check pass.
    expect(menuIds()).toContain("image_reveal_in_finder");
    expect(menuIds()).toContain("image_rate_5");
    expect(listened.get("tvl:open-folder")).toBeDefined();
    expect(raised.get("tvl:ingest-chunk")).toBeDefined();
    expect(routeKnown("/jobs/7/workspace")).toBe(true);
  });

  it("gives every item of the menu an action that reaches a route or a listener", () => {
    vi.useFakeTimers();
    const dead: string[] = [];
    for (const id of menuIds()) {
      const seen: string[] = [];
      const spy = vi.spyOn(window, "dispatchEvent").mockImplementation((e: Event) => (seen.push(e.type), true));
      const went: string[] = [];
      const handled = dispatchMenuId(id, (to) => went.push(to), true);
      vi.runAllTimers();
      spy.mockRestore();
      if (!handled) dead.push(`${id}: not handled`);
      for (const to of went) if (!routeKnown(to)) dead.push(`${id}: no route ${to}`);
      for (const e of seen) if (!listened.has(e)) dead.push(`${id}: nobody listens to ${e}`);
      if (handled && went.length === 0 && seen.length === 0 && !("skip" in (MENU_ACTIONS[id] ?? {}))) dead.push(`${id}: does nothing`);
    }
    expect(dead).toEqual([]);
  });

  it("names in the action table only events that someone listens to", () => {
    // Also the events held until Browse listens, which the walk above does not see raised.
    const events = [...Object.entries(MENU_ACTIONS).flatMap(([id, a]) => ("event" in a ? [[id, a.event]] : [])), ...MENU_PATTERNS.map((p) => [String(p.pattern), p.event])];
    expect(events.filter(([, e]) => !listened.has(e)).map(([id, e]) => `${id}: ${e}`)).toEqual([]);
  });

  it("has a listener for every event the interface raises", () => {
    const unheard = [...raised].filter(([name]) => !listened.has(name)).map(([name, where]) => `${name} (raised in ${where.join(", ")})`);
    expect(unheard).toEqual([]);
  });
});
