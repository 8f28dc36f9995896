// Guesses a person's name and jersey number from a headshot's file name or
// its XMP person field, and derives a Person ID base from a team's name.

export type NameGuess = { name: string; jersey: string | null };

const CAMERA_PREFIXES = new Set([
  "img", "dsc", "dscf", "dscn", "pano", "pxl", "mvimg", "dji", "gopr", "gx", "gh", "sam", "hni", "mg", "p",
]);

// "#7 Jane Doe", "Jane Doe 23", "Jane Doe - #7"; anything else is all name.
export function readPersonField(text: string): NameGuess {
  const t = text.replace(/\s+/g, " ").trim();
  const lead = /^#(\d{1,2})[ _-]+(.+)$/.exec(t);
  if (lead) return { name: lead[2], jersey: lead[1] };
  const tail = /^(.*[^\d #-])[ -]*#?(\d{1,2})$/.exec(t);
  if (tail) return { name: tail[1], jersey: tail[2] };
  return { name: t, jersey: null };
}

function stem(path: string): string {
  const file = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = file.lastIndexOf(".");
  return dot > 0 ? file.slice(0, dot) : file;
}

// "JaneDoe" becomes "Jane Doe" when there is exactly one lower-to-upper step
// with at least 3 characters before it and 2 after it.
function splitCamel(name: string): string {
  if (name.includes(" ")) return name;
  const steps = [...name.matchAll(/\p{Ll}(?=\p{Lu})/gu)];
  if (steps.length !== 1) return name;
  const at = steps[0].index! + steps[0][0].length;
  if (at < 3 || name.length - at < 2) return name;
  return `${name.slice(0, at)} ${name.slice(at)}`;
}

export function guessFromFileName(path: string): NameGuess {
  let text = stem(path).replace(/ \(\d+\)$/, "").replace(/ copy( \d+)?$/i, "");
  let namePart = text;
  let candidate: string | null = null;
  const us = text.indexOf("_");
  if (us >= 0) {
    const first = text.slice(0, us);
    const rest = text.slice(us + 1);
    if (first === "") return { name: text, jersey: null };
    if (/^\d+$/.test(first)) {
      namePart = rest.replace(/_/g, " ");
    } else if (CAMERA_PREFIXES.has(first.replace(/\d+$/, "").toLowerCase())) {
      return { name: text, jersey: null };
    } else {
      namePart = first;
      candidate = rest.split("_")[0];
    }
  }
  text = namePart.replace(/^\d+[\s.]+/, "").replace(/\s+/g, " ").trim();
  const read = readPersonField(text);
  let jersey = read.jersey;
  if (jersey === null && candidate !== null && /^#?\d{1,2}$/.test(candidate)) jersey = candidate.replace("#", "");
  return { name: splitCamel(read.name), jersey };
}

// The Person ID base of a team without one: initials of its words (at most
// 6), the first 4 letters of a single word, or "p".
export function derivedIdBase(sub: { name: string; display_name?: string | null }): string {
  const source = sub.display_name && sub.display_name !== "" ? sub.display_name : sub.name;
  const words = source
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/['\u2018\u2019]/g, "")
    .replace(/[^a-z]+/g, " ")
    .trim()
    .split(" ")
    .filter((w) => w !== "");
  if (words.length === 0) return "p";
  if (words.length === 1) return words[0].slice(0, 4);
  return words
    .map((w) => w[0])
    .join("")
    .slice(0, 6);
}
