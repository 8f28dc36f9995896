// The rules of the processing screens: thresholds and bands, per-photo flags
// and filters, the face list with jersey siblings, key batches, selection,
// toast texts, the photo cache, the folder scope and the match summary.
import { describe, expect, it } from "vitest";
import {
  assignedText,
  autoThresholdFrom,
  badReferenceBanner,
  bandOf,
  batchDoneText,
  candidateEntries,
  clickSelection,
  detectionFlags,
  detectSummary,
  faceBadge,
  faceList,
  facesFooter,
  filterCounts,
  findFacesText,
  photoChips,
  photoFilterCounts,
  countedFields,
  leftToSaveText,
  writtenFields,
  folderSelection,
  FOLDER_SELECTION_PREFIX,
  jerseyHint,
  jerseySiblings,
  keyBatch,
  metadataWrittenText,
  navigationList,
  noiseFloorFrom,
  photoFlags,
  RecentCache,
  rejectedSubjects,
  resultSummary,
  searchCards,
  suggestions,
  tagButtonText,
  wrapIndex,
  type Override,
} from "../src/screens/process/rules";
import type { MatchCandidate, MatchPhotoResult, ReviewQueueItem, Subject } from "../src/host/contract";

const T = { auto: 0.5, noiseFloor: 0.3 };
let nextId = 1;
const det = (over: Partial<ReviewQueueItem>): ReviewQueueItem => ({
  id: nextId++,
  photo_id: 1,
  photo_path: "/p/1.jpg",
  bbox_x: 0.1,
  bbox_y: 0.1,
  bbox_w: 0.2,
  bbox_h: 0.2,
  quality: null,
  matched_subject_id: 10,
  matched_subject_name: null,
  matched_subject_external_id: null,
  match_confidence: 0.6,
  match_source: "auto",
  iptc_persons: null,
  ocr_miss_visible_jersey: false,
  excluded_from_calibration: false,
  ocr_number: null,
  ...over,
});

describe("thresholds", () => {
  it.each([
    ["a number in range", 0.45, 0.45],
    ["the upper edge", 2, 2],
    ["above 2", 2.5, 0.65],
    ["below 0", -0.1, 0.65],
    ["null", null, 0.65],
    ["not finite", Number.NaN, 0.65],
  ])("auto threshold from %s", (_l, v, want) => expect(autoThresholdFrom(v)).toBe(want));

  it.each([
    ["a number in range", "0.4", 0.4],
    ["zero", "0", 0],
    ["one", "1", 1],
    ["above 1", "1.2", 0.3],
    ["not a number", "loud", 0.3],
    ["empty", "", 0.3],
    ["absent", null, 0.3],
  ])("noise floor from %s", (_l, v, want) => expect(noiseFloorFrom(v)).toBe(want));

  it.each([
    ["absent", null, "none"],
    ["below the floor", 0.29, "none"],
    ["at the floor", 0.3, "low"],
    ["just under the midpoint", 0.399, "low"],
    ["at the midpoint", 0.4, "medium"],
    ["at the auto threshold", 0.5, "high"],
    ["above", 0.9, "high"],
  ])("band of a confidence %s", (_l, c, want) => expect(bandOf(c, T)).toBe(want));
});

describe("per-photo flags", () => {
  it.each([
    ["confirmed", { match_source: "confirmed", match_confidence: 0.1 }, ["confirmed", "matched"]],
    ["reassigned", { match_source: "reassigned", match_confidence: null }, ["confirmed", "matched"]],
    ["auto_approved in the high band", { match_source: "auto_approved", match_confidence: 0.7 }, ["auto", "matched"]],
    ["auto in the high band", { match_source: "auto", match_confidence: 0.5 }, ["auto", "matched"]],
    ["auto_approved below the auto threshold", { match_source: "auto_approved", match_confidence: 0.45 }, ["review", "matched"]],
    ["auto below the floor", { match_source: "auto", match_confidence: 0.1 }, ["review", "matched"]],
    ["jersey only", { match_source: "ocr_only", match_confidence: null }, ["review", "matched"]],
    ["rejected", { match_source: "rejected", match_confidence: 0.9 }, []],
    ["unmatched at the floor", { match_source: "unmatched", match_confidence: 0.3 }, ["review", "matched"]],
    ["unmatched below the floor", { match_source: "unmatched", match_confidence: 0.2 }, []],
    ["another source without confidence", { match_source: "other", match_confidence: null }, []],
    ["no matched subject", { match_source: "confirmed", matched_subject_id: null }, []],
  ])("%s", (_l, over, want) => expect(detectionFlags(det(over as Partial<ReviewQueueItem>), T)).toEqual(want));

  it("filters and counts photos by their flags, each photo in one chip, photos without detections under No Tags", () => {
    const d = [
      det({ photo_id: 1, match_source: "confirmed" }),
      // A face to review beside an approved one: the photo is under Review only.
      det({ photo_id: 2, match_source: "auto", match_confidence: 0.35 }),
      det({ photo_id: 2, match_source: "auto_approved", match_confidence: 0.9 }),
      det({ photo_id: 3, match_source: "rejected" }),
      // An approval beside a confirmed face: under Auto only.
      det({ photo_id: 5, match_source: "confirmed" }),
      det({ photo_id: 5, match_source: "auto_approved", match_confidence: 0.9 }),
    ];
    const flags = photoFlags(d, T);
    const counts = filterCounts([1, 2, 3, 4, 5], flags);
    expect(counts).toEqual({ all: 5, review: 1, auto: 1, confirmed: 1, no_tags: 2 });
    expect(counts.review + counts.auto + counts.confirmed + counts.no_tags).toBe(counts.all);
    // In photos a RAW+JPEG pair counts once, under the chip its two files give together.
    const rows = [
      { id: 1, file_path: "/s/a.jpg" },
      { id: 2, file_path: "/s/a.nef" }, // the pair: Confirmed and Review together are Review
      { id: 3, file_path: "/s/b.jpg" },
      { id: 4, file_path: "/s/b.CR2" }, // the pair: nothing at all is No Tags
      { id: 5, file_path: "/s/c.jpg" },
    ];
    const inPhotos = photoFilterCounts(rows, flags);
    expect(inPhotos).toEqual({ all: 3, review: 1, auto: 1, confirmed: 0, no_tags: 1 });
    // Both halves of a pair are under its one chip, so a chip narrows to the photos it counts.
    expect(Object.fromEntries(photoChips(rows, flags))).toEqual({ "/s/a.jpg": "review", "/s/a.nef": "review", "/s/b.jpg": "no_tags", "/s/b.CR2": "no_tags", "/s/c.jpg": "auto" });
    const photos = [1, 2, 3, 4].map((id) => ({ id }));
    expect(navigationList(photos, flags, "no_tags", new Set()).map((p) => p.id)).toEqual([3, 4]);
    expect(navigationList(photos, flags, "auto", new Set()).map((p) => p.id)).toEqual([]);
    // A visited photo stays in the list even once it no longer matches.
    expect(navigationList(photos, flags, "review", new Set([1])).map((p) => p.id)).toEqual([1, 2]);
  });
});

describe("face badges", () => {
  // The workspace's cards accept exactly these sources.
  const accepted = (source: string) => ["auto_approved", "confirmed", "reassigned"].includes(source);
  it.each([
    ["auto_approved", 0.9, "Auto"],
    ["auto_approved", 0.45, "Review"],
    ["auto", 0.6, "Auto"],
    ["auto", 0.35, "Review"],
    ["confirmed", 0.1, "Confirmed"],
    ["reassigned", null, "Confirmed"],
    ["ocr_only", null, "JERSEY"],
    ["unmatched", 0.2, null],
  ] as const)("%s at %s shows %s, as the filters count it", (source, confidence, want) => {
    const badge = faceBadge(source, confidence, accepted(source), T);
    expect(badge).toBe(want);
    // One face on its photo: its badge and the photo's filter agree.
    const flags = photoFlags([det({ match_source: source, match_confidence: confidence })], T).get(1);
    const counts = filterCounts([1], photoFlags([det({ match_source: source, match_confidence: confidence })], T));
    expect(counts.confirmed).toBe(badge === "Confirmed" ? 1 : 0);
    expect(counts.auto).toBe(badge === "Auto" ? 1 : 0);
    expect(flags?.has("review") ?? false).toBe(badge === "Review" || badge === "JERSEY");
  });
  it("a person linked by hand in the photo window is confirmed", () => {
    expect(faceBadge("manual", null, true, T)).toBe("Confirmed");
    expect(faceBadge("auto", 0.6, true, T)).toBe("Confirmed");
  });
});

describe("face list and jersey siblings", () => {
  it("keeps one entry per subject, an accepted detection over a stronger one", () => {
    const strong = det({ matched_subject_id: 5, match_confidence: 0.9, match_source: "auto" });
    const accepted = det({ matched_subject_id: 5, match_confidence: 0.4, match_source: "confirmed" });
    const weak = det({ matched_subject_id: 6, match_confidence: 0.2, match_source: "auto" });
    const jersey = det({ matched_subject_id: 7, match_confidence: null, match_source: "ocr_only", ocr_number: "12" });
    const rejected = det({ matched_subject_id: 8, match_source: "rejected" });
    const list = faceList([strong, accepted, weak, jersey, rejected], T);
    expect(list.map((e) => [e.subjectId, e.detection.id, e.accepted, e.label])).toEqual([
      [5, accepted.id, true, null],
      [7, jersey.id, false, "Jersey #12"],
    ]);
  });

  it("finds the other players with the same read number, trimmed, on the same photo", () => {
    const a = det({ match_source: "ocr_only", ocr_number: "7", matched_subject_id: 1 });
    const b = det({ match_source: "ocr_only", ocr_number: " 7 ", matched_subject_id: 2 });
    const sameSubject = det({ match_source: "ocr_only", ocr_number: "7", matched_subject_id: 1 });
    const otherNumber = det({ match_source: "ocr_only", ocr_number: "8", matched_subject_id: 3 });
    const face = det({ match_source: "auto", ocr_number: "7", matched_subject_id: 4 });
    const all = [a, b, sameSubject, otherNumber, face];
    expect(jerseySiblings(a, all).map((d) => d.id)).toEqual([b.id]);
    expect(jerseySiblings(face, all)).toEqual([]);
  });

  it("key A leaves out jersey numbers worn by several players and counts the pairs; R takes them", () => {
    const a = det({ match_source: "ocr_only", ocr_number: "7", matched_subject_id: 1 });
    const b = det({ match_source: "ocr_only", ocr_number: "7", matched_subject_id: 2 });
    const face = det({ match_source: "auto", match_confidence: 0.45, matched_subject_id: 3 });
    const done = det({ match_source: "confirmed", matched_subject_id: 4 });
    const all = [a, b, face, done];
    const entries = faceList(all, T);
    const approve = keyBatch(entries, all, "approve");
    expect([approve.faces.map((e) => e.subjectId), approve.pairsLeft]).toEqual([[3], 1]);
    const onlyJersey = keyBatch(faceList([a, b], T), [a, b], "approve");
    expect([onlyJersey.faces.length, onlyJersey.pairsLeft]).toEqual([0, 1]);
    expect(keyBatch(entries, all, "reject").faces.map((e) => e.subjectId)).toEqual([1, 2, 3]);
  });
});

describe("selection", () => {
  const visible = [1, 2, 3, 4, 5];
  it.each([
    ["a click adds", [], 3, false, [3]],
    ["a click on a selected photo removes it", [2, 3], 3, false, [2]],
    ["shift with nothing selected selects just that photo", [], 4, true, [4]],
    ["shift selects from the first selected forward", [2], 4, true, [2, 3, 4]],
    ["shift selects backward to the first selected", [4, 5], 1, true, [1, 2, 3, 4]],
    ["shift replaces a scattered selection with the range", [1, 5], 3, true, [1, 2, 3]],
  ])("%s", (_l, sel, clicked, shift, want) => expect([...clickSelection(visible, new Set(sel), clicked, shift)].sort()).toEqual(want));
});

describe("texts", () => {
  it.each([
    ["tag button, one", tagButtonText(["/s/a.jpg"]), "Tag 1 photo…"],
    ["tag button, several", tagButtonText(["/s/a.jpg", "/s/b.jpg", "/s/c.jpg"]), "Tag 3 photos…"],
    // A RAW+JPEG pair is one photo of two files.
    ["tag button, a pair", tagButtonText(["/s/a.jpg", "/s/a.nef", "/s/b.jpg"]), "Tag 2 photos, 3 files…"],
    ["assigned, one and one", assignedText(1, ["/s/a.jpg"]), "Assigned 1 subject to 1 photo"],
    ["assigned, several", assignedText(2, []), "Assigned 2 subjects to 0 photos"],
    ["assigned, a pair", assignedText(1, ["/s/a.CR2", "/s/a.jpg"]), "Assigned 1 subject to 1 photo, 2 files"],
    ["metadata written, one", metadataWrittenText(1), "Metadata written to 1 photo"],
    ["metadata written, several", metadataWrittenText(4), "Metadata written to 4 photos"],
    ["jersey hint, one pair", jerseyHint(1), "Pick the player for the jersey number: approve the one in the photo."],
    ["jersey hint, pairs", jerseyHint(2), "Pick the players for 2 jersey numbers: approve the one in the photo for each."],
    ["approved one", batchDoneText("approve", 1, 0), "Approved 1 match"],
    ["approved, one number left", batchDoneText("approve", 2, 1), "Approved 2 matches. One jersey number is left to pick."],
    ["approved, numbers left", batchDoneText("approve", 2, 3), "Approved 2 matches. 3 jersey numbers are left to pick."],
    ["rejected never names numbers", batchDoneText("reject", 3, 2), "Rejected 3 matches"],
    ["footer with faces", facesFooter([{ match_source: "auto", ocr_number: null }]), "1 face"],
    ["footer with jersey readings only", facesFooter([{ match_source: "ocr_only", ocr_number: "4" }, { match_source: "ocr_only", ocr_number: "9" }]), "no faces · jersey #4, #9"],
    ["footer with nothing", facesFooter([]), "no faces yet"],
  ])("%s", (_l, got, want) => expect(got).toBe(want));

  it("joins the detection summary, naming errors only when there are any", () => {
    const r = { total_photos: 3, processed: 3, errored: 0, faces_total: 5, auto_approved: 2, review: 1, unmatched: 2 };
    expect(detectSummary(r)).toBe("Detected 5 face(s) across 3 photo(s). · 2 auto-matched · 1 in review · 2 unmatched");
    expect(detectSummary({ ...r, errored: 1 })).toMatch(/ · 1 errored$/);
    // The run counts the job's files: where a pair makes them more than its photos, it says so.
    expect(detectSummary(r, ["/s/a.jpg", "/s/b.jpg"])).toMatch(/^Detected 5 face\(s\) across 3 photo\(s\)\./);
    expect(detectSummary(r, ["/s/a.jpg", "/s/a.nef"])).toMatch(/^Detected 5 face\(s\) across 3 file\(s\)\./);
  });

  it("warns of a reference that tops far more faces than any other", () => {
    const many = (subject: number, n: number) => Array.from({ length: n }, () => det({ matched_subject_id: subject, match_source: "auto_approved" }));
    const name = (id: number) => (id === 1 ? "Ada" : null);
    expect(badReferenceBanner([...many(1, 25), ...many(2, 8)], name)).toMatch(/^Possible bad reference: Ada is the top match for 25 faces/);
    expect(badReferenceBanner([...many(1, 25), ...many(2, 9)], name)).toBeNull();
    expect(badReferenceBanner(many(3, 25), name)).toMatch(/subject 3 is the top match/);
    expect(badReferenceBanner(many(1, 24), name)).toBeNull();
  });
});

describe("the photo cache", () => {
  it("keeps the 24 most recently used photos", () => {
    const cache = new RecentCache<number>(24);
    for (let i = 0; i < 25; i++) cache.set(`/p/${i}`, i);
    expect(cache.has("/p/0")).toBe(false);
    expect(cache.get("/p/1")).toBe(1);
    // The lookup made /p/1 the most recent, so /p/2 goes next.
    cache.set("/p/25", 25);
    expect([cache.has("/p/1"), cache.has("/p/2")]).toEqual([true, false]);
  });
});

describe("folder scope", () => {
  const sel = (over: object) => JSON.stringify({ orgId: 1, categoryId: "", subcategoryIds: [4], cascade: false, teamSlots: [null, null, null, null], codeSetIds: null, confidence: null, ...over });
  it.each([
    ["the folder's own entry", { "/a/b": sel({ subcategoryIds: [9] }) }, "/a/b", [9]],
    ["a cascading parent", { "/a": sel({ cascade: true, subcategoryIds: [5] }) }, "/a/b/c", [5]],
    ["the nearest parent wins", { "/a": sel({ cascade: true, subcategoryIds: [5] }), "/a/b": sel({ cascade: true, subcategoryIds: [6] }) }, "/a/b/c", [6]],
    ["a parent that does not cascade", { "/a": sel({ cascade: false }) }, "/a/b", null],
    ["a nearer parent without cascade hides a farther one", { "/a": sel({ cascade: true }), "/a/b": sel({ cascade: false }) }, "/a/b/c", null],
    ["the root as parent", { "/": sel({ cascade: true, subcategoryIds: [2] }) }, "/x", [2]],
    ["unreadable entry", { "/a/b": "{not json" }, "/a/b", null],
    ["nothing stored", {}, "/a/b", null],
  ])("%s", (_l, stored, folder, want) => {
    const read = (key: string) => (stored as Record<string, string>)[key.slice(FOLDER_SELECTION_PREFIX.length)] ?? null;
    expect(folderSelection(folder, read)?.subcategoryIds ?? null).toEqual(want);
  });

  it("looks up at most 64 levels", () => {
    const deep = "/r" + "/d".repeat(70);
    const read = (key: string) => (key === `${FOLDER_SELECTION_PREFIX}/r` ? sel({ cascade: true }) : null);
    expect(folderSelection(deep, read)).toBeNull();
    expect(folderSelection("/r" + "/d".repeat(63), read)).not.toBeNull();
  });
});

describe("match result", () => {
  const cand = (over: Partial<MatchCandidate>): MatchCandidate => ({ face_index: 0, bbox_x: 0, bbox_y: 0, bbox_w: 0.1, bbox_h: 0.1, quality: 1, ocr_number: null, matched_subject_id: 1, match_confidence: 0.6, match_source: "auto", cascade_band: "", already_tagged: false, rejected: false, ...over });
  const result = (candidates: MatchCandidate[], faces = candidates.length): MatchPhotoResult => ({ file_path: "/p.jpg", faces_detected: faces, faces_scored: faces, roster_size: 12, candidates });

  it.each([
    ["predicted and confirmed", [cand({ face_index: 0 }), cand({ face_index: 1, matched_subject_id: 2, already_tagged: true })], new Map(), "2 faces detected · 1 predicted, 1 confirmed · 12 in roster"],
    ["from a jersey number", [cand({ match_source: "ocr_only", ocr_number: "3" })], new Map(), "1 face detected · 1 from a jersey number · 12 in roster"],
    ["every match rejected", [cand({ rejected: true })], new Map(), "1 face detected · every match rejected here · 12 in roster"],
    ["an override undoes a rejection", [cand({ rejected: true })], new Map<number, Override>([[1, "confirmed"]]), "1 face detected · 1 confirmed · 12 in roster"],
    ["faces without a match", [cand({ matched_subject_id: null })], new Map(), "1 face detected, none matched the roster."],
    ["no faces", [], new Map(), "No faces detected in this photo."],
  ])("summary: %s", (_l, cands, overrides, want) => {
    const r = result(cands as MatchCandidate[]);
    const o = overrides as Map<number, Override>;
    expect(resultSummary(r, candidateEntries(r, o), rejectedSubjects(r, o).length)).toBe(want);
  });

  it("keeps the stronger candidate of a subject and lists a rejected subject once", () => {
    const r = result([cand({ face_index: 0, match_confidence: 0.4 }), cand({ face_index: 1, match_confidence: 0.7 }), cand({ face_index: 2, matched_subject_id: 2, rejected: true }), cand({ face_index: 3, matched_subject_id: 2, rejected: true })]);
    expect(candidateEntries(r, new Map()).map((e) => e.candidate.face_index)).toEqual([1]);
    expect(rejectedSubjects(r, new Map())).toEqual([2]);
    expect(rejectedSubjects(r, new Map<number, Override>([[1, "rejected"]]))).toEqual([1, 2]);
  });
});

describe("roster search", () => {
  const s = (id: number, name: string, jersey: string | null, ext = `P${id}`) => ({ id, display_name: name, jersey_number: jersey, external_id: ext }) as Subject;
  const cards = [s(1, "Zoe Ray", "12"), s(2, "Ann Lee", null), s(3, "Bo Kim", "3"), s(4, "Al Ng", "21"), s(5, "Cy Park", "12")];
  it.each([
    ["no text orders by number then name, numberless last", "", [3, 5, 1, 4, 2]],
    ["digits match numbers by prefix", "2", [4]],
    ["digits do not match inside a number", "1", [5, 1]],
    ["text matches names anywhere", "ee", [2]],
    ["text matches person ids", "p4", [4]],
  ])("%s", (_l, q, want) => expect(searchCards(cards, q).map((c) => c.id)).toEqual(want));
});

describe("tag box suggestions", () => {
  const s = (id: number, name: string, jersey: string | null, ext: string) => ({ id, display_name: name, jersey_number: jersey, external_id: ext }) as Subject;
  const cards = [s(1, "Lena Ott", "7", "A17"), s(2, "Ott Berg", "17", "B2"), s(3, "Mia Lott", "70", "C3"), s(4, "Sven Ek", null, "7")];
  it.each([
    ["exact number and person id first, then prefixes, then the rest", "7", [1, 4, 3, 2]],
    ["a name word beginning with the text before a hit inside a word", "ott", [1, 2, 3]],
    ["nothing typed suggests nothing", " ", []],
  ])("%s", (_l, q, want) => expect(suggestions(cards, q).map((c) => c.id)).toEqual(want));

  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [0, 1, 0, 0],
  ])("arrow from %i by %i in %i entries lands on %i", (i, by, n, want) => expect(wrapIndex(i, by, n)).toBe(want));
});

describe("the find-faces count", () => {
  // A job counts files; a RAW and its JPEG are one photo, as Browse shows them.
  it.each([
    [["/c/a.jpg", "/c/b.jpg"], "Find faces (2)"],
    [["/c/a.CR2", "/c/A.jpg", "/c/b.jpg"], "Find faces (2 photos, 3 files)"],
    // Same stem, no RAW among them: two photos; same stem in two folders: two pairs.
    [["/c/a.jpg", "/c/a.heic"], "Find faces (2)"],
    [["/c/a.nef", "/c/a.jpg", "/d/a.nef", "/d/a.jpg", "/d/clip.mp4"], "Find faces (3 photos, 5 files)"],
    [["/c/a.nef", "/c/a.jpg"], "Find faces (1 photo, 2 files)"],
  ])("%j reads %s", (paths, text) => expect(findFacesText(paths)).toBe(text));
});

describe("the enabled fields count", () => {
  // An embed skips a disabled field and one whose template is blank.
  it("counts the fields an embed writes", () => {
    const field = (template: string, enabled = true) => ({ target: "Keywords" as const, template, enabled });
    const set = { fields: [field("{person_name}"), field("  "), field("{team}", false), field("{event_id}")] };
    expect(writtenFields(set).map((f) => f.template)).toEqual(["{person_name}", "{event_id}"]);
    expect(countedFields(writtenFields(set))).toBe("2 enabled fields");
    expect(countedFields(writtenFields({ fields: [field("x")] }))).toBe("1 enabled field");
  });

  it.each<{ template: Record<string, string>; text: string | null }>([
    { template: { persons: "{person_name}", keywords: "{team}", description: "{person_name}", user_comment: "{event_id}" }, text: null },
    { template: { persons: "{person_name}", personality: "{person_name}", title_object_name: "{person_name}" }, text: "Title and Personality of the caption template are written by the photo window's Save, not by Embed" },
    { template: { headline: "{person_name}", city: "  " }, text: "Headline of the caption template is written by the photo window's Save, not by Embed" },
    { template: { city: "Oslo", headline: "x", credit: "y" }, text: "Headline, City and Credit of the caption template are written by the photo window's Save, not by Embed" },
  ])("names the caption template's fields Embed leaves to the photo window: $text", ({ template, text }) => {
    expect(leftToSaveText(template)).toBe(text);
  });
});
