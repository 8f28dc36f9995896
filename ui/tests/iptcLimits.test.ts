// What the screens say of an IPTC field cut to its length: when a text is
// longer than IPTC holds (bytes, each item of a list), and the one wording
// of the caption panel, the metadata screen and Embed.
import { describe, expect, it } from "vitest";
import { fieldShortenedNote, overIptcLimit, shortenedSummary, shortenedText } from "../src/screens/metadata/iptcLimits";
import { embedText } from "../src/screens/process/rules";

describe("IPTC length limits", () => {
  it.each([
    { tag: "IPTC:ObjectName", value: "a".repeat(64), over: false },
    { tag: "IPTC:ObjectName", value: "a".repeat(65), over: true },
    // 62 ASCII bytes and a two-byte letter: 64 bytes, 63 characters.
    { tag: "IPTC:ObjectName", value: `${"a".repeat(62)}ë`, over: false },
    { tag: "IPTC:ObjectName", value: `${"a".repeat(63)}ë`, over: true },
    // A list holds each item to the length, not the whole text.
    { tag: "IPTC:Keywords", value: `${"a".repeat(60)}, ${"b".repeat(60)}`, over: false },
    { tag: "IPTC:Keywords", value: `short, ${"Å".repeat(33)}`, over: true },
    { tag: "IPTC:By-line", value: "Åse Ødegård-Sjøvik Kristiane", over: false },
    { tag: "IPTC:By-line", value: "Åse Ødegård-Sjøvik Kristianes", over: true },
    { tag: "XMP-getty:Personality", value: "a".repeat(500), over: false },
  ])("$tag with $value.length characters is over: $over", ({ tag, value, over }) => {
    expect(overIptcLimit(tag, value)).toBe(over);
  });

  it("names a field's IPTC twin and its XMP tag while the text is over, nothing for a field without a twin", () => {
    const long = "Zoë Åström, Sheldon Cooper, Raj Koothrappali, Leonard Hofstadter";
    expect(fieldShortenedNote("title_object_name", long)).toBe("IPTC ObjectName is shortened to fit IPTC's limit; XMP Title holds it whole");
    expect(fieldShortenedNote("title_object_name", "Zoë Åström")).toBeNull();
    expect(fieldShortenedNote("headline", long)).toBeNull();
    expect(fieldShortenedNote("persons", long.repeat(10))).toBeNull();
    expect(fieldShortenedNote("keywords", `Harbour, ${"Regatta ".repeat(9)}`)).toBe("IPTC Keywords is shortened to fit IPTC's limit; XMP Subject holds it whole");
  });

  it("says the same of a run, with its photos, and claims no XMP copy where the run wrote none", () => {
    expect(shortenedText("IPTC:ObjectName", { xmpTag: "XMP-dc:Title", photos: 3 })).toBe("IPTC ObjectName is shortened to fit IPTC's limit on 3 photos; XMP Title holds it whole");
    expect(shortenedSummary([{ tag: "IPTC:Caption-Abstract", photos: 1 }], true)).toEqual(["IPTC Caption-Abstract is shortened to fit IPTC's limit on 1 photo; XMP Description holds it whole"]);
    expect(shortenedSummary(undefined, true)).toEqual([]);
    expect(embedText({ total: 3, embedded: 3, errored: 0, skipped: 0 })).toBe("Embedded metadata in 3 of 3 (0 errored).");
    expect(embedText({ total: 3, embedded: 3, errored: 0, skipped: 0, iptc_shortened: [{ tag: "IPTC:Keywords", photos: 2 }] })).toBe(
      "Embedded metadata in 3 of 3 (0 errored). IPTC Keywords is shortened to fit IPTC's limit on 2 photos.",
    );
  });
});
