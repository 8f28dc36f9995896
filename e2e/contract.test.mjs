// The command descriptions against the real program: every command with a
// "probe" in its commands.json is called on a fresh catalog, and its answer
// must match the command's `result` type, key for key. Probes run in the
// order of the descriptions, a probe with "after" (a command or a list of
// them) once those commands' probes have run: a create seeds what a later
// get or list reads, and a delete waits for the readers of what it removes.
// A probe names rows by the ids a fresh catalog gives them (1 for a table's
// first row), and files by the places below ("$PHOTO").
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp } from "./support/app.mjs";
import { startFake } from "./support/fakeCloud.mjs";
import { loadDescriptions, recordNames, typeChecker } from "./support/contract_types.mjs";
import { makeJpeg } from "./support/jpeg.mjs";
import { openBridge } from "./support/socket.mjs";

const srcDir = new URL("../src", import.meta.url).pathname;
const { commands, records } = loadDescriptions(srcDir);
const checker = typeChecker(records);

test("the checker holds a value to its type, key for key", () => {
  const local = typeChecker({
    Item: {
      fields: [
        { name: "id", type: "number" },
        { name: "note", type: "string | null" },
        { name: "tags", type: "string[]", optional: true },
      ],
    },
    Loose: { fields: [{ name: "kind", type: '"a" | "b"' }], index: "number" },
  });
  const cases = [
    ["Item", { id: 1, note: null }, []],
    ["Item", { id: 1, note: "x", tags: ["a"] }, []],
    ["Item", { id: 1 }, ["$.note"]],
    ["Item", { id: 1, note: null, created_at: "t" }, ["$.created_at"]],
    ["Item", { id: "1", note: null }, ["$.id"]],
    ["Item", { id: 1, note: null, tags: null }, ["$.tags"]],
    ["Item", null, ["$"]],
    ["Item | null", null, []],
    ["Item | null", { id: 1, note: null, extra: 1 }, ["$.extra"]],
    ["Item[]", [{ id: 1, note: null }, { id: 2 }], ["$[1].note"]],
    ["Record<string, Item>", { a: { id: 1, note: "n" }, b: 3 }, ['$["b"]']],
    ["[string, number][]", [["a", 1], ["b", "c"]], ["$[1][1]"]],
    ["[string, number]", ["a"], ["$"]],
    ["(number | null)[]", [1, null, "x"], ["$[2]"]],
    ["number[] | Item", { id: 1, note: 2 }, ["$.note"]],
    ["Loose", { kind: "a", n: 2 }, []],
    ["Loose", { kind: "c", n: "2" }, ["$.kind", "$.n"]],
    ['"job" | "global"', "job", []],
    ["boolean", 0, ["$"]],
    ["unknown", { any: [1] }, []],
  ];
  for (const [type, value, paths] of cases) {
    assert.deepEqual(
      local.check(value, type).map((f) => f.path),
      paths,
      `${JSON.stringify(value)} as ${type}`,
    );
  }
  assert.throws(() => local.check({}, "Missing"), /no record Missing/);
});

test("every described result and record field is a type the checker reads, of described records", () => {
  const uses = [
    ...commands.map((c) => [c.name, c.result ?? "unknown"]),
    ...Object.entries(records).flatMap(([name, rec]) => [
      ...rec.fields.map((f) => [`${name}.${f.name}`, f.type]),
      ...(rec.index === undefined ? [] : [[`${name}[key]`, rec.index]]),
    ]),
  ];
  const lost = [];
  for (const [where, type] of uses) {
    for (const n of recordNames(checker.parse(type))) if (!(n in records)) lost.push(`${where}: ${n}`);
  }
  assert.deepEqual(lost, []);
});

let app;
let fake;
let bridge;
const places = {};

before(async () => {
  // The online service is the stand-in on loopback, whose answers the
  // program reshapes before the page sees them.
  fake = await startFake();
  // Rows for the gallery the probes create (g-1) and for the roster teams.
  await fake.control("state", {
    gallery_photos: {
      "g-1": [{ photo_id: "p-1", gallery_id: "g-1", photo_url: "galleries/g-1/p-1.jpg", display_name: "a.jpg", width: 64, height: 48 }],
    },
    matches: [
      {
        match_id: "m-1",
        photo_id: "p-1",
        gallery_id: "g-1",
        status: "pending",
        person_id: "per-7",
        person_name: "Ada Lind",
        person_jersey: "7",
        similarity_score: 0.9,
        face_index: 0,
        auto_approved: false,
        match_method: "ai",
        bounding_box: { left: 0.3, top: 0.2, width: 0.2, height: 0.3 },
      },
    ],
    scoped_roster: { "g-1": [{ person_id: "per-7", name: "Ada Lind", jersey_number: "7", team_name: "Hawks" }] },
    team_categories: [{ category_id: "cat-1", name: "Teams", subcategories: [{ subcategory_id: "sub-1", name: "U12", display_name: null }] }],
    team_people: { "sub-1": [{ person_id: "per-7", name: "Ada Lind", jersey_number: "7", team_name: "Hawks" }] },
  });
  app = await startApp({ env: fake.env });
  // What the probes read: a folder of photos, a text file, a roster sheet
  // and an XMP file, all in the test's own home folder.
  const photos = join(app.home, "Pictures", "shoot");
  mkdirSync(join(photos, "inner"), { recursive: true });
  makeJpeg(join(photos, "a.jpg"), 90);
  makeJpeg(join(photos, "b.jpg"), 160);
  makeJpeg(join(photos, "inner", "c.jpg"), 40);
  writeFileSync(join(app.home, "notes.txt"), "a line\n");
  writeFileSync(join(app.home, "roster.csv"), "First,Last,Number,Team\nAda,Lind,7,Hawks\nBo,Sand,12,Hawks\n");
  writeFileSync(
    join(app.home, "subjects.csv"),
    "record_id,person_id,display_name,grade_or_year,team_or_group,jersey_number,position,reference,is_staff\n" +
      "1,S1,Ada Lind,,Hawks,7,,,false\n",
  );
  writeFileSync(
    join(app.home, "caption.xmp"),
    '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">' +
      '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' +
      '<rdf:Description rdf:about="" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/" photoshop:City="Lund"/>' +
      "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>",
  );
  Object.assign(places, {
    $PHOTOS: photos,
    $PHOTO: join(photos, "a.jpg"),
    $PHOTO2: join(photos, "b.jpg"),
    $HOME: app.home,
  });
  bridge = await openBridge(app);
});

after(async () => {
  bridge?.close();
  await app?.stop();
  fake?.stop();
});

// "$PHOTO" and the like inside a probe's strings become the seeded paths.
function fill(value) {
  if (typeof value === "string") {
    return value.replace(/\$[A-Z0-9]+/g, (m) => {
      if (!(m in places)) throw new Error(`a probe names ${m}, which the test does not seed`);
      return places[m];
    });
  }
  if (Array.isArray(value)) return value.map(fill);
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v)]));
  }
  return value;
}

function probeOrder() {
  const probes = [];
  for (const cmd of commands) {
    if (cmd.probe === undefined) continue;
    for (const p of [cmd.probe].flat()) probes.push({ cmd, args: p.args ?? {}, after: [p.after ?? []].flat() });
  }
  const waiting = new Map();
  for (const p of probes) waiting.set(p.cmd.name, (waiting.get(p.cmd.name) ?? 0) + 1);
  for (const p of probes) {
    const lost = p.after.filter((a) => !waiting.has(a));
    if (lost.length > 0) throw new Error(`${p.cmd.name} waits on ${lost}, which has no probe`);
  }
  const ordered = [];
  let rest = probes;
  while (rest.length > 0) {
    const ready = rest.filter((p) => p.after.every((a) => !waiting.get(a)));
    if (ready.length === 0) {
      throw new Error(`probes wait on each other: ${rest.map((p) => `${p.cmd.name} after ${p.after}`)}`);
    }
    // One at a time, so that a probe freed by this one still runs in the
    // order the descriptions give.
    const next = ready[0];
    ordered.push(next);
    waiting.set(next.cmd.name, waiting.get(next.cmd.name) - 1);
    rest = rest.filter((p) => p !== next);
  }
  return ordered;
}

test("every probed command answers what its description says", { timeout: 120000 }, async (t) => {
  const probes = probeOrder();
  assert.ok(probes.length > 0);
  const faults = [];
  // An empty list or a null shows none of its record's keys: named for
  // whoever adds a seed.
  const empty = [];
  for (const probe of probes) {
    const args = fill(probe.args);
    let timer;
    const reply = await Promise.race([
      bridge.reply(probe.cmd.name, args),
      new Promise((r) => (timer = setTimeout(() => r({ err: "no answer within 20 s" }), 20000))),
    ]);
    clearTimeout(timer);
    const call = `${probe.cmd.name} ${JSON.stringify(probe.args)}`;
    if ("err" in reply) {
      faults.push(`${call}: refused: ${typeof reply.err === "string" ? reply.err : JSON.stringify(reply.err)}`);
      continue;
    }
    if (reply.ok === null || (Array.isArray(reply.ok) && reply.ok.length === 0)) empty.push(probe.cmd.name);
    const seen = new Set();
    for (const f of checker.check(reply.ok ?? null, probe.cmd.result ?? "unknown")) {
      // One line per fault of all the rows of a list.
      const key = `${f.path.replace(/\[\d+\]/g, "[*]")} ${f.expected}`;
      if (seen.has(key)) continue;
      seen.add(key);
      faults.push(`${call}: ${f.path}: expected ${f.expected}, got ${f.actual}`);
    }
  }
  t.diagnostic(`${probes.length} probes; answered null or []: ${empty.join(" ")}`);
  if (faults.length > 0) assert.fail(`${faults.length} faults in ${probes.length} probes:\n${faults.join("\n")}`);
});
