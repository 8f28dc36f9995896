// The naming-pattern language: every listed token, the aliases, cleaning,
// people names, sequence padding and one number per RAW+JPEG capture.
import { describe, expect, it } from "vitest";
import {
  TOKEN_LIST,
  cleanName,
  isKnownToken,
  metadataTokens,
  peopleText,
  readPeopleSettings,
  renderPattern,
  targetNames,
  tokenInsertText,
  usablePattern,
  type PatternPhoto,
  type RenderContext,
} from "../src/screens/files/namingPattern";

// 2026-05-28 14:23:05 as the camera wrote it (a Thursday).
const CAPTURE = Date.UTC(2026, 4, 28, 14, 23, 5) / 1000;

const photo = (over: Partial<PatternPhoto> = {}): PatternPhoto => ({
  file_path: "/cards/EOS/Finals/IMG_4023.CR3",
  file_name: "IMG_4023.CR3",
  extension: "cr3",
  capture_at: CAPTURE,
  capture_subsec_ms: 120,
  modified_at: null,
  ...over,
});

const META: Record<string, string> = {
  "XMP-photoshop:Headline": "Finals: Day 2.",
  "XMP-dc:Title": "Opening serve",
  "XMP-dc:Description": "Team warms up",
  "XMP-photoshop:Credit": "Studio North",
  "XMP-photoshop:Source": "Wire",
  "XMP-dc:Rights": "(c) 2026",
  "XMP-dc:Creator": "K Lund",
  "XMP-photoshop:Instructions": "Embargo",
  "XMP-photoshop:CaptionWriter": "KL",
  "XMP-photoshop:TransmissionReference": "J2611",
  "XMP-photoshop:City": "Tromso",
  "XMP-photoshop:State": "Troms",
  "XMP-photoshop:Country": "Norway",
  "XMP-iptcExt:PersonInImage": "Ana Ruiz, Bo Li",
  "IFD0:Make": "Acme",
  "IFD0:Model": "ACME X1",
  "ExifIFD:LensModel": "70-200mm F2.8",
  "ExifIFD:ISO": "3200",
  "ExifIFD:SerialNumber": "0123456",
  "ExifIFD:ExposureTime": "1/1000",
  "ExifIFD:FNumber": "2.8",
  "ExifIFD:FocalLength": "200.0 mm",
};

const ctx = (over: Partial<RenderContext> = {}): RenderContext => ({
  photo: photo(),
  rating: { rating: 4, color_label: "red" },
  seq: 7,
  seqDigits: 3,
  meta: META,
  now: new Date(2026, 5, 2, 9, 0, 0),
  ...over,
});

const one = (token: string, c: RenderContext = ctx()) => renderPattern(`{${token}}`, c, false);

describe("tokens", () => {
  const expected: [string, string][] = [
    ["date", "2026-05-28"],
    ["datetime", "20260528_142305"],
    ["year4", "2026"],
    ["year2", "26"],
    ["month", "05"],
    ["day", "28"],
    ["month_name", "May"],
    ["month3", "May"],
    ["dow", "Thursday"],
    ["dow3", "Thu"],
    ["capture_date", "05-28-2026"],
    ["time", "142305"],
    ["timems", "142305120"],
    ["hour", "14"],
    ["minute", "23"],
    ["second", "05"],
    ["ms", "120"],
    ["seq", "007"],
    ["todayyear4", "2026"],
    ["todayyear2", "26"],
    ["todaymonth0", "06"],
    ["todayday0", "02"],
    ["name", "IMG_4023"],
    ["ext", "cr3"],
    ["rating", "4"],
    ["color", "red"],
    ["folder", "Finals"],
    ["headline", "Finals- Day 2"],
    ["title", "Opening serve"],
    ["description", "Team warms up"],
    ["credit", "Studio North"],
    ["writer", "KL"],
    ["source", "Wire"],
    ["copyright", "(c) 2026"],
    ["creator", "K Lund"],
    ["persons", "Ana_Ruiz, Bo_Li"],
    ["instructions", "Embargo"],
    ["jobid", "J2611"],
    ["city", "Tromso"],
    ["state", "Troms"],
    ["country", "Norway"],
    ["camera", "ACME X1"],
    ["make", "Acme"],
    ["model", "ACME X1"],
    ["lens", "70-200mm F2.8"],
    ["iso", "3200"],
    ["shutter", "1-1000"],
    ["aperture", "2.8"],
    ["focal", "200.0 mm"],
    ["serial", "0123456"],
  ];
  it.each(expected)("{%s} gives %s", (token, value) => {
    expect(one(token)).toBe(value);
  });

  it("lists 49 tokens in the panel, each one the language knows", () => {
    expect(TOKEN_LIST).toHaveLength(49);
    const names = TOKEN_LIST.map((t) => tokenInsertText(t.label).slice(1, -1));
    expect(names.filter((n) => !isKnownToken(n))).toEqual([]);
    expect(tokenInsertText("{seq} / {seq:N}")).toBe("{seq}");
    // Every listed token appears in the value table above.
    expect(names.filter((n) => !expected.some(([t]) => t === n))).toEqual([]);
  });

  const aliases: [string, string][] = [
    ["head", "headline"],
    ["fldr", "folder"],
    ["cwrt", "writer"],
    ["seqn", "seq"],
    ["credit_line", "credit"],
    ["jobname", "jobid"],
    ["minutes", "minute"],
    ["min", "minute"],
    ["seconds", "second"],
    ["sec", "second"],
    ["milliseconds", "ms"],
    ["msec", "ms"],
    ["subsec", "ms"],
    ["yr4", "year4"],
    ["yr2", "year2"],
    ["day2", "day"],
    ["capture_date_iso", "date"],
    ["filename_no_ext", "name"],
    ["camera_serial", "serial"],
    ["imap", "month_name"],
    ["year", "year4"],
    ["iptcyear4", "year4"],
    ["iptcyear2", "year2"],
    ["iptcmonth0", "month"],
    ["iptcday0", "day"],
  ];
  it.each(aliases)("{%s} reads as {%s}", (alias, canonical) => {
    expect(one(alias)).toBe(one(canonical));
    expect(one(alias)).not.toBe(`{${alias}}`);
  });
});

describe("rendering", () => {
  it.each([
    // pattern, context change, result
    ["{date}_{name}_{seq}", { seq: 1 }, "2026-05-28_IMG_4023_001.cr3"],
    ["{seq:3}", { seq: 7, seqDigits: 1 }, "007.cr3"],
    ["{seq}", { seq: 7, seqDigits: 1 }, "7.cr3"],
    ["{seq:2}", { seq: 123 }, "123.cr3"],
    ["{seq:4}", { seq: 7 }, "0007.cr3"],
    ["{seq}", { seq: 7, seqDigits: 0 }, "7.cr3"],
    ["{foo}_{seq}", { seq: 2 }, "{foo}_002.cr3"],
    ["{foo:bar}", {}, "{foo:bar}.cr3"],
    ["{seq}.JPG", {}, "007.JPG"],
    ["{seq}.", {}, "007..cr3"],
    ["{color}", { rating: null }, "none.cr3"],
    ["{rating}", { rating: null }, "0.cr3"],
  ] as [string, Partial<RenderContext>, string][])("%s with %o gives %s", (pattern, over, out) => {
    expect(renderPattern(pattern, ctx(over))).toBe(out);
  });

  it("uses the local modification time without a capture time, and nothing with neither", () => {
    const modified = new Date(2025, 0, 3, 4, 5, 6).getTime() / 1000;
    expect(one("datetime", ctx({ photo: photo({ capture_at: null, modified_at: modified }) }))).toBe("20250103_040506");
    expect(one("datetime", ctx({ photo: photo({ capture_at: null, modified_at: null }) }))).toBe("");
  });

  it("pads sub-seconds from the listing on the left and from the tag on the right", () => {
    expect(one("timems", ctx({ photo: photo({ capture_subsec_ms: 8 }) }))).toBe("142305008");
    const none = ctx({ photo: photo({ capture_subsec_ms: null }), meta: {} });
    expect(one("timems", none)).toBe("142305000");
    expect(one("ms", none)).toBe("");
    expect(one("ms", ctx({ photo: photo({ capture_subsec_ms: null }), meta: { "ExifIFD:SubSecTimeOriginal": " 4 " } }))).toBe("400");
    expect(one("ms", ctx({ photo: photo({ capture_subsec_ms: null }), meta: { "ExifIFD:SubSecTimeOriginal": "12345" } }))).toBe("123");
  });

  it("joins make and model unless the model starts with the make", () => {
    expect(one("camera", ctx({ meta: { "IFD0:Make": "Acme Corp", "IFD0:Model": "Acme X9" } }))).toBe("Acme Corp Acme X9");
    expect(one("camera", ctx({ meta: { "IFD0:Model": "X9" } }))).toBe("X9");
    expect(one("camera", ctx({ meta: { "IFD0:Make": "Acme" } }))).toBe("Acme");
  });

  it("knows which tokens need metadata and which patterns are usable", () => {
    expect(metadataTokens("{head}_{seq}_{headline}_{subsec}_{camera}")).toEqual(["headline", "ms", "camera"]);
    expect(metadataTokens("{date}_{name}_{seq}")).toEqual([]);
    expect(usablePattern("2026_final")).toBe(false);
    expect(usablePattern("{foo}")).toBe(true);
  });
});

describe("cleaning and people", () => {
  it.each([
    ["a/b\\c:d", "a-b-c-d"],
    ['x*?"<>|y', "xy"],
    ["  two   spaces\u00a0here  ", "two spaces here"],
    // A tab is a control character: dropped before spaces are collapsed.
    ["tab\there", "tabhere"],
    ["tail... . ", "tail"],
    ["bell\u0007\u007fend", "bellend"],
  ])("cleans %j to %j", (raw, out) => {
    expect(cleanName(raw)).toBe(out);
  });

  it("writes people with accents and quotes removed, at most the maximum and the count of the rest", () => {
    expect(peopleText("Zoë O'Neil, José  Díaz , , “Ed”")).toBe("Zoe_ONeil, Jose_Diaz, “Ed”");
    expect(peopleText("A One, B Two, C Three, D Four, E Five")).toBe("A_One, B_Two, C_Three, 2");
    expect(peopleText("A One, B Two", { nameSep: "-", personSep: "+", max: 0 })).toBe("A-One+B-Two");
    expect(peopleText("_x_, -y-")).toBe("x, y");
  });

  it("keeps the default for a people setting that breaks its rule", () => {
    expect(readPeopleSettings({ rename_persons_name_sep: "/", rename_persons_person_sep: "", rename_persons_max: "21" })).toEqual({
      nameSep: "_",
      personSep: ", ",
      max: 3,
    });
    expect(readPeopleSettings({ rename_persons_name_sep: "--", rename_persons_person_sep: " & ", rename_persons_max: "0" })).toEqual({
      nameSep: "--",
      personSep: " & ",
      max: 0,
    });
  });
});

describe("target names", () => {
  const file = (name: string, ext: string, at = CAPTURE): PatternPhoto => ({
    file_path: `/shoot/${name}`,
    file_name: name,
    extension: ext,
    capture_at: at,
    capture_subsec_ms: null,
    modified_at: null,
  });

  it("gives the RAW and JPEG of one frame one number and one stem, each with its own extension", () => {
    const files = [file("IMG_1.CR3", "cr3"), file("IMG_1.JPG", "jpg"), file("IMG_2.JPG", "jpg")];
    const names = targetNames(files, { pattern: "{date}_{seq}", seqStart: 1, seqDigits: 3 });
    expect([...names.values()]).toEqual(["2026-05-28_001.CR3", "2026-05-28_001.JPG", "2026-05-28_002.JPG"]);
  });

  it("renders a capture from its raster file and keeps the stem only", () => {
    const files = [file("A.CR3", "cr3", CAPTURE), { ...file("a.jpg", "jpg"), file_name: "a.jpg", file_path: "/shoot/a.jpg" }];
    const names = targetNames(files, { pattern: "{name}-{ext}.tif", seqStart: 1, seqDigits: 1 });
    expect([...names.values()]).toEqual(["a-jpg.CR3", "a-jpg.jpg"]);
  });
});
