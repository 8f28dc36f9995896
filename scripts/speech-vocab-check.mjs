// Checks the fetched encoder.json (50,257 entries; the ids the speech
// decoder relies on) and writes it again on one line in id order, as the
// speech model's own vocab.json is.
//   node speech-vocab-check.mjs ENCODER_JSON VOCAB_JSON
import { readFileSync, writeFileSync } from "node:fs";

const [source, target] = process.argv.slice(2);
const vocab = JSON.parse(readFileSync(source, "utf8"));
const want = { 220: "\u0120", 15496: "Hello", 995: "\u0120world", 50256: "<|endoftext|>" };
const byId = new Map(Object.entries(vocab).map(([text, id]) => [id, text]));
if (byId.size !== 50257 || Object.keys(vocab).length !== 50257) {
  console.error("fetch-speech-vocab: not 50,257 entries");
  process.exit(1);
}
for (const [id, text] of Object.entries(want)) {
  if (byId.get(Number(id)) !== text) {
    console.error(`fetch-speech-vocab: id ${id} is not ${JSON.stringify(text)}`);
    process.exit(1);
  }
}
const ordered = {};
for (let id = 0; id < 50257; id++) ordered[byId.get(id)] = id;
writeFileSync(target, JSON.stringify(ordered));
