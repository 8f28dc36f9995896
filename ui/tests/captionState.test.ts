// The caption panel's one state object: what each named action does to the
// tags, the fields as shown, saved and composed, and the carried templates.
import { describe, expect, it, vi } from "vitest";
import type { PhotoIptcTag } from "../src/host/contract";
import { NO_ROSTER } from "../src/screens/metadata/captionRoster";
import { captionReducer, dirtyFields, initialCaptionState, tagsOf, type CaptionAction, type CaptionState } from "../src/screens/metadata/captionState";
import { createStore } from "../src/screens/common/useStore";

const A = "/shoot/a.jpg";
const B = "/shoot/b.jpg";
const tag = (id: number): PhotoIptcTag => ({ id, file_path: A, tag_kind: "csv_roster", roster_id: 1, roster_code: `c${id}`, subject_id: null, source: "quick_tag", created_at: "", sort_order: id, roster_version_id: null, frozen_json: null, hide_number: false, qualifier: null });
const run = (s: CaptionState, actions: CaptionAction[]) => actions.reduce(captionReducer, s);
const loadedA = () =>
  run(initialCaptionState(A, "iptc"), [
    { type: "loaded", path: A, roster: NO_ROSTER, template: { headline: "{col_b}", caption: "x" }, shown: { headline: "Ada", caption: "old" }, facts: {}, delimiter: "\\" },
    { type: "tagsSet", path: A, list: [tag(1), tag(2)] },
  ]);

describe("caption panel state", () => {
  it("a load shows and saves the file's values, and forgets what was composed and carried for the photo before", () => {
    const before = run(loadedA(), [
      { type: "recomposed", changed: { headline: "Ada, Bo" }, carried: { caption: "{col_b} left" } },
      { type: "loaded", path: B, roster: NO_ROSTER, template: { headline: "{col_b}" }, shown: { headline: "" }, facts: { cameraSerial: "9" }, delimiter: "/" },
    ]);
    expect(before.values).toEqual({ headline: "" });
    expect(before.stored).toEqual({ headline: "" });
    expect(before.composed).toEqual({});
    expect(before.carried).toEqual({});
    expect(before.loadedPath).toBe(B);
    expect(before.loads).toBe(2);
    expect(before.delimiter).toBe("/");
  });

  it("a photo's tags are never shown for another", () => {
    const s = loadedA();
    expect(tagsOf(s, A)).toHaveLength(2);
    expect(tagsOf(s, B)).toEqual([]);
  });

  it("a carried field counts as composed with the text it held, and only changed fields are placed", () => {
    const s = run(loadedA(), [
      { type: "fieldEdited", id: "caption", value: "hand typed" },
      { type: "recomposed", changed: { headline: "Ada, Bo" }, carried: { caption: "hand typed {col_b}" } },
    ]);
    expect(s.values).toEqual({ headline: "Ada, Bo", caption: "hand typed" });
    expect(s.composed).toEqual({ headline: "Ada, Bo", caption: "hand typed" });
    expect(s.carried).toEqual({ caption: "hand typed {col_b}" });
    expect(dirtyFields(s, ["headline", "caption"])).toEqual(["headline", "caption"]);
  });

  it("a recompose that changes nothing leaves the state as it is", () => {
    const s = loadedA();
    expect(captionReducer(s, { type: "recomposed", changed: {}, carried: {} })).toBe(s);
  });

  it("clearing the slate takes every tag off, resets the fields and drops carried templates", () => {
    const s = run(loadedA(), [
      { type: "recomposed", changed: {}, carried: { caption: "{col_b}!" } },
      { type: "slateCleaned", path: A, reset: { headline: "", caption: "" } },
    ]);
    expect(tagsOf(s, A)).toEqual([]);
    expect(s.values).toEqual({ headline: "", caption: "" });
    expect(s.composed).toEqual({ headline: "", caption: "" });
    expect(s.carried).toEqual({});
    // Nothing reaches the file until Save.
    expect(s.stored).toEqual({ headline: "Ada", caption: "old" });
  });

  it("saving makes the written values the stored ones, leaving others unsaved", () => {
    const s = run(loadedA(), [
      { type: "fieldEdited", id: "headline", value: "Ada Lind" },
      { type: "fieldEdited", id: "caption", value: "new" },
      { type: "storedChanged", fields: { headline: "Ada Lind" } },
    ]);
    expect(dirtyFields(s, ["headline", "caption"])).toEqual(["caption"]);
  });

  // The file was written beside the panel (the host's tag sync); "caption" was
  // composed and carried before, "headline" is as the load read it.
  it.each<[string, CaptionAction[], boolean, { headline: string; caption: string }]>([
    ["untouched fields follow the file", [], true, { headline: "Ada Lind", caption: "Ada at the match" }],
    ["a field typed in and not saved stays the user's", [{ type: "fieldEdited", id: "headline", value: "Mine" }], true, { headline: "Mine", caption: "Ada at the match" }],
    ["a field typed in and saved follows the file again", [{ type: "fieldEdited", id: "headline", value: "Mine" }, { type: "storedChanged", fields: { headline: "Mine" } }], true, { headline: "Ada Lind", caption: "Ada at the match" }],
    ["a save's own write moves nothing", [], false, { headline: "Ada", caption: "x!" }],
  ])("a file written beside the panel: %s", (_case, first, follow, values) => {
    const s = run(loadedA(), [
      { type: "recomposed", changed: { caption: "x!" }, carried: { caption: "{col_b}!" } },
      ...first,
      { type: "storedChanged", fields: { headline: "Ada Lind", caption: "Ada at the match" }, follow },
    ]);
    expect(s.values).toEqual(values);
    if (!follow) return;
    // What the file holds now is what the next tag change composes from.
    expect(s.carried).toEqual({});
    expect(s.composed).toEqual({});
  });

  it("people and roster versions read later are added to those known", () => {
    const subject = (name: string) => ({ subject: { display_name: name }, category: null }) as never;
    const s = run(loadedA(), [
      { type: "subjectsRead", subjects: new Map([[1, subject("Ada")]]) },
      { type: "subjectsRead", subjects: new Map([[2, subject("Bo")]]) },
      { type: "versionsRead", versions: new Map([[7, []]]) },
    ]);
    expect([...s.subjects.keys()]).toEqual([1, 2]);
    expect([...s.versions.keys()]).toEqual([7]);
  });
});

describe("a screen's store", () => {
  it("answers the newest state at once after a dispatch, and tells no one of a change that changed nothing", () => {
    const store = createStore(captionReducer, loadedA());
    const heard = vi.fn();
    store.subscribe(heard);
    store.dispatch({ type: "fieldEdited", id: "headline", value: "Bo" });
    expect(store.get().values.headline).toBe("Bo");
    expect(heard).toHaveBeenCalledTimes(1);
    store.dispatch({ type: "recomposed", changed: {}, carried: {} });
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
