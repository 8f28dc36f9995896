// The card-ingest plan: capture order, target names per capture, the skip
// decision, the disk check, chunking and pairing of landed files.
import { describe, expect, it } from "vitest";
import {
  DEFAULT_PROFILE,
  chunkItems,
  diskWarning,
  existingOf,
  groupsNote,
  ledgerSummary,
  nothingNewText,
  orderCaptures,
  pairFinalPaths,
  planTargets,
  readProfiles,
  sameProfile,
  skippedItems,
  summaryText,
  unfinishedText,
  type IngestFile,
} from "../src/screens/files/ingestPlan";
import { capturesToCopy, ingestButtonText } from "../src/screens/files/ingestPlan";
import { watchStep } from "../src/screens/files/cardWatcher";
import { FirstLandings, bindFolders, exifTime, photoFields, readScope, scopeChoices, scopeKey, scopeSelection, seedFolderTemplates, stampBase, templatePlan } from "../src/screens/files/ingestBinding";
import { folderSelection, parseSelection } from "../src/screens/process/rules";

const at = (h: number, m = 0) => Date.UTC(2026, 4, 28, h, m, 0) / 1000;
const file = (name: string, capture: number | null, over: Partial<IngestFile> = {}): IngestFile => ({
  file_path: `/card/DCIM/100CAM/${name}`,
  file_name: name,
  extension: name.slice(name.lastIndexOf(".") + 1).toLowerCase(),
  capture_at: capture,
  capture_subsec_ms: null,
  modified_at: null,
  file_size: 1000,
  protected: false,
  ...over,
});

describe("order and names", () => {
  it("sorts captures by time, untimed last, ties in natural name order, keeping pairs together", () => {
    const files = [file("IMG_10.JPG", at(10)), file("NOTIME.JPG", null), file("IMG_9.JPG", at(10)), file("IMG_1.CR3", at(9)), file("IMG_1.JPG", at(9))];
    expect(orderCaptures(files).map((f) => f.file_name)).toEqual(["IMG_1.CR3", "IMG_1.JPG", "IMG_9.JPG", "IMG_10.JPG", "NOTIME.JPG"]);
  });

  it("numbers captures from the start, one stem per RAW+JPEG pair, under a sub-folder when asked", () => {
    const files = orderCaptures([file("IMG_1.CR3", at(9)), file("IMG_1.JPG", at(9)), file("IMG_2.JPG", at(10))]);
    const flat = planTargets(files, { profile: { ...DEFAULT_PROFILE, pattern: "{date}_{seq:3}" }, seqStart: 7 });
    expect(flat.map((p) => p.target)).toEqual(["2026-05-28_007.CR3", "2026-05-28_007.JPG", "2026-05-28_008.JPG"]);
    const sub = planTargets(files, {
      profile: { ...DEFAULT_PROFILE, renameEnabled: false, folderMode: "create", folderPattern: "Game {seq}" },
      seqStart: 1,
      folderSeq: new Map([["Game 1", 4]]),
    });
    expect(sub.map((p) => p.target)).toEqual(["Game 4/IMG_1.CR3", "Game 4/IMG_1.JPG", "Game 4/IMG_2.JPG"]);
  });

  it("gives {seq} with one digit no padding", () => {
    const plan = planTargets([file("A.JPG", at(9))], { profile: { ...DEFAULT_PROFILE, pattern: "{seq}" }, seqStart: 7 });
    expect(plan[0].target).toBe("7.JPG");
  });
});

describe("profiles", () => {
  it("keeps Default, overlays stored members on the defaults and ignores the start when comparing", () => {
    const all = readProfiles(JSON.stringify({ Games: { pattern: "{seq}", seqStart: 40 } }));
    expect(Object.keys(all).sort()).toEqual(["Default", "Games"]);
    expect(all.Games).toEqual({ ...DEFAULT_PROFILE, pattern: "{seq}", seqStart: 40 });
    expect(readProfiles("not json")).toEqual({ Default: DEFAULT_PROFILE });
    expect(sameProfile(all.Games, { ...all.Games, seqStart: 1 })).toBe(true);
    expect(sameProfile(all.Games, { ...all.Games, mode: "move" })).toBe(false);
  });
});

describe("run", () => {
  it("sends 50 files first and then 200 a call", () => {
    const items = Array.from({ length: 401 }, (_, i) => i);
    expect(chunkItems(items).map((c) => c.length)).toEqual([50, 200, 151]);
    expect(chunkItems([]).length).toBe(0);
  });

  it("skips identity and ledger matches, and the destination check only when identity found nothing", () => {
    expect(skippedItems(4, { checkIndexes: [0, 3], ledgerSkip: [false, true, false, false], identity: [] })).toEqual([true, true, false, true]);
    expect(skippedItems(4, { checkIndexes: [0, 3], ledgerSkip: [false, true, false, false], identity: [false, false, true, false] })).toEqual([
      false,
      true,
      true,
      false,
    ]);
  });

  it("never skips a group an earlier run left unfinished, whatever else says it is there", () => {
    expect(skippedItems(3, { checkIndexes: [0, 1], ledgerSkip: [true, true, false], identity: [], unfinished: [1, 2] })).toEqual([true, false, false]);
  });

  it.each([
    [{ existing: [0, 2], unfinished: [], companions_to_copy: 0, card_files_to_remove: 0 }, [0, 2], ""],
    [{ existing: [1], unfinished: [0], companions_to_copy: 3, card_files_to_remove: 0 }, [1], "3 companions still to copy"],
    [{ existing: [], unfinished: [0], companions_to_copy: 1, card_files_to_remove: 2 }, [], "1 companion still to copy, 2 files still to remove from the card"],
  ])("reads the check's answer %o", (answer, existing, text) => {
    expect(existingOf(answer)).toEqual(existing);
    expect(unfinishedText(answer)).toBe(text);
  });

  it.each([
    [0, 0, ""],
    [3, 0, " — 3 companions copied"],
    [1, 2, " — 1 companion copied, 2 files of an earlier move removed from the card"],
  ])("notes %i companions and %i finished moves", (companions, finished, text) => {
    expect(groupsNote({ companions, finished })).toBe(text);
  });

  it.each([
    [false, 1, " — rating or focus of 1 photo not carried (see Activity)"],
    [true, 2, " — 2 left on the card: rating or focus could not follow (see Activity)"],
    [true, 0, ""],
  ])("says when a rating could not follow (move %s, %i)", (move, carryFailed, text) => {
    expect(groupsNote({ companions: 0, finished: 0, carryFailed, move })).toBe(text);
  });

  it.each([
    [3, true, "Nothing new to copy — all 3 were already ingested"],
    [3, false, "Nothing new to copy — all 3 are already at the destination"],
    [1, true, "Nothing new to copy — that photo was already ingested"],
    [1, false, "Nothing new to copy — that photo is already at the destination"],
  ])("with %i captures (ledger %s) says %s", (n, ledger, text) => {
    expect(nothingNewText(n, ledger)).toBe(text);
  });

  const GIB = 1024 ** 3;
  const free = { dest_free: 3 * GIB, dest_root: "/media/ssd", boot_free: 10 * GIB, boot_root: "/", boot_is_dest: false, same_volume_as_source: false };
  it("needs the photos plus at least 2 GB, nothing for a move within one volume, then the startup disk", () => {
    expect(diskWarning(GIB / 2, false, free)).toBeNull();
    expect(diskWarning(2 * GIB, false, free)).toEqual({
      title: "Need 4.0 GB, have 3.0 GB",
      body: "/media/ssd has 3.0 GB free. This ingest is 2.0 GB of photos plus 2.0 GB to spare for metadata writes and temporary files.",
    });
    expect(diskWarning(200 * GIB, true, free)).toBeNull();
    expect(diskWarning(GIB / 2, false, { ...free, boot_free: 500 * 1024 ** 2 })?.title).toBe("Need 2.0 GB on the startup disk, have 500 MB");
    expect(diskWarning(GIB / 2, false, { ...free, dest_free: null })).toBeNull();
  });

  it("pairs the final paths with the sources that succeeded", () => {
    const out = { failed: [{ source: "b" }], final_paths: ["/d/A", "/d/D"], disk_full: null, cancelled_sources: ["c"] };
    expect(pairFinalPaths(["a", "b", "c", "d"], out)).toEqual([
      ["a", "/d/A"],
      ["d", "/d/D"],
    ]);
  });

  it.each([
    [{ succeeded: 3, renamed: 0, total: 3, failed: 0 }, "", "Copied 3 photos"],
    [{ succeeded: 1, renamed: 0, total: 1, failed: 0 }, " — 2 skipped (x)", "Copied 1 photo — 2 skipped (x)"],
    [{ succeeded: 3, renamed: 1, total: 3, failed: 0 }, "", "Copied 3 (1 auto-renamed)"],
    [{ succeeded: 2, renamed: 0, total: 3, failed: 1 }, "", "Copied 2/3 — 1 failed"],
    // RAW+JPEG pairs: the photos the button counted, and the files.
    [{ succeeded: 95, renamed: 0, total: 95, failed: 0, photos: 92 }, "", "Copied 92 photos, 95 files"],
    [{ succeeded: 3, renamed: 0, total: 3, failed: 0, photos: 3 }, "", "Copied 3 photos"],
    [{ succeeded: 4, renamed: 1, total: 4, failed: 0, photos: 2 }, "", "Copied 2 photos, 4 files (1 auto-renamed)"],
    [{ succeeded: 4, renamed: 0, total: 6, failed: 2, photos: 2 }, "", "Copied 4/6 files (2 photos) — 2 failed"],
  ])("sums %o as the toast", (o, skipped, text) => {
    expect(summaryText("Copied", o, skipped)).toBe(text);
  });

  it("counts the frames already ingested and names the folders that hold most of them", () => {
    const v = (dest: string | null, skip = true, via_index = false) => ({ skip, via_index, dest_path: dest });
    expect(ledgerSummary([v(null, false)])).toBe("");
    expect(ledgerSummary([v("/p/Game 1/a.jpg"), v("/p/Game 1/b.jpg", true, true), v("/p/Game 2/c.jpg"), v("/p/Game 3/d.jpg"), v(null, false)])).toBe(
      "4 already ingested (1 found through the index) — in Game 1, Game 2 +1 more",
    );
  });
});

describe("card watcher", () => {
  it("records the first poll, then reports cards that come and go", () => {
    let s = watchStep({ volumes: null, mounts: [] }, ["/"], ["/"]);
    expect(s.events).toEqual({ volumesChanged: true, removed: [], added: [], left: [], mountsChanged: false, open: null });
    s = watchStep(s.next, ["/"], ["/"]);
    expect(s.events).toEqual({ volumesChanged: false, removed: [], added: [], left: [], mountsChanged: false, open: null });
    s = watchStep(s.next, ["/", "/media/me/EOS_DIGITAL"], ["/", "/media/me/EOS_DIGITAL"]);
    expect(s.events).toEqual({ volumesChanged: true, removed: [], added: ["/media/me/EOS_DIGITAL"], left: [], mountsChanged: true, open: "/media/me/EOS_DIGITAL" });
    s = watchStep(s.next, ["/"], ["/", "/mnt/share"]);
    expect(s.events).toEqual({ volumesChanged: true, removed: ["/media/me/EOS_DIGITAL"], added: ["/mnt/share"], left: ["/media/me/EOS_DIGITAL"], mountsChanged: true, open: null });
    // A share unmounted on its own leaves as a mount point.
    s = watchStep(s.next, ["/"], ["/"]);
    expect(s.events).toEqual({ volumesChanged: false, removed: [], added: [], left: ["/mnt/share"], mountsChanged: true, open: null });
  });
});

describe("bindings", () => {
  const template = (values: Record<string, string>) => ({ values, apply: Object.fromEntries(Object.keys(values).map((k) => [k, true])), mode: {}, brantleSetId: null });

  it("stamps a template's fixed fields while copying and keeps person fields for the folder", () => {
    const plan = templatePlan(template({ credit: "Tarn Photo", city: "Vale", persons: "{person_name}", headline: "" }));
    expect(plan.perPhoto).toBe(false);
    expect(plan.folderTemplate).toEqual({ persons: "{person_name}" });
    const tags = plan.staticFields.map((f) => [f.tag, f.value]);
    expect(tags).toContainEqual(["XMP-photoshop:Credit", "Tarn Photo"]);
    expect(tags).toContainEqual(["XMP-photoshop:City", "Vale"]);
    expect(tags.some(([t]) => t === "XMP-iptcExt:PersonInImage")).toBe(false);
    expect(photoFields(plan, "/d/x.jpg", { capture_at: null, modified_at: null })).toEqual(plan.staticFields);
  });

  it("writes a field that needs the photo afterwards, resolved per photo", () => {
    const plan = templatePlan(template({ headline: "Game {capture_date_iso}" }));
    expect(plan.perPhoto).toBe(true);
    expect(plan.staticFields).toEqual([]);
    const fields = photoFields(plan, "/d/x.jpg", { capture_at: at(14, 5), modified_at: null });
    expect(fields).toEqual([{ tag: "XMP-photoshop:Headline", value: "Game 2026-05-28", list: false }]);
    expect(exifTime(at(14, 5))).toBe("2026:05:28 14:05:00");
    expect(templatePlan(null).state).toBeNull();
  });

  it("binds each folder once and refuses to write over an unreadable map", () => {
    const first = new FirstLandings();
    expect(first.take(["/d/a", "/d/a", "/d/b"])).toEqual(["/d/a", "/d/b"]);
    expect(first.take(["/d/b", "/d/c"])).toEqual(["/d/c"]);
    expect(bindFolders('{"/old":2}', ["/d/a"], 7)).toEqual({ "/old": 2, "/d/a": 7 });
    expect(bindFolders(null, ["/d/a"], 7)).toEqual({ "/d/a": 7 });
    expect(() => bindFolders("[1]", ["/d/a"], 7)).toThrow();
  });

  it("lays the chosen template over the destination folder's entry, which goes over the default fields", () => {
    const defaults = { persons: "{person_name}", credit: "House Credit", city: "Default City", source: "Agency" };
    const folders = JSON.stringify({ "/d/game": { city: "Vale", supp_cat_2: "Away", source: "  " }, "/d/other": { credit: "Not this one" } });
    const cases: { name: string; raw: string | null; dest: string; chosen: Record<string, string>; want: [string, string][]; people: Record<string, string> }[] = [
      {
        name: "all three layers",
        raw: folders,
        dest: "/d/game",
        chosen: { credit: "Tarn Photo", supp_cat_1: "Home", headline: "" },
        want: [
          ["XMP-photoshop:Credit", "Tarn Photo"],
          ["XMP-photoshop:City", "Vale"],
          ["XMP-photoshop:Source", "Agency"],
          ["XMP-photoshop:SupplementalCategories", "Home, Away"],
        ],
        people: { persons: "{person_name}" },
      },
      {
        name: "a folder without an entry",
        raw: folders,
        dest: "/d/new",
        chosen: { headline: "Final" },
        want: [
          ["XMP-photoshop:Credit", "House Credit"],
          ["XMP-photoshop:City", "Default City"],
          ["XMP-photoshop:Source", "Agency"],
          ["XMP-photoshop:Headline", "Final"],
        ],
        people: { persons: "{person_name}" },
      },
      {
        name: "an unreadable folder map",
        raw: "{not json",
        dest: "/d/game",
        chosen: { city: "Tarn" },
        want: [
          ["XMP-photoshop:Credit", "House Credit"],
          ["XMP-photoshop:City", "Tarn"],
          ["XMP-photoshop:Source", "Agency"],
        ],
        people: { persons: "{person_name}" },
      },
    ];
    for (const c of cases) {
      const plan = templatePlan(template(c.chosen), stampBase(defaults, c.raw, c.dest));
      const tags = plan.staticFields.map((f) => [f.tag, f.value]);
      for (const w of c.want) expect(tags, c.name).toContainEqual(w);
      expect(tags.length, c.name).toBe(c.want.length);
      expect(plan.folderTemplate, c.name).toEqual(c.people);
    }
    // A folder entry that needs the photo turns stamping while copying off for the run.
    const perPhoto = templatePlan(template({ credit: "Tarn Photo" }), stampBase({}, JSON.stringify({ "/d/game": { headline: "Game {capture_date_iso}" } }), "/d/game"));
    expect(perPhoto.perPhoto).toBe(true);
    expect(photoFields(perPhoto, "/d/game/x.jpg", { capture_at: at(14), modified_at: null })).toContainEqual({ tag: "XMP-photoshop:Headline", value: "Game 2026-05-28", list: false });
    // Without a chosen template nothing is stamped, whatever the defaults hold.
    expect(templatePlan(null, defaults).staticFields).toEqual([]);
  });

  it("seeds the run's person fields into each folder's entry without dropping what was there", () => {
    const raw = JSON.stringify({ "/d/a": { city: "Vale", persons: "old" }, "/x": { credit: "C" } });
    expect(seedFolderTemplates(raw, ["/d/a", "/d/b"], { persons: "{person_name}" })).toEqual({
      "/d/a": { city: "Vale", persons: "{person_name}" },
      "/d/b": { persons: "{person_name}" },
      "/x": { credit: "C" },
    });
    expect(() => seedFolderTemplates('"text"', ["/d/a"], { persons: "{person_name}" })).toThrow();
  });

  it("offers a scope per category and per team, and writes one the faces panel reads back", () => {
    const orgs = [
      { id: 2, name: "Tarn FC" },
      { id: 1, name: "Alder School" },
    ];
    const cats = new Map([
      [1, [{ id: 10, name: "Staff" }]],
      [2, [{ id: 20, name: "U12" }]],
    ]);
    const subs = new Map([
      [
        2,
        [
          { id: 202, category_id: 20, name: "Reds", display_name: null },
          { id: 201, category_id: 20, name: "Blues", display_name: "Blue Team" },
        ],
      ],
    ]);
    const choices = scopeChoices(orgs, cats, subs);
    expect(choices.map((c) => [c.label, c.orgId, c.categoryId, c.subcategoryIds])).toEqual([
      ["Alder School › Staff", 1, 10, []],
      ["Tarn FC › U12", 2, null, [201, 202]],
      ["Tarn FC › U12 › Blue Team", 2, null, [201]],
      ["Tarn FC › U12 › Reds", 2, null, [202]],
    ]);
    expect(new Set(choices.map(scopeKey)).size).toBe(choices.length);

    const store = new Map<string, string>();
    const read = (k: string) => store.get(k) ?? null;
    const before = { orgId: 9, categoryId: "", subcategoryIds: [5], cascade: true, teamSlots: ["Reds", null, null, null], codeSetIds: [3], confidence: "high" as const };
    store.set("tvl-local.browse.process.folder./d/game", JSON.stringify(scopeSelection(choices[3], before)));
    store.set("tvl-local.browse.process.folder./d/staff", JSON.stringify(scopeSelection(choices[0], null)));
    expect(folderSelection("/d/game", read)).toEqual({ orgId: 2, categoryId: "", subcategoryIds: [202], cascade: false, teamSlots: ["Reds", null, null, null], codeSetIds: [3], confidence: "high" });
    expect(parseSelection(read("tvl-local.browse.process.folder./d/staff"))).toMatchObject({ orgId: 1, categoryId: 10, subcategoryIds: [] });
    // A scope written for a folder is its own, not handed down to sub-folders.
    expect(folderSelection("/d/game/sub", read)).toBeNull();
  });

  it("reads a stored profile's scope only when it names something", () => {
    const cases: [unknown, unknown][] = [
      [{ orgId: 2, categoryId: null, subcategoryIds: [201], label: "Tarn FC › U12" }, { orgId: 2, categoryId: null, subcategoryIds: [201], label: "Tarn FC › U12" }],
      [{ orgId: 1, categoryId: 10 }, { orgId: 1, categoryId: 10, subcategoryIds: [], label: "" }],
      [{ orgId: 1, categoryId: null, subcategoryIds: [] }, null],
      [{ orgId: "1", categoryId: 10 }, null],
      [null, null],
      [[1], null],
    ];
    for (const [stored, want] of cases) expect(readScope(stored)).toEqual(want);
  });
});

describe("the ingest button's count", () => {
  // Two captures: a RAW+JPEG pair (0) and a single JPEG (1).
  const plan = [{ captureIndex: 0 }, { captureIndex: 0 }, { captureIndex: 1 }];
  it.each([
    { label: "nothing skipped copies both", skip: null, want: 2, text: "Ingest 2 photos" },
    { label: "half a pair skipped still copies the pair", skip: [true, false, false], want: 2, text: "Ingest 2 photos" },
    { label: "a whole pair skipped leaves the single", skip: [true, true, false], want: 1, text: "Ingest 1 photo" },
    { label: "everything skipped copies nothing", skip: [true, true, true], want: 0, text: "Nothing new to copy" },
  ])("$label", ({ skip, want, text }) => {
    expect(capturesToCopy(plan, skip)).toBe(want);
    expect(ingestButtonText(want)).toBe(text);
  });
});
