// The ingest dialog's one state object: which sources are chosen as cards
// come and go, how the edited profile follows stored changes, and the
// stored choices it starts from.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_PROFILE } from "../src/screens/files/ingestPlan";
import { ingestReducer, initialIngestState, listKeyOf, type IngestAction, type IngestState, type Source } from "../src/screens/files/ingestState";

const run = (s: IngestState, actions: IngestAction[]) => actions.reduce(ingestReducer, s);
const card = (path: string): Source => ({ path, label: path, camera: true });
const folder = (path: string): Source => ({ path, label: path, camera: false });

beforeEach(() => {
  const kept = new Map<string, string>();
  vi.stubGlobal("localStorage", { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v), removeItem: (k: string) => void kept.delete(k) });
});
afterEach(() => vi.unstubAllGlobals());

describe("the ingest dialog's sources", () => {
  it.each([
    ["a card is chosen as it comes", [], [card("/media/A")], null, [], ["/media/A"]],
    ["a folder is not chosen by itself", [], [folder("/home/u/in")], null, [], []],
    ["the dialog's own source is chosen even when not a card", [], [folder("/home/u/in")], "/home/u/in", [], ["/home/u/in"]],
    ["a source that went away is let go", ["/media/A", "/home/u/in"], [folder("/home/u/in")], null, [], ["/home/u/in"]],
    ["a card another ingest holds is not chosen, nor kept", ["/media/A"], [card("/media/A"), card("/media/B")], null, ["/media/A"], ["/media/B"]],
    ["a chosen source is not chosen twice", ["/media/A"], [card("/media/A")], "/media/A", [], ["/media/A"]],
  ] as const)("%s", (_, before, sources, initialSource, held, after) => {
    const s = ingestReducer({ ...initialIngestState(), selected: [...before] }, { type: "sourcesListed", sources: [...sources], initialSource, held: new Set(held) });
    expect(s.selected).toEqual(after);
    expect(s.sources).toEqual(sources);
  });

  it("a folder added by hand is listed and chosen once", () => {
    const s = run(initialIngestState(), [
      { type: "sourceAdded", path: "/home/u/in" },
      { type: "sourceAdded", path: "/home/u/in" },
    ]);
    expect(s.sources).toEqual([folder("/home/u/in")]);
    expect(s.selected).toEqual(["/home/u/in"]);
    expect(ingestReducer(s, { type: "sourceToggled", path: "/home/u/in" }).selected).toEqual([]);
  });

  it("the listing's question changes with the sources and the depth", () => {
    const s = { ...initialIngestState(), selected: ["/a", "/b"], recursive: true };
    expect(listKeyOf(s)).not.toBe(listKeyOf({ ...s, recursive: false }));
    expect(listKeyOf(s)).not.toBe(listKeyOf({ ...s, selected: ["/a"] }));
    expect(listKeyOf(s)).toBe(listKeyOf({ ...s, selected: ["/a", "/b"] }));
  });
});

describe("the edited profile", () => {
  const loaded = () =>
    ingestReducer(initialIngestState(), {
      type: "settingsLoaded",
      profiles: { Default: { ...DEFAULT_PROFILE, seqStart: 10 }, Game: { ...DEFAULT_PROFILE, dest: "/srv/game", seqStart: 5 } },
      active: "Default",
      profile: { ...DEFAULT_PROFILE, seqStart: 10, dest: "/srv/edited" },
      focusSetting: false,
      transcribe: true,
      applyXmp: true,
      autoOn: true,
      templates: {},
    });

  it("another ingest's numbers move the start on and keep the edits", () => {
    const s = ingestReducer(loaded(), { type: "profilesChanged", profiles: { Default: { ...DEFAULT_PROFILE, seqStart: 42 } } });
    expect(s.profile.seqStart).toBe(42);
    expect(s.profile.dest).toBe("/srv/edited");
    expect(s.loaded).toBe(true);
  });

  it("profiles stored without the active one leave the edits alone", () => {
    const before = loaded();
    const s = ingestReducer(before, { type: "profilesChanged", profiles: { Game: { ...DEFAULT_PROFILE, seqStart: 1 } } });
    expect(s.profile).toBe(before.profile);
  });

  it("choosing a profile drops the edits; an unknown name changes nothing", () => {
    const s = ingestReducer(loaded(), { type: "profileChosen", name: "Game" });
    expect(s.active).toBe("Game");
    expect(s.profile.dest).toBe("/srv/game");
    expect(ingestReducer(s, { type: "profileChosen", name: "Gone" })).toBe(s);
  });
});

describe("the stored choices", () => {
  it.each([
    ["raw", "raw"],
    ["direct", "direct"],
    ["both", "both"],
    ["nonsense", "both"],
  ])("file kinds %s start as %s", (stored, kinds) => {
    localStorage.setItem("tvl-local.browse.ingestFileKinds", stored);
    expect(initialIngestState().kinds).toBe(kinds);
  });

  it("unreadable stored sources start with none", () => {
    localStorage.setItem("tvl-local.browse.ingestSource", "{not json");
    expect(initialIngestState().selected).toEqual([]);
    localStorage.setItem("tvl-local.browse.ingestSource", JSON.stringify(["/media/A", 7]));
    expect(initialIngestState().selected).toEqual(["/media/A"]);
  });
});
