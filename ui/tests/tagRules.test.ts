import { describe, expect, it } from "vitest";
import { ledgerTag } from "./ledgerTag";
import { applyTags, matchesQuery, photosToStamp, receives, staleRosterTags, suggestions, tagApplyToast, wrapIndex, type PhotoPlan, type QueueItem } from "../src/screens/metadata/tagRules";
import type { PhotoIptcTag } from "../src/host/contract";

const tag = (id: number, kind: string, code: string | null, created_at = "2026-12-01 10:00:00") => ledgerTag(id, kind, code, { created_at });
const NAMES: Record<string, string> = { p12: "Ann Alder", p7: "Ben Birch" };
const label = (t: PhotoIptcTag) => NAMES[t.roster_code ?? ""] ?? t.roster_code ?? "";
const ann: QueueItem = { kind: "roster", key: "roster:p12", code: "p12", name: "Ann Alder", number: "12", team: "Kestrels" };
const ben: QueueItem = { kind: "roster", key: "roster:p7", code: "p7", name: "Ben Birch", number: "07", team: "Owls" };
const hnd: QueueItem = { kind: "code", key: "code:hnd", code: "hnd", name: "hands off", row: ["hands off", "", "", "", ""] };
const photo = (tags: PhotoIptcTag[], more: Partial<PhotoPlan> = {}): PhotoPlan => ({ path: "/p/a.jpg", leftOut: false, leftOff: new Set(), marked: new Set(), tags, ...more });

describe("what a photo receives", () => {
  it.each([
    { label: "a person already tagged by name is not added twice", p: photo([tag(1, "csv_roster", "p12")]), want: ["roster:p7", "code:hnd"] },
    { label: "a code already tagged is not added twice", p: photo([tag(1, "common_code", "hnd")]), want: ["roster:p12", "roster:p7"] },
    { label: "a tag marked for removal is added again", p: photo([tag(1, "csv_roster", "p12")], { marked: new Set([1]) }), want: ["roster:p12", "roster:p7", "code:hnd"] },
    { label: "a photo left out receives nothing", p: photo([], { leftOut: true }), want: [] },
    { label: "an item left off this photo", p: photo([], { leftOff: new Set(["roster:p7"]) }), want: ["roster:p12", "code:hnd"] },
  ])("$label", ({ p, want }) => {
    expect(receives(p, [ann, ben, hnd], label).map((i) => i.key)).toEqual(want);
  });

  it.each([
    { label: "07 finds the player numbered 7", item: { ...ben, number: "7" }, q: "07", want: true },
    { label: "7 finds the player numbered 07", item: ben, q: "7", want: true },
    { label: "digits do not match a longer number", item: ann, q: "1", want: false },
    { label: "a name part", item: ann, q: " ALDER ", want: true },
    { label: "a team", item: ann, q: "kestr", want: true },
    { label: "a code by its phrase", item: hnd, q: "hands", want: true },
  ])("search: $label", ({ item, q, want }) => {
    expect(matchesQuery(item, q)).toBe(want);
  });
});

describe("the search suggestions", () => {
  const people: QueueItem[] = Array.from({ length: 10 }, (_, i) => ({ kind: "roster", key: `roster:a${i}`, code: `a${i}`, name: `Alma ${i}`, number: String(i + 1), team: "" }));
  it.each([
    { label: "an empty query suggests nothing", q: " ", want: 0, last: "" },
    { label: "the first 8 people, then the codes", q: "a", want: 9, last: "code:hnd" },
    { label: "a number finds one person", q: "03", want: 1, last: "roster:a2" },
  ])("$label", ({ q, want, last }) => {
    const out = suggestions(people, [hnd], q);
    expect(out.length).toBe(want);
    expect(out.at(-1)?.key ?? "").toBe(last);
  });
  it("the highlight wraps both ways", () => {
    expect([wrapIndex(-1, 3), wrapIndex(3, 3), wrapIndex(1, 3), wrapIndex(5, 0)]).toEqual([2, 0, 1, 0]);
  });
});

describe("the Tag people apply", () => {
  it("counts failed removals and never reports success over them", async () => {
    const p = photo([tag(1, "csv_roster", "p12"), tag(2, "csv_roster", "p7")], { marked: new Set([1, 2]) });
    const outcome = await applyTags([p], [], label, {
      removeTag: async (id) => {
        if (id === 2) throw new Error("database is locked");
      },
      addTag: async () => {},
      stamp: async (paths) => ({ photosWritten: paths.length, photosSkipped: 0 }),
    });
    expect(outcome).toMatchObject({ removed: 1, removeFailed: 1, stamped: 1, written: 1 });
    expect(tagApplyToast(outcome)).toEqual({ message: "Tagged 0 photos · 1 written — 1 tag removal failed, those tags are still on the photos", type: "error" });
  });

  it("adds each received item, stamps those photos and the ones with removals", async () => {
    const added: string[] = [];
    let stamped: string[] = [];
    const a = photo([], { path: "/p/a.jpg" });
    const b = photo([tag(3, "csv_roster", "p12")], { path: "/p/b.jpg", leftOut: true, marked: new Set([3]) });
    const outcome = await applyTags([a, b], [ann], label, {
      removeTag: async () => {},
      addTag: async (path, item) => void added.push(`${path} ${item.key}`),
      stamp: async (paths, labels) => {
        stamped = [...paths, ...labels];
        return { photosWritten: 2, photosSkipped: 0 };
      },
    });
    expect(added).toEqual(["/p/a.jpg roster:p12"]);
    expect(stamped).toEqual(["/p/a.jpg", "/p/b.jpg", "Ann Alder"]);
    expect(tagApplyToast(outcome)).toEqual({ message: "Tagged 1 photo · 2 written", type: "success" });
  });
});

describe("the photos to stamp", () => {
  const a = (more: Partial<PhotoPlan> = {}) => photo([tag(1, "csv_roster", "p12")], { path: "/p/a.jpg", ...more });
  const b = (more: Partial<PhotoPlan> = {}) => photo([{ ...tag(2, "csv_roster", "p7"), file_path: "/p/b.jpg" }], { path: "/p/b.jpg", ...more });
  it.each([
    { label: "those receiving an item come first, then those with a removal", photos: [a({ marked: new Set([1]), leftOut: true }), b()], queue: [hnd], want: ["/p/b.jpg", "/p/a.jpg"] },
    { label: "a mark on another photo's tag does not stamp this one", photos: [a({ marked: new Set([2]) }), b({ marked: new Set([2]) })], queue: [], want: ["/p/b.jpg"] },
    { label: "a photo that already holds every queued item and has no mark is left alone", photos: [a(), b()], queue: [ann], want: ["/p/b.jpg"] },
  ])("$label", ({ photos, queue, want }) => {
    expect(photosToStamp(photos, queue, label)).toEqual(want);
  });

  it("the apply stamps only the photo whose own tag was marked", async () => {
    let stamped: string[] = [];
    await applyTags([a({ marked: new Set([2]) }), b({ marked: new Set([2]) })], [], label, {
      removeTag: async () => {},
      addTag: async () => {},
      stamp: async (paths) => {
        stamped = paths;
        return { photosWritten: paths.length, photosSkipped: 0 };
      },
    });
    expect(stamped).toEqual(["/p/b.jpg"]);
  });
});

describe("stale roster tags of the caption panel", () => {
  const lastWrite = Date.UTC(2026, 11, 10, 12, 0, 0);
  const columnB = (code: string) => NAMES[code] ?? null;
  it.each([
    { label: "a tag older than the last write whose name left the fields", t: tag(1, "csv_roster", "p12", "2026-12-01 10:00:00"), stored: ["Ben Birch"], at: lastWrite, stale: true },
    { label: "a tag added after the last write is kept", t: tag(1, "csv_roster", "p12", "2026-12-11 09:00:00"), stored: [], at: lastWrite, stale: false },
    { label: "an unknown write time deletes nothing", t: tag(1, "csv_roster", "p12"), stored: [], at: null, stale: false },
    { label: "a name still in a field, in any case", t: tag(1, "csv_roster", "p12"), stored: ["Team, ANN ALDER"], at: lastWrite, stale: false },
    { label: "a code without a name", t: tag(1, "csv_roster", "zz"), stored: [], at: lastWrite, stale: false },
    { label: "other kinds of tag", t: tag(1, "common_code", "p12"), stored: [], at: lastWrite, stale: false },
  ])("$label", ({ t, stored, at, stale }) => {
    expect(staleRosterTags([t], columnB, stored, at).length > 0).toBe(stale);
  });
});
