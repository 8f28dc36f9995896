// The pure rules of the people, jobs and reports screens, as tables.
import { describe, expect, it } from "vitest";
import { derivedIdBase, guessFromFileName, readPersonField } from "../src/screens/subjects/headshotNames";
import { clickSelect, scopeLabel, visibleSubjects, type Selection } from "../src/screens/subjects/rules";
import type { Subject } from "../src/screens/subjects/api";
import { firstCaseInsensitiveDuplicate, nextNumberAfter, paddedId } from "../src/screens/common/text";
import { bulkMessage, bulkProblem, bulkRows, jobFormProblem, readPadding, visiblePhotos } from "../src/screens/jobs/rules";
import { folderBadge, jobForFolder, parseRecentFolders } from "../src/screens/dashboard/rules";
import { readCsvScope, subjectsCsvFileName } from "../src/screens/subjectsCsv/rules";
import { reportCsvRows, reportFileName, reportTotals, visibleReportRows } from "../src/screens/reports/rules";
import type { PhotosPerSubjectRow } from "../src/screens/reports/api";

describe("job dialogs", () => {
  const form = { externalId: "RF-1", name: "Riverside Match", organizationId: 3, date: "", notes: "" };
  it.each([
    { label: "complete", patch: {}, want: null },
    { label: "a Job ID of blanks", patch: { externalId: "  " }, want: "Job ID is required" },
    { label: "no name", patch: { name: "" }, want: "Name is required" },
    { label: "no organization", patch: { organizationId: null }, want: "Organization is required" },
    { label: "the first missing field is named", patch: { externalId: "", organizationId: null }, want: "Job ID is required" },
  ])("$label", ({ patch, want }) => expect(jobFormProblem({ ...form, ...patch })).toBe(want));
});

describe("headshot file names", () => {
  it.each([
    ["number first", "/shoot/12_Jane_Doe.jpg", "Jane Doe", null],
    ["jersey second", "C:\\shoot\\Jane_12.jpg", "Jane", "12"],
    ["camera name kept", "IMG_0042.jpg", "IMG_0042", null],
    ["copy number and camel case", "JaneDoe (2).jpg", "Jane Doe", null],
    ["copy suffix", "Jane Doe copy 2.png", "Jane Doe", null],
    ["camera prefix with digits", "DSC01234_5.jpg", "DSC01234_5", null],
    ["leading underscore", "_Jane_12.jpg", "_Jane_12", null],
    ["hash candidate", "Mia_#7_x.jpg", "Mia", "7"],
    ["three-digit candidate is no jersey", "Mia_123.jpg", "Mia", null],
    ["jersey in the name", "Jane Doe 23.jpg", "Jane Doe", "23"],
    ["leading roll number", "03. Jane Doe.jpg", "Jane Doe", null],
    ["dot-file keeps its name", ".hidden", ".hidden", null],
    ["short camel part not split", "AbCd.jpg", "AbCd", null],
    ["two steps not split", "JaneMaryDoe.jpg", "JaneMaryDoe", null],
  ])("%s: %s", (_label, path, name, jersey) => {
    expect(guessFromFileName(path)).toEqual({ name, jersey });
  });

  it.each([
    ["leading number", "#7 Jane Doe", "Jane Doe", "7"],
    ["trailing number", "Jane Doe 23", "Jane Doe", "23"],
    ["three digits are name", "Jane Doe 123", "Jane Doe 123", null],
    ["hyphen and hash", "Jane  Doe - #9", "Jane Doe", "9"],
    ["name only", "  Jane   Doe ", "Jane Doe", null],
  ])("person field %s", (_label, text, name, jersey) => {
    expect(readPersonField(text)).toEqual({ name, jersey });
  });
});

describe("derived Person ID bases", () => {
  it.each([
    ["initials", { name: "2025-26 Beach Volleyball" }, "bv"],
    ["one word", { name: "Varsity" }, "vars"],
    ["no letters", { name: "2025 / 26" }, "p"],
    ["display name wins", { name: "x", display_name: "Junior Varsity" }, "jv"],
    ["accents and apostrophes", { name: "St. Mary’s Équipe" }, "sme"],
    ["at most six initials", { name: "a b c d e f g h" }, "abcdef"],
  ])("%s", (_label, sub, base) => {
    expect(derivedIdBase(sub)).toBe(base);
  });
});

describe("numbering after existing IDs", () => {
  it.each([
    ["case-insensitive match", "bvol", ["bvol0009", "BVOL0012"], 13],
    ["other forms ignored", "GP26", ["GP260007", "gp260012", "GP26A1", "XGP2699", "GP26"], 13],
    ["none", "GP26", [], 1],
    ["base with regex signs", "a.b", ["axb0009", "a.b0002"], 3],
  ])("%s", (_label, base, ids, next) => {
    expect(nextNumberAfter(base, ids)).toBe(next);
  });

  it.each([
    ["padded", "GP26", 13, 4, "GP260013"],
    ["never cut", "GP26", 150, 2, "GP26150"],
  ])("%s id", (_label, base, n, width, id) => {
    expect(paddedId(base, n, width)).toBe(id);
  });

  it("padding accepts only whole values from 1 to 10", () => {
    expect(["3", "10", "0", "11", "2.5", "", "x"].map((t) => readPadding(t, 4))).toEqual([3, 10, 4, 4, 4, 4, 4]);
  });
});

describe("case-insensitive duplicate checks", () => {
  it.each([
    ["trailing space and case", ["ab1", "cd2", "AB1 "], "AB1 "],
    ["unique", ["GP260013", "GP260014"], null],
    ["accented letters fold too", ["Émile", "émile"], "émile"],
  ])("%s", (_label, values, dup) => {
    expect(firstCaseInsensitiveDuplicate(values)).toBe(dup);
  });
});

describe("assign-by-category rows", () => {
  const subs = [
    { id: 1, display_name: "Ann", external_id: "A1" },
    { id: 2, display_name: "Bob", external_id: "B2" },
    { id: 3, display_name: "Cat", external_id: "C3" },
  ];
  it("skips assigned people and numbers the rest from the first number", () => {
    const rows = bulkRows(subs, new Set([2]), { usePersonId: false, base: " GP26 ", first: 13, padding: 4 });
    expect(rows.map((r) => [r.subjectId, r.eventId])).toEqual([
      [1, "GP260013"],
      [3, "GP260014"],
    ]);
    expect(bulkRows(subs, new Set(), { usePersonId: true, base: "", first: 1, padding: 4 }).map((r) => r.eventId)).toEqual(["A1", "B2", "C3"]);
  });
  it("stops an empty ID, then a duplicate, before anything is sent", () => {
    const rows = bulkRows(subs, new Set(), { usePersonId: true, base: "", first: 1, padding: 4 });
    expect(bulkProblem([])).toBe("Nothing to assign");
    expect(bulkProblem([{ ...rows[0], eventId: "ab1" }, { ...rows[1], eventId: " " }])).toBe("Bob: Person-Event ID is required");
    expect(bulkProblem([{ ...rows[0], eventId: "ab1" }, { ...rows[1], eventId: "AB1 " }])).toBe("Duplicate Person-Event ID in batch: AB1 ");
    expect(bulkProblem(rows)).toBeNull();
  });
  it.each([
    [{ created: 3, skipped_duplicate: 1, errored: 0 }, "Created 3 · 1 already assigned"],
    [{ created: 0, skipped_duplicate: 0, errored: 2 }, "Created 0 · 2 errored"],
  ])("message %#", (r, text) => {
    expect(bulkMessage(r)).toBe(text);
  });
});

function subject(id: number, display_name: string, extra: Partial<Subject> = {}): Subject {
  return {
    id, display_name, external_id: `P${id}`, organization_id: 1, grade_or_year: null, team_or_group: null, is_staff: false,
    notes: null, category_id: null, subcategory_id: null, thumbnail_path: null, jersey_number: null, position: null,
    reference: null, created_at: "", updated_at: "", ...extra,
  };
}

describe("people list order", () => {
  const list = [
    subject(1, "Zed Able", { jersey_number: "A1", position: "Setter" }),
    subject(2, "Amy Zane", { jersey_number: "10" }),
    subject(3, "Bea Cole", { jersey_number: " 2 ", position: "libero" }),
    subject(4, "Cal Bell"),
    subject(5, "Dee Ames", { jersey_number: "B" }),
  ];
  it.each([
    ["name keeps the answer", "name", [1, 2, 3, 4, 5]],
    ["number: 2, 10, then A1, B, then none", "number", [3, 2, 1, 5, 4]],
    ["last name", "last", [1, 5, 4, 3, 2]],
    ["position present first", "position", [3, 1, 2, 4, 5]],
  ] as const)("%s", (_label, order, ids) => {
    expect(visibleSubjects(list, "", order).map((s) => s.id)).toEqual(ids);
  });
  it("filters on name, Person ID, team, jersey and position", () => {
    expect(visibleSubjects(list, " SETT ", "name").map((s) => s.id)).toEqual([1]);
    expect(visibleSubjects(list, "p4", "name").map((s) => s.id)).toEqual([4]);
  });
});

describe("card selection", () => {
  const ids = [10, 11, 12, 13];
  const none: Selection = { ids: new Set(), anchor: null };
  const ids_ = (s: Selection) => [...s.ids].sort();
  it("shift without an anchor selects one card and anchors it", () => {
    const s = clickSelect(none, ids, 12, { shift: true, toggle: false });
    expect([ids_(s), s.anchor]).toEqual([[12], 12]);
  });
  it("shift adds the visible range; ctrl toggles and re-anchors", () => {
    let s = clickSelect(none, ids, 11, { shift: false, toggle: false });
    s = clickSelect(s, ids, 13, { shift: true, toggle: false });
    expect([ids_(s), s.anchor]).toEqual([[11, 12, 13], 11]);
    s = clickSelect(s, ids, 12, { shift: false, toggle: true });
    expect([ids_(s), s.anchor]).toEqual([[11, 13], 12]);
    s = clickSelect(s, ids, 10, { shift: false, toggle: false });
    expect([ids_(s), s.anchor]).toEqual([[10], 10]);
  });
});

describe("dashboard folders", () => {
  const jobs = [
    { id: 1, status: "complete", source_folder: "/shoots/a " },
    { id: 2, status: "draft", source_folder: "/shoots/a" },
    { id: 3, status: "active", source_folder: "/Shoots/B" },
    { id: 4, status: "draft", source_folder: null },
  ];
  it.each([
    ["first job in list order, trailing space trimmed", "/shoots/a", 1],
    ["letter case differs", "/shoots/b", null],
    ["slash direction differs", "\\Shoots\\B", null],
  ])("%s", (_label, folder, id) => {
    expect(jobForFolder(jobs, folder)?.id ?? null).toBe(id);
  });
  it.each([
    ["array", '["/a","","/b",3]', ["/a", "/b"]],
    ["not JSON", "{oops", []],
    ["not an array", '{"a":1}', []],
    ["missing", null, []],
  ])("recent setting %s", (_label, text, list) => {
    expect(parseRecentFolders(text)).toEqual(list);
  });
  it("badges", () => {
    expect([null, "complete", "processing", "active", "archived"].map(folderBadge)).toEqual(["Not run yet", "Delivered", "Processing", "Active", "archived"]);
  });
});

describe("CSV and report file names", () => {
  it.each([
    ["Smith & Sons Ltd.", "smith_sons_ltd__subjects.csv"],
    [undefined, "subjects_subjects.csv"],
    ["Équipe-A_1", "équipe-a_1_subjects.csv"],
  ])("subjects CSV for %s", (name, file) => {
    expect(subjectsCsvFileName(name)).toBe(file);
  });
  it.each([
    ["St. Mary's HS", "st-mary-s-hs-photos-per-person-2026-03-04.csv"],
    ["!!!", "report-photos-per-person-2026-03-04.csv"],
    [undefined, "report-photos-per-person-2026-03-04.csv"],
  ])("report for %s", (name, file) => {
    expect(reportFileName(name, new Date(2026, 2, 4))).toBe(file);
  });
  it("reads the scope from the address", () => {
    expect(readCsvScope("?org=7&cat=x&sub=12abc&label=A%20%E2%80%BA%20B")).toEqual({ org: 7, cat: null, sub: 12, label: "A › B" });
    expect(readCsvScope("")).toEqual({ org: null, cat: null, sub: null, label: null });
  });
});

describe("report rows", () => {
  const row = (id: number, photo_count: number, is_staff: boolean, display_name = `P${id}`): PhotosPerSubjectRow => ({
    subject_id: id, external_id: `E${id}`, display_name, team_or_group: null, jersey_number: null, is_staff,
    photo_count, job_count: 1, last_seen: null,
  });
  const rows = [row(1, 5, true), row(2, 0, false), row(3, 1200, false, 'Lee, "Al"')];
  it("hides staff and empty rows by the filters; totals count people with photos", () => {
    expect(visibleReportRows(rows, false, true).map((r) => r.subject_id)).toEqual([3]);
    const shown = visibleReportRows(rows, true, false);
    expect(shown.map((r) => r.subject_id)).toEqual([1, 2, 3]);
    expect(reportTotals(shown)).toEqual({ photos: 1205, people: 2 });
  });
  it("turns every value into text without grouping", () => {
    expect(reportCsvRows([rows[0], rows[2]])).toEqual([
      ["E1", "P1", "", "", "yes", "5", "1", ""],
      ["E3", 'Lee, "Al"', "", "", "", "1200", "1", ""],
    ]);
  });
});

describe("job photos", () => {
  const photos = [
    { id: 1, file_path: "/a.jpg", status: "matched" },
    { id: 2, file_path: "/b.jpg", status: "pending" },
  ];
  it("manual toggles need computed flags", () => {
    expect(visiblePhotos(photos, "all", { approved: false, added: false }, null).length).toBe(2);
    expect(visiblePhotos(photos, "all", { approved: true, added: false }, null)).toEqual([]);
    const flags = new Map([[1, { approved: true, added: false }], [2, { approved: true, added: true }]]);
    expect(visiblePhotos(photos, "all", { approved: true, added: true }, flags).map((p) => p.id)).toEqual([2]);
    expect(visiblePhotos(photos, "matched", { approved: true, added: false }, flags).map((p) => p.id)).toEqual([1]);
  });
});

describe("delete-visible scope text", () => {
  const data = {
    categories: [{ id: 1, organization_id: 1, name: "Varsity", description: null, sort_order: 0, subject_count: 2 }],
    subcategories: [{ id: 5, category_id: 1, name: "girls", display_name: "Girls", description: null, team_name: null, reference_base: null, sort_order: 0, subject_count: 2 }],
    uncategorized: 0,
  };
  it.each([
    ["all with a filter", { kind: "all" }, " jo ", "All subjects matching “jo”"],
    ["uncategorized", { kind: "uncategorized" }, "", "Uncategorized subjects"],
    ["category", { kind: "category", categoryId: 1 }, "", "Category “Varsity”"],
    ["team", { kind: "subcategory", categoryId: 1, subcategoryId: 5 }, "", "“Varsity › Girls”"],
    ["team without its category", { kind: "subcategory", categoryId: 9, subcategoryId: 5 }, "", "Subcategory “Girls”"],
    ["neither known", { kind: "subcategory", categoryId: 9, subcategoryId: 8 }, "", "Subcategory"],
    ["unknown category", { kind: "category", categoryId: 9 }, "", "Category"],
  ] as const)("%s", (_label, scope, filter, text) => {
    expect(scopeLabel(scope, data, filter)).toBe(text);
  });
});
