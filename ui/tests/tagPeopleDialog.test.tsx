// The Tag people dialog in jsdom against a scripted back end: the suggestion
// list's keys, leaving a queued person off one photo, removal marks that
// belong to their photo, the template check, and the Vorlink scope's
// subjects and team slots.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { TagPeopleDialog } from "../src/screens/metadata/TagPeopleDialog";
import { mapBounded } from "../src/screens/metadata/tagPeopleScope";
import { ledgerTag } from "./ledgerTag";
import { rosterRecord } from "./rosterRecord";
import { backEnd } from "./scriptedBackEnd";

const row = (id: number, shortcode: string, full_name: string, jersey: string | null, is_common_code = false) => ({
  id, roster_id: 1, shortcode, first_name: null, last_name: null, full_name, jersey, position: null, team: "Owls", conf: null, league: null,
  prefix: "", suffix: "", custom_json: null, sort_index: id, is_common_code, feed_json: null, locked_fields: null,
});

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("Tag people dialog", () => {
  it("queues with the arrow keys and Enter, and a person left off one photo leaves the count", async () => {
    const sent = backEnd({
      photo_iptc_tags_list: () => [],
      roster_effective_for_folder: () => ({ roster_id: 1, version_id: 2, inherited_from: null }),
      rosters_get: () => rosterRecord(1, { current_version_id: 2 }),
      roster_code_set_assignments_for_roster: () => [],
      roster_rows_list: () => [row(1, "p12", "Ann Alder", "12"), row(2, "p7", "Anders Berg", "07"), row(3, "hnd", "hands off", null, true)],
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null),
    });
    let closed = 0;
    render(
      <ToastProvider>
        <TagPeopleDialog paths={["/s/a.jpg", "/s/b.jpg"]} onClose={() => closed++} />
      </ToastProvider>,
    );
    const box = await screen.findByLabelText("Search people");
    fireEvent.change(box, { target: { value: "an" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["07Anders BergOwls", "12Ann AlderOwls", "hndhands offcode"]);
    fireEvent.keyDown(box, { key: "ArrowUp" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect((box as HTMLInputElement).value).toBe("");
    expect(screen.getByText("2 tags to add")).toBeTruthy();
    fireEvent.click(screen.getAllByTitle("Click to leave this person off this photo")[1]);
    expect(screen.getByText("1 tag to add")).toBeTruthy();
    expect(screen.getByTitle("Not going on this photo — click to put it back").textContent).toBe("Ann Alder");
    box.focus();
    fireEvent.change(box, { target: { value: "x" } });
    fireEvent.keyDown(box, { key: "Escape" });
    expect((box as HTMLInputElement).value).toBe("");
    expect(closed).toBe(0);
    fireEvent.keyDown(box, { key: "Escape" });
    expect(closed).toBe(1);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(sent.some((s) => s.cmd.startsWith("photo_iptc_tags_add"))).toBe(false);
  });

  it("switches to the folder's Vorlink scope, tags a subject on the job photo and the ledger, and stamps the name", async () => {
    localStorage.setItem("tvl-local.browse.process.folder./s", JSON.stringify({ orgId: 1, categoryId: "", subcategoryIds: [4], cascade: true, teamSlots: {}, codeSetIds: [], confidence: null }));
    const subject = (id: number, display_name: string, jersey_number: string) => ({ id, external_id: `S${id}`, display_name, organization_id: 1, category_id: 2, subcategory_id: 4, jersey_number, grade_or_year: null, team_or_group: "Owls", notes: null, position: null, reference: null, is_staff: false, thumbnail_path: null, created_at: "", updated_at: "" });
    const tags: Record<string, unknown[]> = { "/s/day/a.jpg": [], "/s/day/b.jpg": [] };
    const sent = backEnd({
      photo_iptc_tags_list: ({ filePath }) => tags[filePath as string],
      roster_effective_for_folder: () => ({ roster_id: 1, version_id: null, inherited_from: "/s" }),
      rosters_get: () => rosterRecord(1),
      roster_code_set_assignments_for_roster: () => [],
      roster_rows_list: () => [row(1, "p12", "Ann Alder", "12")],
      subjects_list_by_subcategory: () => [subject(41, "Dee Ek", "07"), subject(40, "Cy Dunn", "5")],
      vorlink_code_sets_for_scope: () => [6],
      code_set_rows_list: () => [{ id: 1, set_id: 6, code: "sub", col_b: "substitute", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 }],
      jobs_for_source_folder: () => [{ id: 3 }],
      processing_list_photos: () => [{ id: 11, file_path: "/s/day/a.jpg", status: "matched" }],
      processing_list_photo_subjects: () => [{ id: 1, photo_id: 11, subject_id: 41, source: "auto", subject_display_name: "Dee Ek" }],
      processing_set_photo_subjects: () => null,
      photo_iptc_tags_add_subject: (a) => {
        tags[a.filePath as string].push({ id: 9, file_path: a.filePath, tag_kind: "vorlink_subject", roster_id: null, roster_code: null, subject_id: a.subjectId, source: a.source, created_at: "", sort_order: 0, roster_version_id: null, frozen_json: null, hide_number: false, qualifier: null });
        return null;
      },
      browse_thumbnail: ({ filePath }) => (filePath === "/s/day/a.jpg" ? "/cache/a.jpg" : null),
      subjects_get: ({ id }) => (id === 40 ? subject(40, "Cy Dunn", "5") : subject(41, "Dee Ek", "07")),
      categories_list: () => [{ id: 2, name: "Varsity" }],
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null),
      metadata_read_for_photos: ({ filePaths }) => [{ file_path: (filePaths as string[])[0], tags: {} }],
      metadata_apply: ({ filePaths }) => [{ file_path: (filePaths as string[])[0], ok: true, error: null }],
    });
    render(
      <ToastProvider>
        <TagPeopleDialog paths={["/s/day/a.jpg", "/s/day/b.jpg"]} onClose={() => {}} />
      </ToastProvider>,
    );
    fireEvent.click(await screen.findByRole("radio", { name: "Vorlink roster" }));
    expect(screen.getByText("Vorlink · 2")).toBeTruthy();
    expect(screen.getByText(/^Common codes · 1/).textContent).toBe("Common codes · 1 · from the Vorlink scope");
    const box = screen.getByPlaceholderText("Name, number or ID — ↑↓ and Enter");
    fireEvent.change(box, { target: { value: "7" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["07Dee Ek"]);
    fireEvent.change(box, { target: { value: "s40" } });
    fireEvent.keyDown(box, { key: "Enter" });
    const [thumb] = await screen.findAllByTitle("Hover to enlarge · click to include or leave out");
    await waitFor(() => expect(thumb.querySelector("img")?.getAttribute("src")).toContain(encodeURIComponent("/cache/a.jpg")));
    fireEvent.mouseEnter(thumb);
    expect(screen.getByTestId("thumb-preview").style.width).toBe("380px");
    fireEvent.mouseLeave(thumb);
    expect(screen.queryByTestId("thumb-preview")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Apply to 2" }));
    await waitFor(() => expect(sent.filter((s) => s.cmd === "metadata_apply")).toHaveLength(2));
    // Only the job's photo gets the job-photo step; both get the ledger tag.
    expect(sent.filter((s) => s.cmd === "processing_set_photo_subjects").map((s) => s.args)).toEqual([{ photoId: 11, subjectIds: [41, 40] }]);
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_add_subject").map((s) => s.args)).toEqual(["/s/day/a.jpg", "/s/day/b.jpg"].map((filePath) => ({ filePath, subjectId: 40, source: "vorlink_confirm" })));
    expect(sent.find((s) => s.cmd === "metadata_apply")?.args).toEqual({ filePaths: ["/s/day/a.jpg"], fields: [{ tag: "XMP-iptcExt:PersonInImage", value: "Cy Dunn", list: true }] });
    localStorage.clear();
  });

  it("a tag marked on one photo is removed there and only that photo is stamped", async () => {
    const tags: Record<string, unknown[]> = {
      "/s/a.jpg": [ledgerTag(5, "csv_roster", "p12", { file_path: "/s/a.jpg" })],
      "/s/b.jpg": [ledgerTag(6, "csv_roster", "p7", { file_path: "/s/b.jpg" })],
    };
    const sent = backEnd({
      photo_iptc_tags_list: ({ filePath }) => tags[filePath as string],
      photo_iptc_tags_remove: ({ id }) => {
        tags["/s/b.jpg"] = tags["/s/b.jpg"].filter((t) => (t as { id: number }).id !== id);
        return null;
      },
      roster_effective_for_folder: () => ({ roster_id: 1, version_id: 2, inherited_from: null }),
      rosters_get: () => rosterRecord(1, { current_version_id: 2 }),
      roster_code_set_assignments_for_roster: () => [],
      roster_rows_list: () => [row(1, "p12", "Ann Alder", "12"), row(2, "p7", "Anders Berg", "07")],
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null),
      metadata_read_for_photos: ({ filePaths }) => [{ file_path: (filePaths as string[])[0], tags: { "XMP-iptcExt:PersonInImage": "Anders Berg" } }],
      metadata_apply: ({ filePaths }) => [{ file_path: (filePaths as string[])[0], ok: true, error: null }],
    });
    let closed = 0;
    render(
      <ToastProvider>
        <TagPeopleDialog paths={["/s/a.jpg", "/s/b.jpg"]} onClose={() => closed++} />
      </ToastProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Anders Berg ×" }));
    expect(screen.getByText("1 to remove")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Ann Alder ×" }).title).toBe("Already tagged — click to remove it on Apply");
    fireEvent.click(screen.getByRole("button", { name: "Apply to 1" }));
    await waitFor(() => expect(closed).toBe(1));
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_remove").map((s) => s.args)).toEqual([{ id: 6 }]);
    expect(sent.filter((s) => s.cmd === "metadata_read_for_photos").map((s) => s.args.filePaths)).toEqual([["/s/b.jpg"]]);
    expect(sent.find((s) => s.cmd === "metadata_apply")?.args).toEqual({ filePaths: ["/s/b.jpg"], fields: [{ tag: "XMP-iptcExt:PersonInImage", value: "", list: true }] });
  });

  it("a template without person tokens says where to add them and refuses to apply", async () => {
    backEnd({
      photo_iptc_tags_list: () => [],
      roster_effective_for_folder: () => ({ roster_id: 1, version_id: 2, inherited_from: null }),
      rosters_get: () => rosterRecord(1, { current_version_id: 2 }),
      roster_code_set_assignments_for_roster: () => [],
      roster_rows_list: () => [row(1, "p12", "Ann Alder", "12")],
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ headline: "Game day" }) : null),
    });
    render(
      <ToastProvider>
        <TagPeopleDialog paths={["/s/a.jpg"]} onClose={() => {}} />
      </ToastProvider>,
    );
    await screen.findByText("This folder’s template has no person tokens");
    const how = screen.getByText(/^Open a photo, press/);
    expect(how.textContent).toBe("Open a photo, press I, and use XMP Template ▸ Edit in editor to add tokens to this folder’s template, then come back.");
    expect([...how.querySelectorAll("strong")].map((s) => s.textContent)).toEqual(["I", "XMP Template ▸ Edit in editor"]);
    expect((screen.getByRole("button", { name: "Apply to 0" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("offers the scope's subjects as their own records say and freezes codes with the team slots filled", async () => {
    localStorage.setItem("tvl-local.browse.process.folder./s", JSON.stringify({ orgId: 1, categoryId: "", subcategoryIds: [4], cascade: false, teamSlots: ["Owls", "Hawks", null, null], codeSetIds: [6], confidence: null }));
    const subject = (id: number, display_name: string) => ({ id, external_id: `S${id}`, display_name, organization_id: 1, category_id: 2, subcategory_id: 4, jersey_number: String(id), grade_or_year: null, team_or_group: "Owls", notes: null, position: null, reference: null, is_staff: false, thumbnail_path: null, created_at: "", updated_at: "" });
    const sent = backEnd({
      photo_iptc_tags_list: () => [],
      roster_effective_for_folder: () => null,
      subjects_list_by_subcategory: () => [subject(40, "Cy Dunn"), subject(41, "Dee Ek"), subject(42, "Gil Gone")],
      // Renamed since the listing; unreadable; deleted since the listing.
      subjects_get: ({ id }) => {
        if (id === 41) throw "database is locked";
        return id === 40 ? subject(40, "Cy Dunne") : null;
      },
      code_set_rows_list: () => [{ id: 1, set_id: 6, code: "vs", col_b: "against {team2_the}", col_c: "{team1}", col_d: "{team3}", col_e: null, col_f: null, sort_index: 0 }],
      jobs_for_source_folder: () => [],
      browse_thumbnail: () => null,
      settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null),
      photo_iptc_tags_add_common_code: () => null,
      metadata_read_for_photos: ({ filePaths }) => [{ file_path: (filePaths as string[])[0], tags: {} }],
    });
    render(
      <ToastProvider>
        <TagPeopleDialog paths={["/s/a.jpg"]} onClose={() => {}} />
      </ToastProvider>,
    );
    await screen.findByText("Vorlink · 2");
    expect(screen.getAllByRole("button", { name: /^4\d / }).map((b) => b.textContent)).toEqual(["40 Cy Dunne", "41 Dee Ek"]);
    const lists = sent.findIndex((s) => s.cmd === "subjects_list_by_subcategory");
    expect(sent.map((s, i) => (s.cmd === "subjects_get" ? i : -1)).filter((i) => i >= 0).every((i) => i > lists)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "vs against the Hawks" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Apply to 1" }));
    await waitFor(() => expect(sent.some((s) => s.cmd === "photo_iptc_tags_add_common_code")).toBe(true));
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_add_common_code")?.args).toEqual({ filePath: "/s/a.jpg", code: "vs", source: "user", frozenJson: JSON.stringify(["against the Hawks", "Owls", "", "", ""]) });
    localStorage.clear();
  });
});

describe("bounded calls", () => {
  it("keeps at most the limit in flight and answers in item order", async () => {
    let active = 0;
    let most = 0;
    const out = await mapBounded([5, 1, 4, 2, 3, 0, 6, 2, 1], 3, async (n) => {
      most = Math.max(most, ++active);
      await new Promise((r) => setTimeout(r, n));
      active--;
      return n * 10;
    });
    expect(most).toBe(3);
    expect(out).toEqual([50, 10, 40, 20, 30, 0, 60, 20, 10]);
    expect(await mapBounded([], 3, async () => 1)).toEqual([]);
  });
});
