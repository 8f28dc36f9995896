import { describe, expect, it } from "vitest";
import { GUIDES } from "../src/help/catalogue";
import { GUIDE_PAGES } from "../src/help/guides";

describe("help guides", () => {
  // The shortcuts guide is its table; every other guide is steps to follow.
  it.each(GUIDES.filter((g) => g.tab !== "shortcuts").map((g) => [g.tab]))("%s has the steps of its task", (tab) => {
    const page = GUIDE_PAGES[tab];
    expect(page, tab).toBeDefined();
    expect(page.steps.length).toBeGreaterThanOrEqual(2);
    for (const step of page.steps) expect(step.trim().length).toBeGreaterThan(20);
  });

  it("names no guide the catalogue lacks", () => {
    const tabs = new Set(GUIDES.map((g) => g.tab));
    expect(Object.keys(GUIDE_PAGES).filter((t) => !tabs.has(t))).toEqual([]);
  });
});
