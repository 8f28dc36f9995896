// The program's events are declared once, in the families' commands.json.
// The page listens only to declared names (a type error otherwise); here the
// other direction: every declared event is sent by the program and heard by
// the page, unless it is listed below with the reason nobody on the page
// hears it. The listeners are found in the source, as the screens that own
// them are not all mounted at once.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const UI_SRC = join(__dirname, "../src");
const PROGRAM_SRC = join(__dirname, "../../src");

// Declared, sent, and on purpose not heard by the page.
const NOT_FOR_THE_PAGE: Record<string, string> = {
  "embeddings-healed": "the start-up heal reports to other windows; the page does not listen for it",
  "reindex-ocr-progress": "the jersey re-read answers with totals; its progress has no listener on the page",
  "metadata-apply-background": "BackgroundApplyToasts, which should show it, is not built yet",
};

function files(dir: string, pattern: RegExp): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) return n === "node_modules" ? [] : files(p, pattern);
    return pattern.test(n) ? [p] : [];
  });
}

const declared = new Map<string, string>();
for (const path of files(PROGRAM_SRC, /^commands\.json$/)) {
  const events = (JSON.parse(readFileSync(path, "utf8")) as { events?: Record<string, string> }).events ?? {};
  for (const name of Object.keys(events)) declared.set(name, path.slice(PROGRAM_SRC.length + 1));
}

const pageSources = files(UI_SRC, /\.tsx?$/)
  .filter((p) => !p.endsWith("contract.ts"))
  .map((p) => ({ path: p.slice(UI_SRC.length + 1), text: readFileSync(p, "utf8") }));

// Names given through a constant ("export const REQUEST_EVENT = …").
const constants = new Map<string, string>();
for (const s of pageSources) for (const m of s.text.matchAll(/const\s+([A-Z][A-Z0-9_]*)\s*=\s*"([a-z][a-z0-9-]*)"/g)) constants.set(m[1], m[2]);

// Every way the page subscribes: the bridge's listen, the listen handed in
// as a dependency, and the bridge's own check of the message it receives.
const LISTEN = /\b(?:listen|listenFn|onEvent|onProgress)\(\s*("[a-z][a-z0-9-]*"|[A-Z][A-Z0-9_]*)|(?<!typeof )msg\.event === ("[a-z][a-z0-9-]*")/g;
const listened = new Map<string, string[]>();
for (const s of pageSources)
  for (const m of s.text.matchAll(LISTEN)) {
    const arg = m[1] ?? m[2];
    const name = arg.startsWith('"') ? arg.slice(1, -1) : constants.get(arg);
    if (name) listened.set(name, [...(listened.get(name) ?? []), s.path]);
  }

// The emitters name an event only through its generated constant.
const constantOf = (name: string) => "k" + name.split("-").map((w) => w[0].toUpperCase() + w.slice(1)).join("");
const programText = files(PROGRAM_SRC, /\.(cpp|h)$/)
  .map((p) => readFileSync(p, "utf8"))
  .join("\n");

describe("the program's events", () => {
  it("finds the declarations and the page's listeners", () => {
    expect(declared.get("ftp-send-progress")).toBe("features/delivery/commands.json");
    expect(declared.get("drag-drop")).toBe("host/commands.json");
    expect(listened.get("memo-transcribed")).toBeDefined();
    expect(listened.get("index-headshots-progress")).toBeDefined();
    expect(listened.get("bridge-superseded")).toEqual(["host/bridge.ts"]);
  });

  it("are heard only under declared names", () => {
    expect([...listened].filter(([name]) => !declared.has(name)).map(([name, where]) => `${name} (${where.join(", ")})`)).toEqual([]);
  });

  it("each have a listener on the page, or a reason why not", () => {
    const unheard = [...declared].filter(([name]) => !listened.has(name) && !(name in NOT_FOR_THE_PAGE));
    expect(unheard.map(([name, where]) => `${name} (declared in ${where})`)).toEqual([]);
  });

  it("keep the list of unheard events true", () => {
    for (const name of Object.keys(NOT_FOR_THE_PAGE)) {
      expect(declared.has(name), name).toBe(true);
      expect(listened.has(name), name).toBe(false);
    }
  });

  it("are each sent by the program", () => {
    const unsent = [...declared.keys()].filter((name) => !new RegExp(`\\bevents::${constantOf(name)}\\b`).test(programText));
    expect(unsent).toEqual([]);
  });
});
