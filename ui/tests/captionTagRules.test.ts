import { describe, expect, it } from "vitest";
import {
  additiveTag,
  chosenQualifier,
  badgeFor,
  candidates,
  compareShortcodes,
  completion,
  delimitedTarget,
  fold,
  moveBadge,
  savedOrder,
  shortcodeDelimiter,
  spaceTakes,
  tagQuery,
  type Badge,
  type BadgeLookups,
  type CommonCode,
  type Player,
} from "../src/screens/metadata/captionTagRules";
import { ledgerTag } from "./ledgerTag";
import type { PhotoIptcTag } from "../src/host/contract";

const tag = ledgerTag;
const player = (code: string, name: string): Player => ({ code, name, position: "", team: "" });
const PLAYERS = [player("12", "Ann Alder"), player("7", "Ben Birch"), player("23", "Søren Ødegård"), player("9", "Mary Ann Cole"), player("30", "Dera Oak")];
const CODES: CommonCode[] = [{ code: "hnd", phrase: "hands off the ball", row: ["hands off the ball", null, null, null, null] }];
const NAMES: Record<string, string> = { "12": "Ann Alder", "7": "Ben Birch" };
const look: BadgeLookups = {
  columnB: (t) => NAMES[(t.roster_code ?? "").toLowerCase()] ?? null,
  subjectName: (id) => (id === 5 ? "Ann Alder" : null),
  phrase: (t) => (t.roster_code === "hnd" ? "hands off the ball" : null),
};
const badges = (tags: PhotoIptcTag[]) => tags.map((t) => badgeFor(t, look)).filter((b): b is Badge => b !== null);

describe("shortcodes and text", () => {
  it("sorts shortcodes in natural order", () => {
    expect(["A", "12", "7d", "7", "7o", "7x", "B"].sort(compareShortcodes)).toEqual(["7", "7o", "7d", "7x", "12", "A", "B"]);
  });
  it.each([
    { label: "one character", setting: "/", want: "/" },
    { label: "two characters fall back", setting: "//", want: "\\" },
    { label: "empty falls back", setting: "", want: "\\" },
    { label: "missing falls back", setting: null, want: "\\" },
  ])("delimiter: $label", ({ setting, want }) => expect(shortcodeDelimiter(setting)).toBe(want));
  it("folds letters, accents, quotes and case", () => {
    expect(fold("Søren Ødegård ŁĐ Straße “ÆŒ” ı–x\u00a0y")).toBe('soren odegard ld strasse "aeoe" i-x y');
  });
});

describe("tag box candidates", () => {
  const order = (q: string) => candidates(tagQuery(q, "\\"), PLAYERS, CODES).map((c) => (c.kind === "player" ? c.player.code : c.code.code));
  it.each([
    { label: "no query lists players by shortcode, then codes", q: "", want: ["7", "9", "12", "23", "30", "hnd"] },
    { label: "the exact code comes first", q: "12", want: ["12"] },
    { label: "a word start ranks before a plain contains", q: "der", want: ["30", "12"] },
    { label: "at equal rank the natural order holds", q: "ann", want: ["9", "12"] },
    { label: "a phrase finds the common code", q: "hands", want: ["hnd"] },
    { label: "delimiters are dropped from the query", q: "\\ben", want: ["7"] },
  ])("$label", ({ q, want }) => expect(order(q)).toEqual(want));

  it.each([
    { label: "the rest of the name", typed: "Ann", c: 0, want: " Alder" },
    { label: "the rest of the code and the name", typed: "2", c: 3, want: "3 → Søren Ødegård" },
    { label: "a later word of the name", typed: "ald", c: 0, want: " → Ann Alder" },
    { label: "an accent-free prefix of the name", typed: "Soren", c: 3, want: " Ødegård" },
    { label: "nothing for a match inside a word", typed: "lde", c: 0, want: null },
  ])("completion: $label", ({ typed, c, want }) => expect(completion(typed, { kind: "player", player: [PLAYERS[0], PLAYERS[1], PLAYERS[3], PLAYERS[2]][c] })).toBe(want));

  it("a jersey number finds the player of a roster whose codes are not numbers", () => {
    const ROSTER: Player[] = [
      { code: "sc", name: "Sheldon Cooper", position: "", team: "", number: "7" },
      { code: "lh", name: "Leonard Hofstadter", position: "", team: "", number: "17" },
      { code: "h7", name: "Howard Wolowitz", position: "", team: "", number: "3" },
    ];
    const codes = (q: string) => candidates(tagQuery(q, "\\"), ROSTER, []).map((c) => (c.kind === "player" ? c.player.code : ""));
    // The wearer of 7 first, then the code holding a 7; 17 is another number.
    expect(codes("7")).toEqual(["sc", "h7"]);
    expect(codes("1")).toEqual(["lh"]);
    expect(codes("#17")).toEqual(["lh"]);
    expect(codes("3")).toEqual(["h7"]);
  });

  it("space takes the candidate unless a name goes on after it", () => {
    expect(spaceTakes("Mary", PLAYERS)).toBe(false);
    expect(spaceTakes("Alder", PLAYERS)).toBe(true);
  });

  it.each([
    { label: "a player code between two delimiters", typed: "\\23\\", codes: CODES, want: "23" },
    { label: "a common code between two delimiters", typed: "x \\HND\\", codes: CODES, want: "hnd" },
    { label: "a code that is both a player and a common code tags nothing", typed: "\\23\\", codes: [...CODES, { code: "23", phrase: "x", row: [] }], want: null },
    { label: "only one delimiter", typed: "23\\", codes: CODES, want: null },
    { label: "an unknown code", typed: "\\99\\", codes: CODES, want: null },
  ])("delimited: $label", ({ typed, codes, want }) => {
    const t = delimitedTarget(typed, "\\", PLAYERS, codes);
    expect(t === null ? null : t.kind === "player" ? t.player.code : t.code.code).toBe(want);
  });
});

describe("badges", () => {
  it.each([
    { label: "a roster tag with its name", t: tag(1, "csv_roster", "12"), want: { group: "person", label: "Ann Alder", title: "12 — Ann Alder" } },
    { label: "a roster tag the roster no longer has", t: tag(1, "csv_roster", "99"), want: { group: "person", label: "99", title: "99 — not in the bound roster, so nothing resolves from it" } },
    { label: "a roster tag without its number", t: tag(1, "csv_roster", "7", { hide_number: true }), want: { group: "person", label: "Ben Birch", title: "7 — Ben Birch\nTagged without the jersey number" } },
    { label: "a Vorlink tag", t: tag(1, "vorlink_subject", null, { subject_id: 5 }), want: { group: "person", label: "Ann Alder", title: "Ann Alder — tagged through Vorlink" } },
    { label: "a Vorlink tag that no longer resolves", t: tag(1, "vorlink_subject", null, { subject_id: 8 }), want: { group: "person", label: "Subject #8", title: "Subject #8 — tagged through Vorlink; this subject no longer resolves to a name" } },
    { label: "a code with its phrase", t: tag(1, "common_code", "hnd"), want: { group: "code", label: "hnd", title: "hnd — hands off the ball" } },
    { label: "a code without a phrase", t: tag(1, "common_code", "zz"), want: { group: "code", label: "zz", title: "zz — no phrase for this code in the assigned sets" } },
  ])("$label", ({ t, want }) => expect(badgeFor(t, look)).toMatchObject(want));

  const tags = [tag(1, "csv_roster", "12"), tag(2, "common_code", "hnd"), tag(3, "csv_roster", "7"), tag(4, "note", null), tag(-1, "common_code", "zz")];
  it.each([
    { label: "a person moves past the next person, the codes follow the people", id: 1, step: 1 as const, seq: false, want: [3, 1, 2, -1, 4] },
    { label: "a code moves inside the codes", id: -1, step: -1 as const, seq: false, want: [1, 3, -1, 2, 4] },
    { label: "in one group a person moves past a code", id: 1, step: 1 as const, seq: true, want: [2, 1, 3, -1, 4] },
  ])("move: $label", ({ id, step, seq, want }) => {
    const out = moveBadge(tags, badges(tags), id, step, seq);
    expect(out?.map((t) => t.id)).toEqual(want);
    expect(savedOrder(out!)).toEqual(want.filter((x) => x !== -1));
  });
  it("a badge at the end of its group does not move", () => {
    expect(moveBadge(tags, badges(tags), 3, 1, false)).toBeNull();
    expect(moveBadge(tags, badges(tags), 2, -1, false)).toBeNull();
  });
});

describe("tagging a player additively", () => {
  const ann = player("12", "Ann Alder");
  it.each([
    { label: "untagged adds", tags: [], hide: false, want: "add" },
    { label: "tagged with the number shown, Shift hides it", tags: [tag(1, "csv_roster", "12")], hide: true, want: "set-number" },
    { label: "tagged without the number, Enter shows it", tags: [tag(1, "csv_roster", "12", { hide_number: true })], hide: false, want: "set-number" },
    { label: "tagged the same way is already tagged", tags: [tag(1, "csv_roster", "12")], hide: false, want: "already" },
    { label: "a Vorlink tag of the same name counts as tagged", tags: [tag(1, "vorlink_subject", null, { subject_id: 5 })], hide: false, want: "already" },
    { label: "a tag of another roster does not count", tags: [tag(1, "csv_roster", "12", { roster_id: 2 })], hide: false, want: "add" },
    { label: "a code that now names someone else is replaced", tags: [tag(1, "csv_roster", "7")], hide: false, who: player("7", "Cy Dunn"), want: "replace" },
  ])("$label", ({ tags, hide, who, want }) => expect(additiveTag(tags, 1, who ?? ann, hide, look).kind).toBe(want));
});

describe("qualifier", () => {
  it.each([
    { label: "a new one is set", current: null, chosen: "left", want: "left" },
    { label: "another replaces it", current: "left", chosen: "top", want: "top" },
    { label: "the current one again removes it", current: "left", chosen: "left", want: null },
    { label: "clear removes it", current: "top", chosen: "clear", want: null },
  ])("$label", ({ current, chosen, want }) => expect(chosenQualifier(current, chosen)).toBe(want));
});
