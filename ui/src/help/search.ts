// The guide search: exact word matches first, otherwise a fuzzy ranking.
import { GUIDES, type Guide } from "./catalogue";
import { GUIDE_PAGES, pageText } from "./guides";

const STOP = new Set("a an the to of in on for and or my me i it is do does how can what why where with from get use make".split(" "));

const SYNONYMS: Record<string, string[]> = {
  pic: ["photo"], pics: ["photo"], picture: ["photo"], image: ["photo"], photograph: ["photo"],
  upload: ["send", "import"], send: ["upload", "deliver"], import: ["upload"],
  download: ["export", "save"], export: ["download"],
  login: ["account", "sign"], signin: ["account", "sign"], password: ["account", "login"],
  face: ["vorlink", "facial", "recognition"], facial: ["vorlink", "recognition"], recognition: ["vorlink", "facial"],
  match: ["vorlink"], ai: ["vorlink"], team: ["roster"], player: ["roster", "athlete"], athlete: ["roster", "person"],
  name: ["tag", "caption", "roster"], tag: ["name", "caption"], caption: ["tag", "name"],
  share: ["link", "collection"], sharing: ["link", "collection"], fan: ["general", "tag"], venue: ["general", "tag"],
  iptc: ["metadata", "template"], xmp: ["metadata", "template"], field: ["metadata", "template"],
  delete: ["remove"], remove: ["delete"], star: ["rating"], stars: ["rating"], trash: ["delete"], undo: ["revert"],
  ftp: ["deliver", "send"], logo: ["brand", "design"], color: ["brand", "design"], colour: ["color", "label"],
};

export function stem(w: string): string {
  if (w.length > 4 && w.endsWith("ies")) return w.slice(0, -3) + "y";
  if (w.length > 5 && w.endsWith("ing")) return w.slice(0, -3);
  if ((w.length > 4 && w.endsWith("es")) || (w.length > 3 && w.endsWith("ed"))) return w.slice(0, -2);
  if (w.length > 3 && w.endsWith("s") && !w.endsWith("ss")) return w.slice(0, -1);
  return w;
}

export function words(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9\s]/g, " ")
    .split(/\s+/)
    .filter(Boolean);
}

// Insertions, deletions, substitutions and swaps of neighbours; 3 when the
// lengths differ by more than 2.
export function editDistance(a: string, b: string): number {
  if (Math.abs(a.length - b.length) > 2) return 3;
  const d: number[][] = Array.from({ length: a.length + 1 }, (_, i) => Array.from({ length: b.length + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)));
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.length][b.length];
}

export function similarity(s: string, list: string[]): number {
  let best = 0;
  for (const w of list) {
    let v = 0;
    if (w === s) v = 1;
    else if ((s.length >= 3 && w.startsWith(s)) || (w.length >= 4 && s.startsWith(w))) v = 0.85;
    else if (s.length >= 4 && w.includes(s)) v = 0.7;
    else if (s.length >= 4 && w.length >= 4) {
      const dist = editDistance(s, w);
      const max = s.length < 7 ? 1 : 2;
      if (dist <= max) v = dist === 1 ? 0.75 : dist === 2 ? 0.6 : 0;
    }
    if (v > best) best = v;
  }
  return best;
}

export type FuzzyItem<T> = { item: T; title: string; body: string };

export function fuzzyRank<T>(query: string, items: FuzzyItem<T>[], limit: number): T[] {
  const stems = words(query)
    .filter((w) => !STOP.has(w))
    .map(stem)
    .filter((s) => s.length >= 2);
  if (stems.length === 0) return [];
  const scored: { item: T; score: number }[] = [];
  for (const it of items) {
    const title = words(it.title).map(stem);
    const body = words(it.body).map(stem);
    let qualifies = false;
    let total = 0;
    for (const s of stems) {
      const direct = Math.max(1.25 * similarity(s, title), similarity(s, body));
      let viaSyn = 0;
      for (const syn of SYNONYMS[s] ?? []) {
        for (const form of new Set([syn, stem(syn)])) {
          viaSyn = Math.max(viaSyn, 0.8 * Math.max(1.25 * similarity(form, title), similarity(form, body)));
        }
      }
      const score = Math.min(1.25, Math.max(direct, viaSyn));
      if (score >= 0.6) qualifies = true;
      total += score;
    }
    const mean = total / stems.length;
    if (qualifies && mean >= 0.4) scored.push({ item: it.item, score: mean });
  }
  scored.sort((a, b) => b.score - a.score);
  if (scored.length === 0) return [];
  const best = scored[0].score;
  return scored.filter((s) => s.score >= 0.75 * best).slice(0, limit).map((s) => s.item);
}

export type GuideSearch = { exact: boolean; results: Guide[] };

export function searchGuides(query: string, guides: Guide[] = GUIDES): GuideSearch {
  // Stop words alone ("the") find nothing; they would match almost every guide.
  const q = query.toLowerCase().split(/\s+/).filter((w) => w !== "" && !STOP.has(w));
  if (q.length === 0) return { exact: false, results: [] };
  const text = (g: Guide) => [g.label, g.group, ...g.videos.map((v) => v.title)].join(" ").toLowerCase();
  // The written page counts with the keywords for exact matches only: in the
  // fuzzy ranking its many words would make a misspelling close to every guide.
  const keywords = (g: Guide) => `${g.keywords} ${GUIDE_PAGES[g.tab] ? pageText(GUIDE_PAGES[g.tab]) : ""}`.toLowerCase();
  const first = guides.filter((g) => q.every((w) => text(g).includes(w)));
  const second = guides.filter((g) => !first.includes(g) && q.every((w) => `${text(g)} ${keywords(g)}`.includes(w)));
  if (first.length + second.length > 0) return { exact: true, results: [...first, ...second] };
  const items = guides.map((g) => ({ item: g, title: g.label, body: [g.group, ...g.videos.map((v) => v.title), g.keywords].join(" ") }));
  return { exact: false, results: fuzzyRank(query, items, 6) };
}
