// The headshot staging and indexing rules and the reference-face reports, as tables.
import { describe, expect, it } from "vitest";
import { nextNumberAfter } from "../src/screens/common/text";
import {
  addEnrollAnswer,
  batchProblem,
  emptyTotals,
  enrollReport,
  withEnrollError,
  faceCropStyle,
  formatsText,
  indexItems,
  indexOutcome,
  personIds,
  poorDialogTexts,
  rejectReason,
  selfMatchHealth,
  sortDropped,
  withJerseyReading,
  withPersonField,
  type EnrollTotals,
  type StagedHeadshot,
} from "../src/screens/subjects/headshotRules";
import type { IndexHeadshotItem, IndexHeadshotsResult } from "../src/host/contract";

const FORMATS = { decodable: ["jpg", "jpeg", "png", "tif"], metadata_only: ["psd"], raw: ["cr3", "nef"] };
const card = (path: string, name: string, extra: Partial<StagedHeadshot> = {}): StagedHeadshot => ({ path, name, jersey: "", position: "", givenId: null, ...extra });

describe("which dropped files are staged", () => {
  it.each([
    ["a JPEG", "/h/Jane_12.jpg", null],
    ["upper-case extension", "/h/JANE.JPG", null],
    ["a RAW file", "/h/IMG_1.CR3", ".cr3 is a RAW file — export a JPEG headshot first"],
    ["pixels not decodable", "/h/team.psd", ".psd metadata is readable, but this build has no decoder for its pixels — export a JPEG"],
    ["no extension", "/h/readme", "no file extension — can't tell what this is"],
    ["a dot only in the folder", "/h/v1.2/readme", "no file extension — can't tell what this is"],
    ["unknown kind", "C:\\h\\notes.docx", ".docx isn't an image format this app recognizes"],
    ["a trailing dot", "/h/odd.", "no file extension — can't tell what this is"],
  ])("%s", (_label, path, reason) => {
    expect(rejectReason(path, FORMATS)).toBe(reason);
  });

  it("stages a file dropped twice once, and skips files already staged or turned away", () => {
    const first = sortDropped(["/h/Jane_12.jpg", "/h/Jane_12.jpg", "/h/x.nef", "/h/x.nef"], [], [], FORMATS);
    expect(first.cards).toEqual([card("/h/Jane_12.jpg", "Jane", { jersey: "12" })]);
    expect(first.rejected).toEqual([{ path: "/h/x.nef", reason: ".nef is a RAW file — export a JPEG headshot first" }]);
    const again = sortDropped(["/h/Jane_12.jpg", "/h/x.nef", "/h/12_Mia_Park.png"], first.cards, first.rejected, FORMATS);
    expect(again.cards).toEqual([card("/h/12_Mia_Park.png", "Mia Park")]);
    expect(again.rejected).toEqual([]);
  });

  it("shows the decodable kinds with the JPEG spellings once", () => {
    expect(formatsText(["jpg", "jpeg", "jpe", "jfif", "heic", "png", "heic"])).toBe("JPG, HEIC, PNG");
  });
});

describe("names and jerseys after the XMP field and the jersey reading", () => {
  const guessed = card("/h/IMG_1.jpg", "IMG_1", { jersey: "4" });
  it.each([
    ["field with a number", "#7 Jane Doe", null, { name: "Jane Doe", jersey: "7" }],
    ["field without one keeps the guessed jersey", "Jane Doe", null, { name: "Jane Doe", jersey: "4" }],
    ["empty field changes nothing", "  ", "9", { name: "IMG_1", jersey: "4" }],
    ["reading never replaces a jersey", null, "9", { name: "IMG_1", jersey: "4" }],
  ])("%s", (_label, field, reading, want) => {
    const c = withJerseyReading(withPersonField(guessed, field), reading);
    expect({ name: c.name, jersey: c.jersey }).toEqual(want);
  });
  it("a reading fills an empty jersey, trimmed", () => {
    expect(withJerseyReading(card("/h/a.jpg", "A"), " 23 ").jersey).toBe("23");
    expect(withJerseyReading(card("/h/a.jpg", "A"), "   ").jersey).toBe("");
  });
});

describe("Person IDs of staged cards", () => {
  it("continue after the largest answered ID of the base, whatever its case", () => {
    const next = nextNumberAfter("bvol", ["bvol0009", "BVOL0012", "bvol12x", "other0099"]);
    expect(next).toBe(13);
    expect(personIds([card("/a.jpg", "A"), card("/b.jpg", "B"), card("/c.jpg", "C")], "bvol", next)).toEqual(["bvol0013", "bvol0014", "bvol0015"]);
  });
  it.each([
    ["a given ID is kept trimmed and still counts its place", [card("/a.jpg", "A", { givenId: " cloud-7 " }), card("/b.jpg", "B")], "ns", 1, ["cloud-7", "ns0002"]],
    ["no base gives no ID", [card("/a.jpg", "A")], "", 1, [""]],
    ["numbers past four digits are not cut", [card("/a.jpg", "A")], "p", 12345, ["p12345"]],
  ])("%s", (_label, cards, base, next, ids) => {
    expect(personIds(cards, base, next)).toEqual(ids);
  });
});

describe("checks before a batch is sent", () => {
  it.each([
    ["a blank name first", [card("/a.jpg", "  "), card("/b.jpg", "B")], ["x1", "x1"], "Give everyone a name before indexing"],
    ["the first repeated ID", [card("/a.jpg", "A"), card("/b.jpg", "B"), card("/c.jpg", "C")], ["x2", "x1", "x2"], "Two people in this batch would get Person ID x2. Remove one and add it again."],
    ["a repeat before a missing ID", [card("/a.jpg", "A"), card("/b.jpg", "B"), card("/c.jpg", "C")], ["", "x1", "x1"], "Two people in this batch would get Person ID x1. Remove one and add it again."],
    ["a missing ID", [card("/a.jpg", "A")], [""], "Give each person a Person ID before indexing"],
    ["a good batch", [card("/a.jpg", "A"), card("/b.jpg", "B")], ["x1", "x2"], null],
  ])("%s", (_label, cards, ids, problem) => {
    expect(batchProblem(cards, ids)).toBe(problem);
  });

  it("sends names, jerseys and positions trimmed, empty ones as null", () => {
    expect(indexItems([card("/a.jpg", " Ann Lee ", { jersey: " ", position: " Setter " })], ["x1"])).toEqual([
      { file_path: "/a.jpg", display_name: "Ann Lee", external_id: "x1", jersey_number: null, position: "Setter" },
    ]);
  });
});

const item = (file_path: string, external_id: string, status: string, error_message: string | null = null): IndexHeadshotItem => ({
  file_path, external_id, status, error_message, subject_id: status === "created" ? 1 : null, face_confidence: null, thumbnail_written: status === "created",
});
const answer = (items: IndexHeadshotItem[], no_thumbnail = 0): IndexHeadshotsResult => ({
  organization_id: 1, total: items.length, created: items.filter((i) => i.status === "created").length, no_face: 0, duplicate: 0, errored: 0, no_thumbnail, items,
});

describe("the report of an indexed batch", () => {
  it("keeps only the failed card and names it with its reason", () => {
    const cards = [card("/a.jpg", "Ann"), card("/b.jpg", "Bo"), card("/c.jpg", "Cy")];
    const o = indexOutcome(cards, ["x1", "x2", "x3"], answer([
      item("/a.jpg", "x1", "created"),
      item("/b.jpg", "x2", "duplicate_external_id", "A person with this Person ID already exists in this organization. "),
      item("/c.jpg", "x3", "created"),
    ]));
    expect(o.keep).toEqual([cards[1]]);
    expect(o.toast).toEqual({ text: "Indexed 2; 1 need attention. Bo: A person with this Person ID already exists in this organization", type: "error" });
    expect(o.log).toEqual(["Bo (x2): A person with this Person ID already exists in this organization. "]);
  });

  it.each([
    ["all created", 0, { text: "Indexed 2 people", type: "success" }],
    ["some without a preview", 1, { text: "Indexed 2 people — 1 with no preview image", type: "info" }],
  ])("%s", (_label, noThumb, toast) => {
    const o = indexOutcome([card("/a.jpg", "A"), card("/b.jpg", "B")], ["x1", "x2"], answer([item("/a.jpg", "x1", "created"), item("/b.jpg", "x2", "created")], noThumb));
    expect(o.keep).toEqual([]);
    expect(o.toast).toEqual(toast);
  });

  it("groups failures by reason, three groups and three names at most", () => {
    const names = ["A", "B", "C", "D", "E", "F", "G"];
    const statuses = ["no_face", "no_face", "no_face", "no_face", "error", "missing_external_id", "weird"];
    const cards = names.map((n) => card(`/${n}.jpg`, n));
    cards[6] = card("/h/G.final.jpg", "  ");
    const ids = names.map((n) => `x${n}`);
    const o = indexOutcome(cards, ids, answer(cards.map((c, i) => item(c.path, ids[i], statuses[i]))));
    expect(o.keep).toHaveLength(7);
    expect(o.toast.text).toBe("Indexed 0; 7 need attention. A, B, C and 1 more: no face found. E: errored. F: no Person ID. 1 other reason");
    expect(o.log[6]).toBe("G.final (xG): weird");
  });
});

describe("adding reference faces", () => {
  const answerOf = (over: Partial<Parameters<typeof addEnrollAnswer>[1]>) => ({
    subject_id: 1, files_scanned: 1, embeddings_added: 0, no_face: 0, errored: 0, gated: 0, duplicates: 0, poor: 0, poor_paths: [], skipped_unsupported: 0, ...over,
  });
  const totals = (over: Partial<EnrollTotals>): EnrollTotals => ({ ...emptyTotals(), ...over });

  it("sums the first pass and the poor files' second pass apart", () => {
    let t = addEnrollAnswer(emptyTotals(), answerOf({ embeddings_added: 1 }), false);
    t = addEnrollAnswer(t, answerOf({ poor: 1, poor_paths: ["/p.jpg"] }), false);
    expect(t).toEqual(totals({ good: 1, poorPaths: ["/p.jpg"] }));
    expect(addEnrollAnswer(t, answerOf({ embeddings_added: 1 }), true)).toEqual(totals({ good: 1, poorAdded: 1, poorPaths: ["/p.jpg"] }));
  });

  it.each([
    ["one good, one poor skipped", totals({ good: 1, poorSkipped: 1 }), "Added 1 good reference · 1 poor reference not added", "success"],
    ["poor ones added", totals({ good: 2, poorAdded: 2 }), "Added 2 good references · added 2 poor references", "success"],
    ["an error wins", totals({ good: 1, errored: 1 }), "Added 1 good reference · 1 errored", "error"],
    [
      "an error says why",
      withEnrollError(withEnrollError(withEnrollError(totals({ errored: 3 }), "The face recogniser model is missing"), "The face recogniser model is missing"), "reading /a.jpg: denied"),
      "3 errored: The face recogniser model is missing; reading /a.jpg: denied",
      "error",
    ],
    ["undecodable is an error", totals({ unsupported: 2 }), "2 can't be decoded", "error"],
    ["no face and nothing added", totals({ noFace: 1, duplicates: 1 }), "1 already covered by a reference · 1 no face found", "error"],
    ["over the limit", totals({ gated: 3 }), "3 over the reference limit", "error"],
    ["only duplicates", totals({ duplicates: 2 }), "2 already covered by a reference", "info"],
    ["nothing", totals({}), "Nothing was added.", "info"],
  ])("%s", (_label, t, text, type) => {
    expect(enrollReport(t)).toEqual({ text, type });
  });

  it.each([
    [1, "Jane Doe", 1, "Poor reference", "This face doesn't look much like Jane Doe’s", "Add it only if you’re sure it's Jane Doe.", "1 good reference was added. You can remove"],
    [3, "  ", 0, "3 poor references", "These faces don't look much like this person’s other references. They may be", "Add them only if you’re sure they're this person.", "You can remove"],
  ])("the poor-reference dialog for %i file(s)", (n, name, good, title, look, risk, after) => {
    const t = poorDialogTexts(n, name, good);
    expect(t.title).toBe(title);
    expect(t.look.startsWith(look)).toBe(true);
    expect(t.risk.endsWith(risk)).toBe(true);
    expect(t.after.startsWith(after)).toBe(true);
  });
});

describe("diagnosis and face crops", () => {
  it.each([
    [0.95, "good"],
    [0.9499, "fair"],
    [0.75, "fair"],
    [0.7499, "bad"],
  ])("self-match %f is %s", (score, health) => {
    expect(selfMatchHealth(score)).toBe(health);
  });

  it("widens the face box by 15 % a side and cuts it to the photo", () => {
    // A 1000x500 photo, the box near its left and bottom edges: left cut at 0,
    // right 0.24, top 0.64, bottom cut at 1, so 240x180 px fitted into 200.
    const s = faceCropStyle({ x: 0.01, y: 0.7, w: 0.2, h: 0.4 }, 1000, 500)!;
    const scale = 200 / 240;
    expect(s.width).toBeCloseTo(200);
    expect(s.height).toBeCloseTo(180 * scale);
    expect(s.offsetX).toBeCloseTo(0);
    expect(s.offsetY).toBeCloseTo(-320 * scale);
    expect(s.imageWidth).toBeCloseTo(1000 * scale);
    expect(s.imageHeight).toBeCloseTo(500 * scale);
    expect(faceCropStyle({ x: 1.2, y: 0, w: 0.1, h: 0.1 }, 100, 100)).toBeNull();
  });
});
