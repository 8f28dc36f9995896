// The help guides' written pages: each guide has steps and a screenshot the
// interface ships, the menu and Settings paths it names exist, its wording
// fits this Linux build, and the search finds it by its text.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { GUIDES } from "../src/help/catalogue";
import { GUIDE_PAGES, guideImage, pageText } from "../src/help/guides";
import { searchGuides } from "../src/help/search";
import { SETTINGS_TABS } from "../src/screens/Settings";

const publicFile = (path: string) => fileURLToPath(new URL(`../public${path}`, import.meta.url));
const allText = (tab: string) => {
  const p = GUIDE_PAGES[tab];
  return [p.intro, ...p.steps, ...(p.notes ?? [])];
};

describe("guide pages", () => {
  it("every guide, and only those, has an intro and written steps", () => {
    expect(Object.keys(GUIDE_PAGES).sort()).toEqual(GUIDES.map((g) => g.tab).sort());
    for (const g of GUIDES) {
      const p = GUIDE_PAGES[g.tab];
      expect(p.intro.length, g.tab).toBeGreaterThan(40);
      expect(p.steps.length, g.tab).toBeGreaterThanOrEqual(3);
      for (const s of p.steps) expect(s.trim().length, g.tab).toBeGreaterThan(20);
      // Steps name what the user clicks: at least one label per guide.
      expect(p.steps.join(" "), g.tab).toMatch(/\*\*[^*]+\*\*/);
      expect(p.shot.length, g.tab).toBeGreaterThan(10);
    }
  });

  it("every guide's screenshot is a PNG 1000 pixels wide and under 150 KB", () => {
    for (const g of GUIDES) {
      const bytes = readFileSync(publicFile(guideImage(g.tab)));
      expect(bytes.subarray(0, 8).toString("hex"), g.tab).toBe("89504e470d0a1a0a");
      expect(bytes.readUInt32BE(16), g.tab).toBe(1000);
      expect(bytes.length, g.tab).toBeLessThan(150_000);
    }
  });

  it("bold texts are balanced, so no label runs into the next words", () => {
    for (const g of GUIDES) for (const t of allText(g.tab)) expect(t.split("**").length % 2, `${g.tab}: ${t}`).toBe(1);
  });

  it("every menu path names items of the program's menu, and every Settings path a tab", () => {
    const model = readFileSync(fileURLToPath(new URL("../../src/menu/menu_model.cpp", import.meta.url)), "utf8");
    const captions = new Set([...model.matchAll(/\{"[a-z0-9_]+", "([^"]+)"/g), ...model.matchAll(/submenu\("([^"]+)"/g)].map((m) => m[1]));
    const menus = new Set(["File", "Edit", "View", "Image", "Window", "Help"]);
    const tabs = new Set(SETTINGS_TABS.map((t) => t.label));
    let checked = 0;
    for (const g of GUIDES) {
      for (const t of allText(g.tab)) {
        for (const [, bold] of t.matchAll(/\*\*([^*]+)\*\*/g)) {
          const [top, ...rest] = bold.split(" › ");
          if (rest.length === 0) continue;
          if (menus.has(top)) {
            for (const item of rest) expect(captions.has(item), `${g.tab}: ${bold}`).toBe(true);
            checked++;
          } else if (top === "Settings") {
            expect(tabs.has(rest[0]), `${g.tab}: ${bold}`).toBe(true);
            checked++;
          }
        }
      }
    }
    // The table above must have found the paths: a changed arrow would skip them all.
    expect(checked).toBeGreaterThan(20);
  });

  it.each([
    ["a Mac or Windows file manager", /\bFinder\b|\bExplorer\b/],
    ["Mac or Windows key names", /\bCmd\b|⌘|\bOption key\b|\bWin key\b/],
    ["a Mac or Windows password store", /Keychain|Credential Manager/],
    ["Windows programs and settings", /\bWindows\b|\.exe\b|Control Panel/],
  ])("no guide speaks of %s", (_what, pattern) => {
    for (const g of GUIDES) expect(pageText(GUIDE_PAGES[g.tab]), g.tab).not.toMatch(pattern);
  });
});

describe("guide search over the written pages", () => {
  it.each([
    ["Auto-straighten", "cropping"],
    ["secret service", "ftp"],
    ["whisper_base_en_encoder.onnx", "voice-memos"],
    ["tvl_face_det_v1.onnx", "people"],
    ["reclaim now", "disk-space"],
    ["48151", "field"],
    ["team sharing key", "teams"],
    ["Tarnsvale-Backup", "backup"],
  ])("“%s” finds the %s guide by its text", (query, tab) => {
    const r = searchGuides(query);
    expect(r.exact).toBe(true);
    expect(r.results.map((g) => g.tab)).toContain(tab);
  });

  it("a guide whose label matches still comes before those that only mention the word", () => {
    const r = searchGuides("crop");
    expect(r.results[0].tab).toBe("cropping");
    expect(r.results.length).toBeGreaterThan(1);
  });
});
