// The matching selections of the folders, copied once per start from the
// setting into local storage and written back whole: a local entry wins, and
// a setting that is not an object of folders is neither copied nor replaced.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const PREFIX = "tvl-local.browse.process.folder.";
const sel = (orgId: number, cascade = false) => ({ orgId, categoryId: null, subcategoryIds: [orgId * 10], cascade, teamSlots: [null, null, null, null], codeSetIds: null, confidence: "high" });

async function seed(setting: string | null) {
  vi.resetModules();
  const { backEnd } = await import("./scriptedBackEnd");
  const sent = backEnd({ settings_get: () => setting, settings_set: () => null });
  const { mergeStoredSelections } = await import("../src/screens/process/scope");
  await mergeStoredSelections();
  // A second call in the same start does nothing more.
  await mergeStoredSelections();
  return sent;
}
const local = () => Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith(PREFIX)).map((k) => [k.slice(PREFIX.length), JSON.parse(localStorage.getItem(k)!)]));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(PREFIX + "/s/b", JSON.stringify(sel(9, true)));
});
afterEach(() => localStorage.clear());

describe("folder selections at start-up", () => {
  it("fills the folders without a local entry, keeps the local ones, and writes the whole set back", async () => {
    const sent = await seed(JSON.stringify({ "/s/a": sel(1), "/s/b": sel(2), "/s/c": 5, "": sel(3) }));
    expect(local()).toEqual({ "/s/a": sel(1), "/s/b": sel(9, true) });
    const writes = sent.filter((s) => s.cmd === "settings_set");
    expect(writes).toHaveLength(1);
    expect(writes[0].args.key).toBe("vorlink_folder_selections");
    expect(JSON.parse(writes[0].args.value as string)).toEqual({ "/s/a": sel(1), "/s/b": sel(9, true) });
    expect(sent.filter((s) => s.cmd === "settings_get")).toHaveLength(1);
  });

  it.each([
    ["missing", null, true],
    ["not JSON", "{oops", false],
    ["a list", "[1,2]", false],
    ["a text", '"x"', false],
  ])("a setting that is %s copies nothing", async (_l, setting, writesBack) => {
    const sent = await seed(setting);
    expect(local()).toEqual({ "/s/b": sel(9, true) });
    // Only a missing setting is filled from the local set; an unreadable one is kept for the user.
    expect(sent.some((s) => s.cmd === "settings_set")).toBe(writesBack);
  });
});
