// The helpers for texts that hold a JSON document: what reads back, and what
// another party's text is replaced by.
import { describe, expect, it } from "vitest";
import { checkedJsonText, fromJsonText, isTextList, jsonText } from "../src/host/jsonText";

describe("texts that hold a JSON document", () => {
  it("read back only the value of the kind they hold", () => {
    const cases: [string | null, string[] | null][] = [
      [jsonText(["Hawks", "Owls"]), ["Hawks", "Owls"]],
      ["[]", []],
      ['["Hawks",7]', null],
      ['{"home":"Hawks"}', null],
      ["Hawks", null],
      ["", null],
      [null, null],
    ];
    for (const [text, value] of cases) expect(fromJsonText(text, isTextList), String(text)).toEqual(value);
  });

  it("keep another party's text only when it holds its kind", () => {
    expect(checkedJsonText('["Hawks"]', isTextList, [])).toBe('["Hawks"]');
    for (const bad of ['{"a":1}', "not json", 7, null, undefined]) expect(checkedJsonText(bad, isTextList, [])).toBe("[]");
  });
});
