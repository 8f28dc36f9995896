// The caption panel's cards, fields and clean slate in jsdom against a
// scripted back end that keeps a real list of ledger rows: roster cards tag
// and untag and compose the persons field, a card of a code that names
// someone else now replaces the tag, Clear Fields purges and reports, a job
// photo's Vorlink cards tag subjects, and a new common code is added and
// tagged.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { createRef, type Ref } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import type { CaptionPanelHandle } from "../src/screens/browse/slots";
import { FILE, openCaptionPanel, photoFile, rosterRow as row } from "./captionPanelFixture";
import { ledgerTag } from "./ledgerTag";
import type { Handler } from "./scriptedBackEnd";
import type { PhotoIptcTag } from "../src/host/contract";

const file = photoFile(null);
const ROWS = [row(1, "12", "Ann Alder"), row(2, "7", "Ben Birch")];

// A ledger kept by the scripted back end.
function ledger(start: PhotoIptcTag[] = []) {
  let rows = [...start];
  let next = 100;
  const add = (kind: string, more: Partial<PhotoIptcTag>) => {
    const t = ledgerTag(next++, kind, null, { file_path: FILE, roster_id: null, ...more });
    rows = [...rows, t];
    return t;
  };
  const handlers: Record<string, Handler> = {
    photo_iptc_tags_list: () => rows,
    photo_iptc_tags_add_csv_row: (a) => add("csv_roster", { roster_id: a.rosterId as number, roster_code: a.rosterCode as string, roster_version_id: (a.rosterVersionId as number) ?? null, hide_number: !!a.hideNumber }),
    photo_iptc_tags_add_common_code: (a) => add("common_code", { roster_code: a.code as string, frozen_json: (a.frozenJson as PhotoIptcTag["frozen_json"]) ?? null }),
    photo_iptc_tags_add_subject: (a) => add("vorlink_subject", { subject_id: a.subjectId as number, source: a.source as string }),
    photo_iptc_tags_remove: (a) => {
      rows = rows.filter((t) => t.id !== a.id);
      return null;
    },
    photo_iptc_tags_reject_subject: (a) => {
      rows = rows.filter((t) => !(t.tag_kind === "vorlink_subject" && t.subject_id === a.subjectId));
      add("rejected_subject", { subject_id: a.subjectId as number });
      return null;
    },
    photo_iptc_tags_purge_for_file: () => {
      const n = rows.length;
      rows = [];
      return n;
    },
  };
  return { handlers, rows: () => rows };
}

function open(handlers: Record<string, Handler>, handle?: Ref<CaptionPanelHandle>) {
  return openCaptionPanel(
    file,
    {
    roster_effective_for_folder: () => ({ roster_id: 1, version_id: null, inherited_from: null }),
    roster_rows_list: () => ROWS,
    metadata_read_for_photos: () => [{ file_path: FILE, tags: { "XMP-iptcExt:PersonInImage": "Hand Typed" } }],
    metadata_apply: () => [{ file_path: FILE, ok: true, error: null }],
    ...handlers,
    },
    handle,
  );
}
const persons = () => (screen.getByLabelText("Persons") as HTMLTextAreaElement).value;
const badges = () => screen.queryAllByTestId("tag-badge").map((b) => b.querySelector("span")?.textContent);
const settle = () => act(() => new Promise((r) => setTimeout(r, 30)));

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("caption panel cards", () => {
  it("a roster card tags and untags, the persons field follows with the hand-typed name kept, and Save writes it", async () => {
    const l = ledger();
    const sent = open(l.handlers);
    const ann = await screen.findByTitle(/^Tag Ann Alder/);
    fireEvent.click(ann);
    await waitFor(() => expect(persons()).toBe("Hand Typed, Ann Alder"));
    expect(badges()).toEqual(["Ann Alder"]);
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_add_csv_row")?.args).toEqual({ filePath: FILE, rosterId: 1, rosterCode: "12", source: "quick_tag", rosterVersionId: 4, hideNumber: false });
    fireEvent.click(screen.getByTitle(/^Tagged — click to remove/));
    await waitFor(() => expect(persons()).toBe("Hand Typed"));
    expect(l.rows()).toEqual([]);
    fireEvent.click(screen.getByTitle(/^Tag Ben Birch/));
    await waitFor(() => expect(persons()).toBe("Hand Typed, Ben Birch"));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved");
    expect(sent.find((s) => s.cmd === "metadata_apply")?.args).toEqual({ filePaths: [FILE], fields: [{ tag: "XMP-iptcExt:PersonInImage", value: "Hand Typed, Ben Birch", list: true }] });
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("says which single-text fields the template rewrote over the file's or the user's wording", async () => {
    const l = ledger();
    open({
      ...l.handlers,
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}", headline: "{person_name}" }) : null),
      metadata_read_for_photos: () => [{ file_path: FILE, tags: { "XMP-iptcExt:PersonInImage": "Hand Typed", "XMP-photoshop:Headline": "From the camera" } }],
    });
    fireEvent.click(await screen.findByTitle(/^Tag Ann Alder/));
    await screen.findByText("Headline: written from the template, not the file's wording");
    fireEvent.change(screen.getByLabelText("Headline"), { target: { value: "Typed here" } });
    fireEvent.click(screen.getByTitle(/^Tag Ben Birch/));
    await screen.findByText("Headline: re-rendered from the template — an edited tagged value couldn't be kept");
    expect((screen.getByLabelText("Headline") as HTMLTextAreaElement).value).toBe("Ann Alder and Ben Birch");
    // The list field kept the typed name, so nothing is said of it.
    expect(persons()).toBe("Hand Typed, Ann Alder, Ben Birch");
    expect(screen.queryByText(/^Persons:/)).toBeNull();
  });

  it("keeps the user's and the file's own words around the names when more people are tagged", async () => {
    const headline = () => screen.getByLabelText("Headline") as HTMLTextAreaElement;
    const template = ({ key }: Record<string, unknown>) => (key === "iptc_default_template" ? JSON.stringify({ headline: "{person_name} in action" }) : null);
    // Typed in the panel after the first tag.
    open({ ...ledger().handlers, settings_get: template, metadata_read_for_photos: () => [{ file_path: FILE, tags: {} }] });
    fireEvent.click(await screen.findByTitle(/^Tag Ann Alder/));
    await waitFor(() => expect(headline().value).toBe("Ann Alder in action"));
    fireEvent.change(headline(), { target: { value: "Ann Alder in action at the final whistle" } });
    fireEvent.click(screen.getByTitle(/^Tag Ben Birch/));
    await waitFor(() => expect(headline().value).toBe("Ann Alder and Ben Birch in action at the final whistle"));
    expect(screen.getByText("Headline").getAttribute("title")).toBe("{person_name} in action at the final whistle");
    expect(screen.queryByText(/^Headline:/)).toBeNull();
    cleanup();
    // Read from a file tagged before, with its wording changed since.
    open({ ...ledger([ledgerTag(1, "csv_roster", "12", { file_path: FILE, roster_version_id: 4 })]).handlers, settings_get: template, metadata_read_for_photos: () => [{ file_path: FILE, tags: { "XMP-photoshop:Headline": "Ann Alder scores" } }] });
    fireEvent.click(await screen.findByTitle(/^Tag Ben Birch/));
    await waitFor(() => expect(headline().value).toBe("Ann Alder and Ben Birch scores"));
    await settle();
    expect(screen.queryByText(/^Headline:/)).toBeNull();
  });

  it("names from a voice memo tag roster players by code, added to what is there, and nothing else", async () => {
    const l = ledger();
    const handle = createRef<CaptionPanelHandle>();
    const sent = open({ ...l.handlers, roster_rows_list: () => [...ROWS, row(3, "hnd", "hands off the ball", true)] }, handle);
    await screen.findByTitle(/^Tag Ann Alder/);
    let answers: boolean[] = [];
    await act(async () => {
      answers = [await handle.current!.quickTagByCode(" 12 ", "voice_memo"), await handle.current!.quickTagByCode("hnd", "voice_memo"), await handle.current!.quickTagByCode("99", "voice_memo"), await handle.current!.quickTagByCode("12", "voice_memo")];
    });
    expect(answers).toEqual([true, false, false, true]);
    expect(l.rows().map((t) => [t.tag_kind, t.roster_code])).toEqual([["csv_roster", "12"]]);
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_add_csv_row").map((s) => s.args.source)).toEqual(["voice_memo"]);
    await screen.findByText("Ann Alder is already tagged");
    expect(persons()).toBe("Hand Typed, Ann Alder");
  });

  it("a name from a voice memo asked for while the photo still loads waits for the roster and is tagged", async () => {
    const l = ledger();
    const handle = createRef<CaptionPanelHandle>();
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    // The photo's metadata read (ExifTool) is slow: the roster is not in yet.
    const sent = open({ ...l.handlers, metadata_read_for_photos: async () => (await held, [{ file_path: FILE, tags: {} }]) }, handle);
    await waitFor(() => expect(handle.current).not.toBeNull());
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = handle.current!.quickTagByCode("12", "voice_memo");
    });
    await act(async () => {
      release();
    });
    expect(await answer).toBe(true);
    await waitFor(() => expect(l.rows().map((t) => [t.tag_kind, t.roster_code])).toEqual([["csv_roster", "12"]]));
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_add_csv_row").map((s) => s.args.source)).toEqual(["voice_memo"]);
  });

  it("a suggestion's no # switch tags without the number, and picking the row shows it again", async () => {
    const l = ledger();
    const sent = open(l.handlers);
    await screen.findByTitle(/^Tag Ann Alder/);
    fireEvent.change(screen.getByLabelText("Tag box"), { target: { value: "12" } });
    fireEvent.mouseDown(await screen.findByTitle("Tag without the jersey number — for a frame that doesn't show it (Shift+Enter)"));
    await waitFor(() => expect(l.rows().map((t) => t.hide_number)).toEqual([true]));
    fireEvent.change(screen.getByLabelText("Tag box"), { target: { value: "12" } });
    const off = await screen.findByTitle("Tagged without the jersey number — pick the row itself to show it again");
    expect(off.getAttribute("aria-pressed")).toBe("true");
    fireEvent.mouseDown(screen.getByRole("option", { name: /Ann Alder/ }));
    await screen.findByText("Ann Alder — number shown");
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_add_csv_row").map((s) => s.args.hideNumber)).toEqual([true, false]);
  });

  it("offers the no # switch on the row at hand only, not as a mark beside every number", async () => {
    const l = ledger();
    open(l.handlers);
    await screen.findByTitle(/^Tag Ann Alder/);
    // "e" finds both players (Alder, Ben Birch); only the highlighted row carries the switch.
    fireEvent.change(screen.getByLabelText("Tag box"), { target: { value: "e" } });
    await waitFor(() => expect(screen.getAllByRole("option")).toHaveLength(2));
    const switches = screen.getAllByRole("button", { name: "Tag without the jersey number" });
    expect(switches).toHaveLength(1);
    const current = screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")!;
    expect(current.contains(switches[0])).toBe(true);
  });

  it("a code tagged while the photo still loads stays tagged, fills its field, and a second toggle takes it off", async () => {
    const l = ledger();
    const handle = createRef<CaptionPanelHandle>();
    open(
      {
        ...l.handlers,
        roster_rows_list: () => [...ROWS, row(3, "hnd", "hands off the ball", true)],
        settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}", headline: "{common_code}" }) : null),
      },
      handle,
    );
    const hnd = { code: "hnd", phrase: "hands off the ball", row: ["hands off the ball", null, null, null, null] };
    // Before the photo's tags, roster and stored fields have come back.
    await act(async () => handle.current!.toggleCode(hnd));
    await screen.findByTitle(/^Tag Ann Alder/);
    await settle();
    expect(badges()).toEqual(["hnd"]);
    expect((screen.getByLabelText("Headline") as HTMLTextAreaElement).value).toBe("hands off the ball");
    await act(async () => handle.current!.toggleCode(hnd));
    expect(l.rows()).toEqual([]);
    await waitFor(() => expect(badges()).toEqual([]));
  });

  it("a card whose code names someone else than the tag's version shows the old name and one click replaces the tag", async () => {
    const l = ledger([ledgerTag(1, "csv_roster", "7", { file_path: FILE, roster_version_id: 2 })]);
    const sent = open({ ...l.handlers, roster_version_rows_list: () => [row(9, "7", "Old Ozzy")] });
    const card = await screen.findByTitle(/^Tagged as "Old Ozzy" — click to update to Ben Birch/);
    expect(badges()).toEqual(["Old Ozzy"]);
    fireEvent.click(card);
    await waitFor(() => expect(badges()).toEqual(["Ben Birch"]));
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_remove").map((s) => s.args)).toEqual([{ id: 1 }]);
    expect(l.rows().map((t) => [t.roster_code, t.roster_version_id])).toEqual([["7", 4]]);
    expect(persons()).toBe("Hand Typed, Ben Birch");
  });

  it.each([
    { label: "all tags gone", purge: undefined, left: [] as PhotoIptcTag[], says: "Tags cleared (v3): 1 removed · Fields cleared — Save to write" },
    { label: "a rejection survives", purge: undefined, left: [ledgerTag(5, "rejected_subject", null, { subject_id: 3 })], says: "Tags cleared (v3): 1 removed · Fields cleared — Save to write" },
    { label: "a tag survives", purge: undefined, left: [ledgerTag(6, "csv_roster", "12")], says: "Tag purge failed: 1 tag still on this photo" },
    { label: "the purge fails", purge: "no such command", left: [], says: "Tag purge unavailable — the app needs a restart to pick up the new backend (no such command)" },
  ])("Clear Fields: $label", async ({ purge, left, says }) => {
    const l = ledger([ledgerTag(1, "csv_roster", "12", { file_path: FILE })]);
    let purged = false;
    open({
      ...l.handlers,
      photo_iptc_tags_list: () => (purged ? left : l.rows()),
      photo_iptc_tags_purge_for_file: () => {
        if (purge) throw purge;
        purged = true;
        return 1;
      },
    });
    await screen.findByTitle(/^Tagged — click to remove/);
    fireEvent.click(screen.getByRole("button", { name: "Clear Fields" }));
    expect(screen.getByText("Every visible field is blanked and all tags come off this photo. Nothing touches the file until you Save.")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Clear Fields" }).at(-1)!);
    await screen.findByText(says);
    expect(persons()).toBe("");
  });

  it("Reapply Template fills photo facts and leaves person tokens empty", async () => {
    const l = ledger([ledgerTag(1, "csv_roster", "12", { file_path: FILE })]);
    open({ ...l.handlers, settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}", headline: "{filename_no_ext}: {person_name}" }) : null) });
    await screen.findByTitle(/^Tagged — click to remove/);
    fireEvent.click(screen.getByRole("button", { name: "Reapply Template" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Reapply Template" }).at(-1)!);
    await screen.findByText("Tags cleared (v3): 1 removed · Template reapplied — Save to write");
    expect((screen.getByLabelText("Headline") as HTMLTextAreaElement).value).toBe("a:");
    expect(persons()).toBe("");
  });

  it.each([
    { label: "when the job's record of it fails", subjects: null, says: "Job photo subjects: database is locked" },
    { label: "with them", subjects: [] as number[], says: null },
  ])("a job photo's Vorlink card tags the subject $label", async ({ subjects, says }) => {
    const l = ledger();
    const links = subjects;
    const sent = open({
      ...l.handlers,
      jobs_for_source_folder: () => [{ id: 3 }],
      processing_list_photos: () => [{ id: 11, file_path: FILE, status: "matched" }],
      assignments_list_for_job: () => [{ id: 1, job_id: 3, subject_id: 40, stamp_value: "", secondary_code: null, subject_external_id: "S40", subject_display_name: "Cy Dunn" }],
      subjects_get: () => ({ id: 40, external_id: "S40", display_name: "Cy Dunn", organization_id: 1, category_id: null, subcategory_id: null, jersey_number: "5", grade_or_year: null, team_or_group: null, notes: null, position: null, reference: null }),
      processing_list_photo_subjects: () => {
        if (!links) throw "database is locked";
        return links.map((subject_id) => ({ id: 1, photo_id: 11, subject_id, source: "manual", subject_display_name: "" }));
      },
      processing_set_photo_subjects: () => null,
    });
    fireEvent.click(await screen.findByRole("radio", { name: "Vorlink roster" }));
    fireEvent.click(screen.getByTitle("Tag Cy Dunn"));
    await waitFor(() => expect(badges()).toEqual(["Cy Dunn"]));
    expect(screen.getByTestId("tag-badge").querySelector('[aria-label="Vorlink"]')).not.toBeNull();
    expect(persons()).toBe("Hand Typed, Cy Dunn");
    expect(l.rows().map((t) => [t.tag_kind, t.subject_id, t.source])).toEqual([["vorlink_subject", 40, "vorlink_confirm"]]);
    if (says) expect(screen.getByText(says)).toBeTruthy();
    else expect(sent.find((s) => s.cmd === "processing_set_photo_subjects")?.args).toEqual({ photoId: 11, subjectIds: [40] });
    fireEvent.click(screen.getByTitle("Tagged — click to remove from this photo"));
    await waitFor(() => expect(badges()).toEqual([]));
    expect(l.rows().map((t) => t.tag_kind)).toEqual(["rejected_subject"]);
  });

  it.each([
    { label: "a roster card of the person it names clears it", typed: "birch", card: /^Tag Ben Birch/, left: "" },
    { label: "a card of someone else leaves it", typed: "birch", card: /^Tag Ann Alder/, left: "birch" },
  ])("text in the tag box and a card clicked: $label", async ({ typed, card, left }) => {
    open(ledger().handlers);
    const box = (await screen.findByLabelText("Tag box")) as HTMLInputElement;
    await screen.findByTitle(/^Tag Ann Alder/);
    fireEvent.change(box, { target: { value: typed } });
    fireEvent.click(screen.getByTitle(card));
    await waitFor(() => expect(badges()).toHaveLength(1));
    await settle();
    expect(box.value).toBe(left);
  });

  it("a name the IPTC roster lacks, typed and then tagged from the job's Vorlink cards, leaves no 'Nothing matches' behind", async () => {
    open({
      ...ledger().handlers,
      jobs_for_source_folder: () => [{ id: 3 }],
      processing_list_photos: () => [{ id: 11, file_path: FILE, status: "matched" }],
      assignments_list_for_job: () => [{ id: 1, job_id: 3, subject_id: 40, stamp_value: "", secondary_code: null, subject_external_id: "S40", subject_display_name: "Sheldon Cooper" }],
      subjects_get: () => ({ id: 40, external_id: "S40", display_name: "Sheldon Cooper", organization_id: 1, category_id: null, subcategory_id: null, jersey_number: "5", grade_or_year: null, team_or_group: null, notes: null, position: null, reference: null }),
      processing_list_photo_subjects: () => [],
      processing_set_photo_subjects: () => null,
    });
    fireEvent.click(await screen.findByRole("radio", { name: "Vorlink roster" }));
    fireEvent.change(screen.getByLabelText("Tag box"), { target: { value: "sheldon" } });
    await screen.findByText("Nothing matches “sheldon”.");
    fireEvent.click(screen.getByTitle("Tag Sheldon Cooper"));
    await waitFor(() => expect(badges()).toEqual(["Sheldon Cooper"]));
    await waitFor(() => expect(screen.queryByText("Nothing matches “sheldon”.")).toBeNull());
    expect((screen.getByLabelText("Tag box") as HTMLInputElement).value).toBe("");
  });

  it("New code refuses a taken code, then adds one to the quick-codes set and tags it with the opponent filled in", async () => {
    const l = ledger();
    let setRows: { code: string; col_b: string | null; sort_index: number }[] = [];
    let assigned: number[] = [];
    const sent = open({
      ...l.handlers,
      roster_rows_list: () => [...ROWS, row(3, "hnd", "hands off the ball", true)],
      roster_code_set_assignments_for_roster: () => assigned,
      code_sets_list: () => (assigned.length ? [{ id: 8, name: "Quick codes · Owls" }] : []),
      code_sets_create: () => 8,
      roster_team_settings_list: () => [{ id: 1, roster_id: 1, team_name: "Owls", prefix: "", suffix: "", sort_index: 0 }, { id: 2, roster_id: 1, team_name: "Hawks", prefix: "", suffix: "", sort_index: 1 }],
      roster_code_set_assignments_replace_for_roster: (a) => {
        assigned = a.setIds as number[];
        return null;
      },
      code_set_rows_list: () => setRows.map((r, i) => ({ id: i, set_id: 8, col_c: null, col_d: null, col_e: null, col_f: null, ...r })),
      code_set_rows_replace: (a) => {
        setRows = a.rows as typeof setRows;
        return null;
      },
    });
    fireEvent.click(await screen.findByRole("tab", { name: "Common · 1" }));
    expect(screen.getByText(/^No field uses \{common_code\}/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New code…" }));
    expect(screen.getByText(/^Goes into/).textContent).toBe("Goes into “Quick codes · Owls” and is tagged on this photo. For an opponent, write {team2} in the phrase instead of the team's name (on this roster {team2} is Hawks).");
    fireEvent.change(screen.getByPlaceholderText("hnd"), { target: { value: "HND" } });
    fireEvent.change(screen.getByPlaceholderText("hands off the ball"), { target: { value: "hands" } });
    fireEvent.click(screen.getByRole("button", { name: "Add and tag" }));
    expect(screen.getByRole("alert").textContent).toBe('"hnd" is already a code or a player on this roster');
    fireEvent.change(screen.getByPlaceholderText("hnd"), { target: { value: "fk" } });
    fireEvent.change(screen.getByPlaceholderText("hands off the ball"), { target: { value: "free kick for {team2}" } });
    fireEvent.click(screen.getByRole("button", { name: "Add and tag" }));
    await screen.findByText('Added "fk" to Quick codes · Owls');
    await waitFor(() => expect(badges()).toEqual(["fk"]));
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_add_common_code")?.args).toEqual({ filePath: FILE, code: "fk", source: "quick_tag", frozenJson: JSON.stringify(["free kick for Hawks", "", "", "", ""]) });
    // The set keeps the placeholder; only the tag's frozen copy names the team.
    expect(setRows.map((r) => r.col_b)).toEqual(["free kick for {team2}"]);
    expect(screen.queryByRole("dialog", { name: "New common code" })).toBeNull();
    await settle();
  });
  it("a code stored while the tags could not be read again gets no stand-in that only the screen would lose", async () => {
    const l = ledger();
    let failNextList = false;
    const sent = open({
      ...l.handlers,
      roster_rows_list: () => [...ROWS, row(3, "hnd", "hands off the ball", true)],
      photo_iptc_tags_add_common_code: (a) => {
        failNextList = true;
        return l.handlers.photo_iptc_tags_add_common_code(a);
      },
      photo_iptc_tags_list: (a) => {
        if (failNextList) {
          failNextList = false;
          throw new Error("database is locked");
        }
        return l.handlers.photo_iptc_tags_list(a);
      },
    });
    fireEvent.click(await screen.findByRole("tab", { name: "Common · 1" }));
    const card = () => screen.getByRole("button", { pressed: false, name: /hnd/ });
    fireEvent.click(card());
    await screen.findByText("Couldn't read the photo's tags again");
    expect(l.rows().map((t) => t.roster_code)).toEqual(["hnd"]);
    // No stand-in claims the tag: one would be taken off on screen only,
    // leaving the stored tag on the photo.
    expect(card().getAttribute("aria-pressed")).toBe("false");
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_remove")).toEqual([]);
    await settle();
  });

  it("says the IPTC title is shortened while the title is longer than IPTC holds, before and after Save, and not for a RAW file's sidecar", async () => {
    // 67 bytes with the multibyte names: IPTC ObjectName holds 64.
    const long = "Zoë Åström, Sheldon Cooper, Raj Koothrappali, Leonard Hofstadter";
    const NOTE = "IPTC ObjectName is shortened to fit IPTC's limit; XMP Title holds it whole";
    const l = ledger();
    const template = { ...l.handlers, settings_get: ({ key }: Record<string, unknown>) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}", title_object_name: "{person_name}" }) : null) };
    const read = { "XMP-iptcExt:PersonInImage": "Hand Typed", "XMP-dc:Title": long };
    open({ ...template, metadata_read_for_photos: () => [{ file_path: FILE, tags: read }], metadata_apply: () => [{ file_path: FILE, ok: true, error: null, iptc_shortened: ["IPTC:ObjectName"] }] });
    const title = (await screen.findByLabelText("Title object name")) as HTMLTextAreaElement;
    await waitFor(() => expect(title.value).toBe(long));
    expect(screen.getByRole("note").textContent).toBe(NOTE);
    fireEvent.change(title, { target: { value: "Zoë Åström" } });
    expect(screen.queryByRole("note")).toBeNull();
    fireEvent.change(title, { target: { value: `${long} ` } });
    expect(screen.getByRole("note").textContent).toBe(NOTE);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText(`Saved. ${NOTE}`);
    expect(screen.getByRole("note").textContent).toBe(NOTE);
    cleanup();
    setBridgeForTests(null);

    openCaptionPanel({ ...file, file_name: "a.nef", extension: "nef", kind: "raw" }, { ...template, roster_effective_for_folder: () => ({ roster_id: 1, version_id: null, inherited_from: null }), roster_rows_list: () => ROWS, metadata_read_for_photos: () => [{ file_path: FILE, tags: read }] });
    const raw = (await screen.findByLabelText("Title object name")) as HTMLTextAreaElement;
    await waitFor(() => expect(raw.value).toBe(long));
    expect(screen.queryByRole("note")).toBeNull();
    await settle();
  });
});
