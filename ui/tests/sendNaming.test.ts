import { describe, expect, it } from "vitest";

import { landsInText, photoOf, resolveNames, seqNames } from "../src/screens/delivery/sendNaming";

// The program numbers the files as they land from the pieces around each
// sequence token; with every number it must give what the dialog would.
function numberedAs(parts: string[], digits: number[], n: number): string {
  return parts.map((p, k) => (k < digits.length ? p + String(n).padStart(digits[k] ?? 0, "0") : p)).join("");
}

describe("seqNames", () => {
  const photos = [photoOf("/p/IMG_1.jpg"), photoOf("/p/IMG_2.jpg")];
  const cases = [
    { label: "one padded token", pattern: "Lions_{seq:4}" },
    { label: "token in the middle", pattern: "{name}-{seq}-x" },
    { label: "two tokens", pattern: "{seq:2}_{seqn:3}" },
  ];
  for (const c of cases) {
    it(c.label, () => {
      const s = seqNames(c.pattern, photos, 7);
      expect(s.start).toBe(7);
      expect(s.parts).toHaveLength(2);
      const names = resolveNames(c.pattern, photos, 7, null);
      photos.forEach((_, i) => expect(numberedAs(s.parts[i] ?? [], s.digits, 7 + i)).toBe(names[i]));
    });
  }
});

describe("where a send lands", () => {
  it("names the one folder, or how many with the first three", () => {
    expect(landsInText(["/a/2004", "/a/2004"])).toBe("/a/2004");
    expect(landsInText([""])).toBe("/");
    expect(landsInText(["/a/2004", "/a/2005", "/a/2004"])).toBe("2 folders: /a/2004, /a/2005");
    expect(landsInText(["/1", "/2", "/3", "/4", "/5"])).toBe("5 folders: /1, /2, /3 and 2 more");
  });
});
