// The team library's map and its bundle apply and publish steps, over a
// scripted back end that keeps settings and a few library tables in memory.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { applyTeamBundle, bundleMessage, freeCodeSetName, imageExtension, isCurrent } from "../src/screens/teamLibrary/bundle";
import { imageNameOf, publishRoster } from "../src/screens/teamLibrary/publish";
import { keyOf, lockedIds, parseTeamItems, serializeTeamItems, templateKeyOf } from "../src/screens/teamLibrary/teamItems";
import { backEnd, type Sent } from "./scriptedBackEnd";

afterEach(() => setBridgeForTests(null));

describe("team items map", () => {
  it("reads entries, drops what does not read and never takes the key __proto__", () => {
    const raw = JSON.stringify({
      a: { type: "roster", local_id: 4, version: 2, name: "R" },
      b: { type: "template", local_id: 0, local_name: "Game", version: 1, name: "Game", locked: true },
      c: { type: "nonsense", local_id: 1, version: 1, name: "x" },
      d: { type: "preset", local_id: "7", version: 1, name: "x" },
      e: { type: "template", local_id: 0, local_name: "Game", version: 3, name: "Game" },
    }).replace('"a":', '"__proto__":{"type":"roster","local_id":9,"version":1,"name":"evil"},"a":');
    const items = parseTeamItems(raw);
    expect([...items.keys()]).toEqual(["a", "b", "e"]);
    expect(keyOf(items, "roster", 4)).toBe("a");
    expect(templateKeyOf(items, "Game")).toBe("e");
    expect([...lockedIds(items, "template")]).toEqual([0]);
    expect(JSON.parse(serializeTeamItems(items))).toEqual({ a: items.get("a"), b: items.get("b"), e: items.get("e") });
    for (const bad of [null, "", "{", "[]", '"x"']) expect(parseTeamItems(bad).size).toBe(0);
  });

  it("decides which items are current and names what arrives", () => {
    const entry = { type: "roster" as const, local_id: 1, version: 3, name: "R", locked: false };
    expect([isCurrent(entry, { version: 3, locked: false }), isCurrent(entry, { version: 4, locked: false }), isCurrent(entry, { version: 2, locked: true })]).toEqual([true, false, false]);
    expect(isCurrent({ ...entry, locked: undefined }, { version: 1, locked: false })).toBe(false);
    expect(["logo.PNG", "a.b.j p-g!", "noext", "", "x.", "x.###"].map(imageExtension)).toEqual(["png", "jpg", "noext", "png", "png", "png"]);
    expect(freeCodeSetName("Codes", new Set(["codes", "codes (team 2)"]))).toBe("Codes (team 3)");
    expect([imageNameOf("/a/b/logo.png"), imageNameOf("C:\\x\\mark.jpg"), imageNameOf("/a/")]).toEqual(["logo.png", "mark.jpg", "watermark.png"]);
    expect(bundleMessage({ config_version: 1, rosters: 1, code_sets: 2, templates: 0, destinations: 0, presets: 3, removed: 1 })).toBe("Synced 1 roster, 2 code sets, 3 watermarks from the team.");
    expect(bundleMessage({ config_version: 1, rosters: 0, code_sets: 0, templates: 0, destinations: 0, presets: 0, removed: 2 })).toBe("Team sharing is up to date.");
  });
});

// A small library: settings, code sets, destinations and rosters by id.
function library(bundle: unknown, settings: Record<string, string> = {}) {
  const store = new Map(Object.entries(settings));
  const codeSets = new Map<number, { id: number; name: string; column_count: number; description: string | null; sort_index: number }>();
  const destinations = new Map<number, Record<string, unknown>>();
  let next = 100;
  const published: Record<string, unknown>[] = [];
  const sent: Sent[] = backEnd({
    settings_get: (a) => store.get(a.key as string) ?? null,
    settings_set: (a) => void store.set(a.key as string, a.value as string),
    license_team_sync: (a) => {
      if (a.action === "bundle") return JSON.stringify(bundle);
      published.push(a);
      return JSON.stringify({ version: 1, config_version: 40 + published.length });
    },
    code_sets_list: () => [...codeSets.values()],
    code_sets_get: (a) => codeSets.get(a.id as number) ?? null,
    code_sets_create: (a) => {
      const id = next++;
      codeSets.set(id, { sort_index: 0, ...(a.input as { name: string; column_count: number; description: string | null }), id });
      return id;
    },
    code_sets_update: (a) => void codeSets.set((a.input as { id: number }).id, a.input as never),
    code_set_rows_replace: () => null,
    code_set_rows_list: () => [{ id: 1, set_id: 7, code: "hc", col_b: "Coach", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 }],
    ftp_destinations_get: (a) => destinations.get(a.id as number) ?? null,
    ftp_destinations_create: (a) => {
      const id = next++;
      destinations.set(id, { ...(a.input as object), id });
      return id;
    },
    ftp_destinations_set_password: () => null,
    rosters_get: (a) => (a.id === 5 ? { id: 5, name: "Varsity", league: null, teams_json: "[]", column_count: 1, columns_config_json: "[]", shortcode_structure: "", shortcode_codes_json: "{}", coach_code: "hc", staff_code: "ac", mlb_coach_position_based: false, mlb_coach_number_based: false } : null),
    roster_team_settings_list: () => [],
    roster_rows_list: () => [],
    roster_code_set_assignments_for_roster: () => [7, 8],
  });
  codeSets.set(7, { id: 7, name: "Codes", column_count: 2, description: null, sort_index: 0 });
  codeSets.set(8, { id: 8, name: "Other", column_count: 2, description: null, sort_index: 0 });
  return { store, codeSets, destinations, sent, published };
}

const codeSetItem = (key: string, name: string, version = 1, locked = false) => ({
  item_key: key,
  item_type: "code_set",
  version,
  locked,
  payload: { v: 1, set: { name, column_count: 2, description: null }, rows: [{ code: "hc", col_b: "Coach", sort_index: 0 }] },
});

describe("applying the team's bundle", () => {
  it("creates code sets under free names, keeps current items, and re-applies a flipped lock", async () => {
    const lib = library(
      { config_version: 9, items: [codeSetItem("k1", "Codes"), codeSetItem("k2", "codes"), codeSetItem("k3", "Kept", 2, false), codeSetItem("k4", "Flip", 2, true)], removed: [] },
      {
        team_items: JSON.stringify({
          k3: { type: "code_set", local_id: 8, version: 2, name: "Kept", locked: false },
          k4: { type: "code_set", local_id: 7, version: 2, name: "Codes", locked: false },
        }),
      },
    );
    const counts = await applyTeamBundle();
    expect(counts).toEqual({ config_version: 9, rosters: 0, code_sets: 3, templates: 0, destinations: 0, presets: 0, removed: 0 });
    expect([...lib.codeSets.values()].map((s) => s.name)).toEqual(["Flip", "Other", "Codes (team 2)", "codes (team 3)"]);
    const map = parseTeamItems(lib.store.get("team_items"));
    expect([map.get("k1")?.local_id, map.get("k2")?.local_id, map.get("k4")?.locked]).toEqual([100, 101, true]);
    expect(lib.store.get("team_config_version")).toBe("9");
    expect(lib.store.get("team_last_sync_at")).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("refuses item keys and template names that would become an object's prototype", async () => {
    const lib = library({
      config_version: 2,
      items: [
        codeSetItem("__proto__", "Evil"),
        { item_key: "t1", item_type: "template", version: 1, locked: true, payload: { v: 1, name: "__proto__", template: { values: { city: "X" } } } },
        { item_key: "t2", item_type: "template", version: 1, locked: true, payload: { v: 1, name: "Game", template: { values: { city: "Oslo" } } } },
      ],
      removed: [{ item_key: "__proto__" }],
    });
    const counts = await applyTeamBundle();
    expect([counts.code_sets, counts.templates, counts.removed]).toEqual([0, 1, 0]);
    const templates = JSON.parse(lib.store.get("metadata_templates") ?? "{}");
    expect(Object.keys(templates)).toEqual(["Game"]);
    expect(templates.Game).toEqual({ values: { city: "Oslo" }, brantleSetId: null, team: { item_key: "t2", version: 1, locked: true } });
    expect([...parseTeamItems(lib.store.get("team_items")).keys()]).toEqual(["t2"]);
  });

  it("lands a template beside a local one of that name, and a removal keeps the template without its marker", async () => {
    const local = { values: { city: "Bergen" }, brantleSetId: 3 };
    const lib = library(
      { config_version: 3, items: [{ item_key: "t9", item_type: "template", version: 1, locked: false, payload: { v: 1, name: "Game", template: { values: { city: "Oslo" } } } }], removed: [{ item_key: "t1" }] },
      {
        metadata_templates: JSON.stringify({ Game: local, Shared: { values: {}, team: { item_key: "t1", version: 1, locked: true } } }),
        team_items: JSON.stringify({ t1: { type: "template", local_id: 0, local_name: "Shared", version: 1, name: "Shared", locked: true } }),
      },
    );
    await applyTeamBundle();
    const templates = JSON.parse(lib.store.get("metadata_templates") ?? "{}");
    expect(Object.keys(templates)).toEqual(["Game", "Shared", "Game (team)"]);
    expect([templates.Game, templates.Shared, templates["Game (team)"].team]).toEqual([local, { values: {} }, { item_key: "t9", version: 1, locked: false }]);
    expect([...parseTeamItems(lib.store.get("team_items")).keys()]).toEqual(["t9"]);
  });

  it("creates a destination without a watermark its key does not name, and stores its password", async () => {
    const lib = library({
      config_version: 4,
      items: [{ item_key: "d1", item_type: "destination", version: 1, locked: true, payload: { v: 1, destination: { name: "Lab", host: "ftp.example.org", port: 22, transport: "sftp" }, watermark_key: "nowhere", password: "pw" } }],
      removed: [],
    });
    await applyTeamBundle();
    expect([...lib.destinations.values()][0]).toMatchObject({ name: "Lab", host: "ftp.example.org", port: 22, watermark_preset_id: null, filename_seq_start: 1 });
    expect(lib.sent.find((s) => s.cmd === "ftp_destinations_set_password")?.args).toEqual({ id: 100, password: "pw" });
  });

  it("joins a run in progress, and a failed run saves no entries", async () => {
    const lib = library({ config_version: 5, items: [codeSetItem("k1", "A")], removed: [] });
    const [a, b] = [applyTeamBundle(), applyTeamBundle()];
    expect(await a).toBe(await b);
    expect(lib.sent.filter((s) => s.cmd === "license_team_sync")).toHaveLength(1);

    const broken = library({ config_version: 6, items: [codeSetItem("k1", "A"), { ...codeSetItem("r1", "R"), item_type: "roster", payload: { v: 1, roster: { name: "R" } } }], removed: [] });
    await expect(applyTeamBundle()).rejects.toMatch(/unknown command rosters_create/);
    expect(broken.store.get("team_items")).toBeUndefined();
    expect(broken.store.get("team_config_version")).toBeUndefined();
  });
});

describe("publishing a roster", () => {
  it("shares its never-shared code sets first and lists their keys", async () => {
    const lib = library({}, { team_items: JSON.stringify({ known: { type: "code_set", local_id: 8, version: 3, name: "Other" } }) });
    const r = await publishRoster(5);
    expect(lib.published.map((p) => p.itemType)).toEqual(["code_set", "roster"]);
    const codeSetKey = lib.published[0].itemKey as string;
    expect(JSON.parse(lib.published[1].payload as string).code_set_keys).toEqual([codeSetKey, "known"]);
    const map = parseTeamItems(lib.store.get("team_items"));
    expect(map.get(r.item_key)).toEqual({ type: "roster", local_id: 5, version: 1, name: "Varsity" });
    expect(map.get(codeSetKey)).toEqual({ type: "code_set", local_id: 7, version: 1, name: "Codes" });
    expect(lib.store.get("team_config_version")).toBe("42");
  });
});
