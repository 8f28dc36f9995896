import { describe, expect, it } from "vitest";
import {
  addQualifier,
  compose,
  emptyContext,
  formatPerson,
  hideNumber,
  normaliseTemplate,
  overlay,
  personOnPhoto,
  photoContext,
  resolvePhotoTokens,
  rosterRowContext,
  subjectContext,
  type Context,
} from "../src/screens/metadata/captionComposer";
import { TOKEN_CATALOG } from "../src/screens/metadata/tokenCatalog";

const photo = photoContext({ filePath: "/shoots/game/IMG_4823.JPG", captureTime: "2026:09:14 18:02:11", cameraSerial: " 3821094 " });
const person = (fields: Record<string, string>): Context => personOnPhoto(photo, overlay(emptyContext(), fields));
const named = (...names: string[]) => names.map((n) => person({ person_name: n }));

describe("token catalog", () => {
  it("holds every name once, in the editor's categories", () => {
    const names = TOKEN_CATALOG.map((t) => t.name);
    expect(names).toHaveLength(new Set(names).size);
    const cat = Object.fromEntries(TOKEN_CATALOG.map((t) => [t.name, t.category]));
    expect([cat.sequence, cat.event_id, cat.camera_serial, cat.vorlink_long1, cat.brantle_f]).toEqual(["subject", "assignment", "photo", "subject", "brantle"]);
    expect(names[0]).toBe("person_id");
    expect(names[names.length - 1]).toBe("brantle_f");
  });
});

describe("composing people into fields", () => {
  it.each([
    ["two people", ["Ann", "Ben"], "Ann and Ben"],
    ["three people", ["Ann", "Ben", "Cy"], "Ann, Ben, and Cy"],
    ["a name twice in another case", ["Ann", "ann", "Ben"], "Ann and Ben"],
    ["one person", ["Ann"], "Ann"],
  ])("single-text field, %s", (_label, names, expected) => {
    expect(compose({ headline: "{person_name}" }, named(...names), {}, []).headline).toBe(expected);
  });

  it.each([
    ["persons list", "persons", "Ann, Ben, Cy"],
    ["keywords list", "keywords", "Ann, Ben, Cy"],
  ])("%s lists each person once", (_label, field, expected) => {
    expect(compose({ [field]: "{person_name}" }, named("Ann", "Ben", "Cy", "ANN"), {}, [])[field]).toBe(expected);
  });

  it.each([
    ["hand-typed name stays, removed tag leaves", "Zed, Old Tag", ["ann", "old tag"], ["Ann"], "Zed, Ann"],
    ["entry holding a token is dropped", "{person_name}, Zed", [], ["Ann"], "Zed, Ann"],
    ["managed name of a tagged person stays listed once", "Ann", ["ann"], ["Ann"], "Ann"],
    ["no one tagged and nothing left gives the template", "Old Tag", ["old tag"], [], "{person_name}"],
  ])("list field: %s", (_label, current, managed, people, expected) => {
    expect(compose({ persons: "{person_name}" }, named(...people), { persons: current }, managed).persons).toBe(expected);
  });

  it("a managed name another person's template yields does not come back", () => {
    const ann = person({ person_name: "Ann", team: "Ben" });
    const out = compose({ keywords: "{person_name}, {team}" }, [ann], { keywords: "" }, ["ben", "ann"]);
    expect(out.keywords).toBe("Ann");
  });

  it.each([
    ["long form present", { long: "Ann Lee #4 of the Owls", person_name: "Ann Lee" }, "Ann Lee #4 of the Owls"],
    ["long form empty", { person_name: "Ann Lee" }, "Ann Lee"],
  ])("adjacent tokens are an alternation: %s", (_label, fields, expected) => {
    expect(compose({ headline: "{long}{person_name}" }, [person(fields)], {}, []).headline).toBe(expected);
  });

  it.each([
    ["{long}{person_name}", "{long|person_name}"],
    ["{common_code}{person_name}", "{common_code} {person_name}"],
    ["{long}{common_code}{person_name}{team}", "{long} {common_code} {person_name|team}"],
    ["{a} {b}", "{a} {b}"],
    ["{Upper}{x}", "{Upper}{x}"],
  ])("normalises %s to %s", (template, expected) => {
    expect(normaliseTemplate(template)).toBe(expected);
  });

  it("a common code and a name render one space apart", () => {
    const ctx = personOnPhoto(
      photoContext({ filePath: "a.jpg", codes: [{ col_b: " scores a touchdown " }, { col_b: "" }, { col_b: "late" }] }),
      overlay(emptyContext(), { person_name: "Ann" }),
    );
    expect(compose({ headline: "{common_code}{person_name}" }, [ctx], {}, []).headline).toBe("scores a touchdown late Ann");
  });

  it.each([
    ["spaces before punctuation go", "{person_name} , of {team} !", { person_name: "Ann", team: "Owls" }, "Ann, of Owls!"],
    ["runs of white space become one", "{person_name}   of  {team}", { person_name: "Ann", team: "Owls" }, "Ann of Owls"],
    ["empty result gives the template", "{team}", { person_name: "Ann" }, "{team}"],
  ])("single-text tidying: %s", (_label, template, fields, expected) => {
    expect(compose({ headline: template }, [person(fields)], {}, []).headline).toBe(expected);
  });

  it("fields without a token, and no people at all", () => {
    expect(compose({ headline: "Fixed", city: "{person_name}" }, [], {}, [])).toEqual({ city: "{person_name}" });
  });
});

describe("hide number", () => {
  const forms = {
    jersey_number: "12",
    long1: "Owls Jane Doe (12)",
    long2: "Jane Doe #12 of the Owls",
    long3: "Owls forward Jane Doe ( #12 )",
    long4: "Jane Doe No. 12, Owls",
    col_b: "Jane Doe #123",
    col_c: "12",
    iptc_persons: "Jane Doe #12",
    own_names: "Jane Doe #12",
  };

  it.each([
    ["jersey_number", ""],
    ["long1", "Owls Jane Doe"],
    ["long2", "Jane Doe of the Owls"],
    ["long3", "Owls forward Jane Doe"],
    ["long4", "Jane Doe, Owls"],
    ["col_b", "Jane Doe #123"],
    ["col_c", ""],
    ["iptc_persons", "Jane Doe #12"],
    ["own_names", "Jane Doe #12"],
  ])("%s becomes %j", (key, expected) => {
    expect(hideNumber(overlay(emptyContext(), forms))[key]).toBe(expected);
  });

  it.each([
    ["from a long form in parentheses", { long1: "Owls Jane (7)", long2: "Jane #7 of the Owls" }, "Jane of the Owls"],
    ["from a hash form in a column", { col_d: "Jane #9", long2: "Jane #9 of the Owls" }, "Jane of the Owls"],
    ["four digits are no number", { long2: "Jane #1234 of the Owls" }, "Jane #1234 of the Owls"],
  ])("without a jersey number, the number comes %s", (_label, fields, expected) => {
    expect(hideNumber(overlay(emptyContext(), fields)).long2).toBe(expected);
  });
});

describe("qualifier", () => {
  it.each([
    ["right", "Jane Doe #4, right,"],
    ["  right  ", "Jane Doe #4, right,"],
    ["   ", "Jane Doe #4"],
    [null, "Jane Doe #4"],
  ])("qualifier %j", (q, expected) => {
    const out = addQualifier(overlay(emptyContext(), { long2: "Jane Doe #4 ", person_name: "Jane Doe" }), q);
    expect(out.long2).toBe(q && q.trim() ? expected : "Jane Doe #4 ");
    expect(out.person_name).toBe("Jane Doe");
    expect(out.long1).toBe("");
  });
});

describe("photo context", () => {
  it.each([
    ["capture_date", "09/14/2026"],
    ["capture_date_iso", "2026-09-14"],
    ["yr4", "2026"],
    ["yr2", "26"],
    ["month", "09"],
    ["month_name", "September"],
    ["month3", "Sep"],
    ["imap", "September"],
    ["day", "14"],
    ["day2", "14"],
    ["dow", "Monday"],
    ["dow3", "Mon"],
    ["filename", "IMG_4823.JPG"],
    ["filename_no_ext", "IMG_4823"],
    ["camera_serial", "3821094"],
  ])("%s is %j", (key, expected) => {
    expect(photo[key]).toBe(expected);
  });

  it.each([
    ["not a date", "garbage"],
    ["no capture time", ""],
    ["a month the calendar lacks", "2026:13:01 00:00:00"],
  ])("%s leaves the date tokens empty, the rest resolves", (_label, captureTime) => {
    const now = new Date(2026, 11, 5, 10, 0, 0);
    const ctx = photoContext({ filePath: "C:\\shoots\\.hidden", captureTime, cameraSerial: "A1", now });
    for (const k of ["capture_date", "capture_date_iso", "yr4", "month", "day", "dow"]) expect(ctx[k]).toBe("");
    expect([ctx.filename, ctx.filename_no_ext, ctx.today_iso, ctx.camera_serial]).toEqual([".hidden", ".hidden", "2026-12-05", "A1"]);
  });

  it("a single-digit day loses its zero only in day", () => {
    const ctx = photoContext({ filePath: "a.jpg", captureTime: "2026:03:05" });
    expect([ctx.day, ctx.day2, ctx.dow]).toEqual(["5", "05", "Thursday"]);
  });

  it("iptc values are trimmed, brantle columns carried, no codes set no code tokens", () => {
    const ctx = photoContext({ filePath: "a.jpg", values: { title_object_name: "  Final  ", city: "" }, brantle: { col_d: "first inning" } });
    expect([ctx.iptc_title, ctx.iptc_city, ctx.brantle_d, ctx.common_code]).toEqual(["Final", "", "first inning", ""]);
  });
});

describe("person contexts", () => {
  const subject = {
    external_id: "RU-1",
    display_name: "Ann Marie Lee",
    jersey_number: "4",
    grade_or_year: "Senior",
    team_or_group: "Owls",
    notes: null,
    position: "Forward",
    reference: "REF-1",
  };

  it("a subject gets its record, name parts, long forms and aliases", () => {
    const ctx = subjectContext(subject, { categoryName: "Soccer", longStyle: "long1" });
    expect(ctx.person_id).toBe("RU-1");
    expect([ctx.first_name, ctx.last_name, ctx.fullname, ctx.category, ctx.grade]).toEqual(["Ann", "Marie Lee", "Ann Marie Lee", "Soccer", "Senior"]);
    expect(ctx.vorlink_long).toBe(ctx.vorlink_long2);
    expect(ctx.long).toBe(ctx.vorlink_long1);
    expect(ctx.long1).toBe(ctx.vorlink_long1);
    expect(ctx.vorlink_long2).toContain("#4");
  });

  it.each([
    ["one-word name repeats as last name", "Cher", ["Cher", "Cher"]],
    ["several words", "Ann Lee", ["Ann", "Lee"]],
  ])("%s", (_label, name, expected) => {
    const ctx = subjectContext({ ...subject, display_name: name });
    expect([ctx.first_name, ctx.last_name]).toEqual(expected);
  });

  it("a roster row reads its columns through the layout and fills gaps from the record", () => {
    const layout = {
      col2: { type: "preset" as const, value: "name" },
      col3: { type: "preset" as const, value: "number2" },
      col4: { type: "preset" as const, value: "pos1" },
      col5: { type: "preset" as const, value: "pos2" },
      col6: { type: "preset" as const, value: "long3" },
    };
    const record = formatPerson({ name: "Ben Ode", number: "9", position: "QB", team: "Owls" }, null, "long2");
    const ctx = rosterRowContext({ col_b: "Ben Ode", col_c: "#9", col_d: "", col_e: "quarterback", col_f: "Owls QB Ben" }, layout, record);
    expect([ctx.person_name, ctx.jersey_number, ctx.position, ctx.long3, ctx.vorlink_long3]).toEqual(["Ben Ode", "9", "quarterback", "Owls QB Ben", "Owls QB Ben"]);
    expect([ctx.team, ctx.long2, ctx.long, ctx.first_name]).toEqual(["Owls", record.long2, record.long, "Ben"]);
    expect([ctx.col_b, ctx.col_c]).toEqual(["Ben Ode", "#9"]);
  });

  it("a row without a name anywhere falls back to column B", () => {
    const layout = { col2: { type: "custom" as const, value: "{name}" } };
    const record = formatPerson({ name: "", number: "", position: "", team: "" }, null, undefined);
    expect(rosterRowContext({ col_b: "Cy", col_c: null, col_d: null, col_e: null, col_f: null }, layout, record).person_name).toBe("Cy");
  });
});

describe("photo-side tokens after composing", () => {
  it.each([
    ["person tokens left with no one tagged come out empty", "headline", "{person_name} at {filename} on {dow}", "at IMG_4823.JPG on Monday"],
    ["list entries render, empties and repeats drop", "keywords", "{person_name}, {month_name}, september, {yr4}", "September, 2026"],
    ["a value without tokens stays", "headline", "Plain  text ,", "Plain  text ,"],
    ["common codes are not photo facts", "headline", "{common_code} {camera_serial}", "3821094"],
    ["an alternation takes the first photo fact", "headline", "{person_name|filename_no_ext}", "IMG_4823"],
  ])("%s", (_label, field, value, expected) => {
    const ctx = overlay(photo, { common_code: "scores" });
    expect(resolvePhotoTokens(field, value, ctx)).toBe(expected);
  });
});
