// The caption panel's card rules, the new common code and the folder's
// Vorlink scope: what a card click does and says, what a new code is refused
// for and how the quick-codes set is written, and which folder selection is
// in force.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { addQuickCode, appendCodeRow, newCodeRefusal } from "../src/screens/metadata/captionNewCode";
import { codesOfSets } from "../src/screens/metadata/captionRoster";
import { codeCardTitle, playerCardTitle, togglePlayer, type BadgeLookups } from "../src/screens/metadata/captionTagRules";
import { codeSetScope, folderSelection, SCOPE_PREFIX } from "../src/screens/metadata/tagPeopleScope";
import { ledgerTag } from "./ledgerTag";
import { backEnd } from "./scriptedBackEnd";
import type { Subject } from "../src/host/contract";

afterEach(() => setBridgeForTests(null));

const NAMES: Record<string, string> = { "12": "Ann Alder", "7": "Old Name", k5: "Kim Kale" };
const look: BadgeLookups = {
  columnB: (t) => NAMES[t.roster_code ?? ""] ?? null,
  subjectName: (id) => (id === 40 ? "Cy Dunn" : null),
  phrase: () => null,
};
const card = (code: string, name: string, columns = [name, `${name} #${code}`, code, "", ""]) => ({ code, name, position: "", team: "", number: code, columns });
const LABELS = ["Name", "Long", "Number", "Team", "Position"];

describe("roster cards", () => {
  it.each([
    { label: "untagged player is added", tags: [], player: card("12", "Ann Alder"), kind: "add", head: "Tag Ann Alder" },
    { label: "tagged player comes off", tags: [ledgerTag(1, "csv_roster", "12")], player: card("12", "Ann Alder"), kind: "remove", head: "Tagged — click to remove from this photo" },
    { label: "a code that names someone else now is replaced", tags: [ledgerTag(2, "csv_roster", "7")], player: card("7", "Ben Birch"), kind: "replace", head: 'Tagged as "Old Name" — click to update to Ben Birch' },
    { label: "a Vorlink tag of the same name counts as tagged", tags: [ledgerTag(3, "vorlink_subject", null, { subject_id: 40 })], player: card("23", "Cy Dunn"), kind: "remove", head: "Tagged — click to remove from this photo" },
    { label: "a tag stored lower-cased counts for a code written in capitals", tags: [ledgerTag(5, "csv_roster", "k5")], player: card("K5", "Kim Kale"), kind: "remove", head: "Tagged — click to remove from this photo" },
    { label: "a roster tag of another roster does not count", tags: [ledgerTag(4, "csv_roster", "12", { roster_id: 9 })], player: card("12", "Ann Alder"), kind: "add", head: "Tag Ann Alder" },
  ])("$label", ({ tags, player, kind, head }) => {
    const outcome = togglePlayer(tags, 1, player, look);
    expect(outcome.kind).toBe(kind);
    const old = outcome.kind === "add" ? undefined : outcome.old;
    expect(playerCardTitle(player, player.columns[0], old, look, LABELS, 0).split("\n")).toEqual([head, `Long: ${player.name} #${player.code}`, `Number: ${player.code}`]);
  });

  it("says so when the display column is empty, and lists the other columns without it", () => {
    const p = card("12", "Ann Alder", ["Ann Alder", "", "12", "Owls", ""]);
    expect(playerCardTitle(p, p.columns[1], undefined, look, LABELS, 1)).toBe("No value for this column\nName: Ann Alder\nNumber: 12\nTeam: Owls");
  });

  it("titles a code card with its further columns", () => {
    expect(codeCardTitle({ code: "hnd", phrase: "hands off", row: ["hands off", null, "foul", " ", null] }, false)).toBe("hnd\nhands off\nCol D: foul\nClick to tag");
    expect(codeCardTitle({ code: "hnd", phrase: "hands off", row: ["hands off", null, null, null, null] }, true)).toBe("hnd\nhands off\nTagged — click to remove from this photo");
  });
});

describe("new common code", () => {
  const roster = { rosterId: 1, players: [card("12", "Ann Alder")], codes: [{ code: "hnd", phrase: "hands off", row: [] }] };
  it.each([
    { label: "no roster", code: "fk", phrase: "free kick", r: { ...roster, rosterId: null }, says: "Bind a roster to this folder first" },
    { label: "empty code", code: "  ", phrase: "free kick", r: roster, says: "A code is one word, no spaces — e.g. hnd" },
    { label: "two words", code: "free kick", phrase: "free kick", r: roster, says: "A code is one word, no spaces — e.g. hnd" },
    { label: "empty phrase", code: "fk", phrase: " ", r: roster, says: "Enter the phrase the code writes" },
    { label: "a player's code", code: "12", phrase: "twelve", r: roster, says: '"12" is already a code or a player on this roster' },
    { label: "a code in another case", code: " HND ", phrase: "hands", r: roster, says: '"hnd" is already a code or a player on this roster' },
    { label: "a new code", code: " FK ", phrase: "free kick", r: roster, says: null },
  ])("$label", ({ code, phrase, r, says }) => expect(newCodeRefusal(code, phrase, r)).toBe(says));

  it("renumbers the set's rows in sort order and appends the new one", () => {
    const rows = [
      { code: "b", col_b: "bee", sort_index: 7 },
      { code: "a", col_b: "ay", sort_index: 3 },
    ];
    expect(appendCodeRow(rows, "fk", "free kick").map((r) => [r.code, r.col_b, r.sort_index])).toEqual([
      ["a", "ay", 0],
      ["b", "bee", 1],
      ["fk", "free kick", 2],
    ]);
  });

  it("creates the quick-codes set once, assigned beside the template's sets, and appends to it", async () => {
    let sets = [{ id: 3, name: "Penalties" }];
    let rows: unknown[] = [];
    const sent = backEnd({
      code_sets_list: () => sets,
      roster_code_set_assignments_for_roster: () => [],
      code_set_assignments_for_template: () => [3],
      code_sets_create: ({ input }) => {
        sets = [...sets, { id: 8, name: (input as { name: string }).name }];
        return 8;
      },
      roster_code_set_assignments_replace_for_roster: () => null,
      code_set_rows_list: () => rows,
      code_set_rows_replace: (a) => {
        rows = a.rows as unknown[];
        return null;
      },
    });
    const roster = { rosterId: 1, templateId: 5, name: "Owls" };
    expect(await addQuickCode(roster, "FK", " free kick ")).toBe("Quick codes · Owls");
    expect(await addQuickCode(roster, "pk", "penalty kick")).toBe("Quick codes · Owls");
    expect(sent.filter((s) => s.cmd === "code_sets_create").map((s) => s.args)).toEqual([{ input: { name: "Quick codes · Owls", column_count: 2, description: "Codes added from the photo panel", source: "local" } }]);
    expect(sent.find((s) => s.cmd === "roster_code_set_assignments_replace_for_roster")?.args).toEqual({ rosterId: 1, setIds: [3, 8] });
    expect((rows as { code: string; col_b: string; sort_index: number }[]).map((r) => [r.code, r.col_b, r.sort_index])).toEqual([
      ["fk", "free kick", 0],
      ["pk", "penalty kick", 1],
    ]);
  });

  it("names the set after the word roster when the roster has no name", async () => {
    backEnd({ code_sets_list: () => [{ id: 2, name: "Quick codes · roster" }], code_set_rows_list: () => [], code_set_rows_replace: () => null });
    expect(await addQuickCode({ rosterId: 1, templateId: null, name: " " }, "fk", "free kick")).toBe("Quick codes · roster");
  });
});

describe("codes of several sets", () => {
  it("keeps the first set's row of a code, in each set's sort order", () => {
    const row = (code: string, col_b: string, sort_index: number) => ({ id: 0, set_id: 0, code, col_b, col_c: null, col_d: null, col_e: null, col_f: null, sort_index });
    expect(codesOfSets([[row("b", "bee", 2), row("A", "ay", 1)], [row("a", "other", 0), row("c", "sea", 0)]]).map((c) => [c.code, c.phrase])).toEqual([
      ["a", "ay"],
      ["b", "bee"],
      ["c", "sea"],
    ]);
  });
});

describe("folder Vorlink scope", () => {
  const storage = (entries: Record<string, unknown>) => ({ getItem: (k: string) => (k.startsWith(SCOPE_PREFIX) && k.slice(SCOPE_PREFIX.length) in entries ? JSON.stringify(entries[k.slice(SCOPE_PREFIX.length)]) : null) });
  const sel = (cascade: boolean, subcategoryIds = [4]) => ({ orgId: 1, categoryId: "", subcategoryIds, cascade, teamSlots: {}, codeSetIds: [], confidence: null });
  it.each([
    { label: "the folder's own selection", folder: "/s/day1", entries: { "/s/day1": sel(false) }, subs: [4] },
    { label: "a parent's cascading selection", folder: "/s/day1/cam", entries: { "/s": sel(true, [5]) }, subs: [5] },
    { label: "a parent that does not cascade", folder: "/s/day1", entries: { "/s": sel(false) }, subs: null },
    { label: "the nearest parent decides", folder: "/s/a/b", entries: { "/s/a": sel(false), "/s": sel(true) }, subs: null },
    { label: "nothing stored", folder: "/s/a", entries: {}, subs: null },
  ])("$label", ({ folder, entries, subs }) => {
    expect(folderSelection(folder, storage(entries))?.subcategoryIds ?? null).toEqual(subs);
  });

  it("reads an unreadable entry as no selection and drops ids that are not positive", () => {
    expect(folderSelection("/s", { getItem: () => "{not json" })).toBeNull();
    expect(folderSelection("/s", { getItem: () => JSON.stringify({ categoryId: 7, subcategoryIds: [0, -2, 3, "4"], codeSetIds: [9] }) })).toEqual({ categoryId: 7, subcategoryIds: [3], cascade: false, codeSetIds: [9], teamSlots: ["", "", "", ""] });
  });

  it("binds codes to the lowest subcategory, else the lowest category", () => {
    const subject = (category_id: number | null, subcategory_id: number | null) => ({ category_id, subcategory_id }) as Subject;
    expect(codeSetScope([subject(2, 9), subject(1, 4), subject(3, null)])).toEqual({ subcategoryId: 4, categoryId: null });
    expect(codeSetScope([subject(6, null), subject(2, null)])).toEqual({ subcategoryId: null, categoryId: 2 });
    expect(codeSetScope([subject(null, null)])).toBeNull();
  });
});
