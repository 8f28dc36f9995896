// Headshots and reference faces on the people screen in jsdom against a
// scripted back end: files dropped on a team become cards with guessed names
// and Person IDs, one batch is indexed and only its failures stay; a person's
// references are listed, pruned and one made the main photo; poor faces ask first.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router-dom";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { activitySnapshot, resetActivityForTests, uiTraceEntries } from "../src/frame/activity";
import SubjectsScreen from "../src/screens/subjects/SubjectsScreen";
import { resetFormatsForTests } from "../src/screens/subjects/headshotApi";
import { backEnd, pushEvent, type Handler } from "./scriptedBackEnd";

const org = { id: 1, name: "Gulls Club", org_type: null, notes: null, stamp_templates: null, created_at: "", updated_at: "", cloud_client_id: null };
const person = (id: number, name: string, thumb: string | null = null) => ({
  id, external_id: `P${id}`, display_name: name, organization_id: 1, grade_or_year: null, team_or_group: null, is_staff: false,
  notes: null, category_id: null, subcategory_id: null, thumbnail_path: thumb, jersey_number: null, position: null, reference: null,
  created_at: "", updated_at: "",
});
const team = (id: number, name: string, base: string | null) => ({
  id, category_id: 3, name, display_name: null, team_name: "Gulls", reference_base: base, sort_order: id, subject_count: 0,
});
const FORMATS = { decodable: ["jpg", "jpeg", "png"], metadata_only: ["psd"], raw: ["cr3"] };
const ENGINE = "Local engine unavailable — detection requires the on-device models";

const messages = () => activitySnapshot().entries.map((e) => e.message);

function scripted(handlers: Record<string, Handler>) {
  return backEnd({
    organizations_list: () => [org],
    categories_list: () => [{ id: 3, organization_id: 1, name: "Beach", description: null, sort_order: 0, subject_count: 0 }],
    subcategories_list_by_org: () => [team(5, "Varsity", "bvol"), team(6, "Junior Varsity", null)],
    subjects_count_uncategorized: () => 0,
    code_sets_list: () => [],
    vorlink_code_sets_for_scope: () => [],
    formats_supported: () => FORMATS,
    subjects_list_by_org: () => [],
    subjects_list_by_subcategory: () => [],
    processing_subject_embedding_counts: () => [],
    ...handlers,
  });
}

function stagingBackEnd() {
  return scripted({
    subjects_external_ids_with_prefix: () => [],
    processing_read_person_in_image: ({ filePaths }) => (filePaths as string[]).map((p) => ({ file_path: p, person_in_image: null })),
    processing_ocr_headshot_numbers: ({ filePaths }) => (filePaths as string[]).map((p) => ({ file_path: p, jersey_number: null })),
  });
}

function open(handlers: Record<string, Handler>) {
  const sent = scripted(handlers);
  render(
    <ToastProvider>
      <MemoryRouter>
        <SubjectsScreen />
      </MemoryRouter>
    </ToastProvider>,
  );
  return sent;
}

async function showTeam(name: string) {
  fireEvent.click(await screen.findByText("Gulls Club"));
  fireEvent.click(await screen.findByText("Beach"));
  fireEvent.click(await screen.findByText(name));
}

beforeEach(() => {
  localStorage.clear();
  resetActivityForTests();
  resetFormatsForTests();
});
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
  vi.restoreAllMocks();
});

describe("headshots dropped on a team", () => {
  it("stage with guessed names and Person IDs, index in one batch and keep only the failed card", async () => {
    const taken = ["bvol0009", "BVOL0012"];
    const sent = open({
      subjects_external_ids_with_prefix: () => [...taken],
      processing_read_person_in_image: ({ filePaths }) =>
        (filePaths as string[]).map((p) => ({ file_path: p, person_in_image: p.endsWith("IMG_0042.jpg") ? "#7 Jane Doe" : null })),
      processing_ocr_headshot_numbers: ({ filePaths }) =>
        (filePaths as string[]).map((p) => ({ file_path: p, jersey_number: p.endsWith("Mia Park.jpg") ? " 5 " : null })),
      processing_index_headshots: () => {
        taken.push("bvol0013");
        return {
          organization_id: 1, total: 2, created: 1, no_face: 0, duplicate: 0, errored: 1, no_thumbnail: 0,
          items: [
            { file_path: "/h/IMG_0042.jpg", external_id: "bvol0013", status: "created", subject_id: 40, face_confidence: 0.9, error_message: null, thumbnail_written: true },
            { file_path: "/h/Mia Park.jpg", external_id: "bvol0014", status: "error", subject_id: null, face_confidence: null, error_message: ENGINE, thumbnail_written: false },
          ],
        };
      },
    });
    await showTeam("Varsity");
    const area = await screen.findByTestId("headshot-area");
    await within(area).findByText("or click to browse — JPG, PNG");
    expect(within(area).getByTestId("id-hint").textContent).toBe("Person IDs continue from bvol0013 · Team: Gulls");

    await act(async () => pushEvent("drag-drop", { paths: ["/h/IMG_0042.jpg", "/h/Mia Park.jpg", "/h/Mia Park.jpg", "/h/raw.CR3", "/h/notes"] }));
    const cards = await screen.findAllByTestId("staged-card");
    expect(cards).toHaveLength(2);
    await waitFor(() => expect(screen.getAllByLabelText("#").map((e) => (e as HTMLInputElement).value)).toEqual(["7", "5"]));
    const names = () => within(screen.getByTestId("staged-headshots")).getAllByLabelText("Name").map((e) => (e as HTMLInputElement).value);
    expect(names()).toEqual(["Jane Doe", "Mia Park"]);
    expect(screen.getAllByTestId("staged-person-id").map((e) => e.textContent)).toEqual(["bvol0013", "bvol0014"]);
    const rejected = screen.getByTestId("rejected-files");
    expect(within(rejected).getByText("2 files not added")).toBeTruthy();
    expect(within(rejected).getByText("raw.CR3 — .cr3 is a RAW file — export a JPEG headshot first")).toBeTruthy();
    expect(within(rejected).getByText("notes — no file extension — can't tell what this is")).toBeTruthy();

    fireEvent.change(within(cards[1]).getByLabelText("Position"), { target: { value: " Libero " } });
    const listsBefore = sent.filter((s) => s.cmd === "subjects_list_by_subcategory").length;
    fireEvent.click(screen.getByRole("button", { name: "Index 2" }));
    await waitFor(() => expect(messages()).toContain(`Indexed 1; 1 need attention. Mia Park: ${ENGINE}`));
    expect(sent.find((s) => s.cmd === "processing_index_headshots")?.args).toEqual({
      organizationId: 1,
      categoryId: 3,
      subcategoryId: 5,
      items: [
        { file_path: "/h/IMG_0042.jpg", display_name: "Jane Doe", external_id: "bvol0013", jersey_number: "7", position: null },
        { file_path: "/h/Mia Park.jpg", display_name: "Mia Park", external_id: "bvol0014", jersey_number: "5", position: "Libero" },
      ],
    });
    expect(uiTraceEntries()).toContainEqual(expect.objectContaining({ cat: "index", msg: `Mia Park (bvol0014): ${ENGINE}` }));
    // The failed card stays and is numbered after the new person; people reload.
    await waitFor(() => expect(screen.getAllByTestId("staged-person-id").map((e) => e.textContent)).toEqual(["bvol0014"]));
    expect(screen.getByText("1 ready to index")).toBeTruthy();
    expect(sent.filter((s) => s.cmd === "subjects_list_by_subcategory").length).toBeGreaterThan(listsBefore);

    // Choosing another team asks first; "Keep editing" stays, "Discard" clears and goes.
    fireEvent.click(screen.getByText("Junior Varsity"));
    const guard = await screen.findByRole("dialog", { name: "1 headshot not indexed yet" });
    fireEvent.click(within(guard).getByRole("button", { name: "Keep editing" }));
    expect(screen.getByText("1 ready to index")).toBeTruthy();
    fireEvent.click(screen.getByText("Junior Varsity"));
    fireEvent.click(within(await screen.findByRole("dialog", { name: "1 headshot not indexed yet" })).getByRole("button", { name: "Discard" }));
    await waitFor(() => expect(sent.some((s) => s.cmd === "subjects_list_by_subcategory" && s.args.subcategoryId === 6)).toBe(true));
    expect(screen.queryByTestId("staged-headshots")).toBeNull();
    // A team without a base numbers from its name.
    await waitFor(() => expect(screen.getByTestId("id-hint").textContent).toBe("Person IDs continue from jv0001 · from the group name, set a Person ID base to pick your own · Team: Gulls"));
  });

  it("refuses a batch with a blank name, and a failed request keeps every card", async () => {
    const sent = open({
      subjects_external_ids_with_prefix: () => [],
      processing_read_person_in_image: () => {
        throw "exiftool not found";
      },
      processing_ocr_headshot_numbers: () => {
        throw ENGINE;
      },
      processing_index_headshots: () => {
        throw "database is locked";
      },
    });
    await showTeam("Varsity");
    await screen.findByText("or click to browse — JPG, PNG");
    await act(async () => pushEvent("drag-drop", { paths: ["/h/Ann Lee.jpg", "/h/Bo.png"] }));
    await waitFor(() => expect(messages()).toContain("XMP read failed: exiftool not found"));
    const nameFields = within(screen.getByTestId("staged-headshots")).getAllByLabelText("Name");
    expect(nameFields.map((e) => (e as HTMLInputElement).value)).toEqual(["Ann Lee", "Bo"]);

    fireEvent.change(nameFields[1], { target: { value: "  " } });
    fireEvent.click(screen.getByRole("button", { name: "Index 2" }));
    await waitFor(() => expect(messages()).toContain("Give everyone a name before indexing"));
    expect(sent.some((s) => s.cmd === "processing_index_headshots")).toBe(false);

    fireEvent.change(nameFields[1], { target: { value: "Bo Ek" } });
    fireEvent.click(screen.getByRole("button", { name: "Index 2" }));
    await waitFor(() => expect(messages()).toContain("Indexing failed: database is locked"));
    expect(screen.getAllByTestId("staged-card")).toHaveLength(2);
  });

  it("'Index them' on leaving a team indexes into that team, then switches", async () => {
    const sent = scripted({
      subjects_external_ids_with_prefix: () => [],
      processing_read_person_in_image: () => [],
      processing_ocr_headshot_numbers: () => [],
      processing_index_headshots: ({ items }) => ({
        organization_id: 1, total: 1, created: 1, no_face: 0, duplicate: 0, errored: 0, no_thumbnail: 1,
        items: (items as { file_path: string; external_id: string }[]).map((i) => ({ ...i, status: "created", subject_id: 9, face_confidence: 0.9, error_message: null, thumbnail_written: false })),
      }),
    });
    render(
      <ToastProvider>
        <MemoryRouter>
          <SubjectsScreen />
        </MemoryRouter>
      </ToastProvider>,
    );
    await showTeam("Varsity");
    await screen.findByText("or click to browse — JPG, PNG");
    await act(async () => pushEvent("drag-drop", { paths: ["/h/Ann Lee.jpg"] }));
    await screen.findByText("1 ready to index");
    fireEvent.click(screen.getByText("Junior Varsity"));
    fireEvent.click(within(await screen.findByRole("dialog", { name: "1 headshot not indexed yet" })).getByRole("button", { name: "Index them" }));
    await waitFor(() => expect(messages()).toContain("Indexed 1 person — 1 with no preview image"));
    expect(sent.find((s) => s.cmd === "processing_index_headshots")?.args).toMatchObject({ categoryId: 3, subcategoryId: 5 });
    await waitFor(() => expect(sent.some((s) => s.cmd === "subjects_list_by_subcategory" && s.args.subcategoryId === 6)).toBe(true));
    expect(screen.queryByTestId("staged-headshots")).toBeNull();
  });
});

describe("a person's reference faces", () => {
  const refs = () => [
    { id: 11, subject_id: 1, source_image_path: "/h/ann.jpg", quality_score: 0.871, created_at: "", detection_id: null, photo_path: null, bbox_x: null, bbox_y: null, bbox_w: null, bbox_h: null, thumb_path: "/t/11.jpg" },
    { id: 12, subject_id: 1, source_image_path: null, quality_score: null, created_at: "", detection_id: 44, photo_path: "/p/game.jpg", bbox_x: 0.1, bbox_y: 0.1, bbox_w: 0.2, bbox_h: 0.3, thumb_path: null },
  ];

  it("lists, deletes after confirmation and sets the main photo", async () => {
    let failDelete = true;
    const sent = open({
      subjects_list_by_org: () => [person(1, "Ann Lee", "/t/main-old.jpg"), person(2, "Bo Ek")],
      processing_subject_embedding_counts: () => [{ subject_id: 1, count: 2 }],
      processing_list_subject_embeddings: refs,
      processing_delete_subject_embedding: () => {
        if (failDelete) throw "database is locked";
        return null;
      },
      processing_set_subject_main_face: () => "/t/main-new.jpg",
    });
    // Only people with faces offer their references.
    await screen.findByDisplayValue("Bo Ek");
    await waitFor(() => expect(screen.getAllByRole("button", { name: "References" })).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "References" }));
    const dialog = await screen.findByRole("dialog", { name: "References — Ann Lee" });
    const tiles = await within(dialog).findAllByTestId("reference-tile");
    expect(tiles.map((t) => t.textContent)).toEqual([
      expect.stringContaining("Headshotann.jpg · quality 0.87"),
      expect.stringContaining("Alternatedetection #44"),
    ]);

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(within(tiles[0]).getByRole("button", { name: "Delete" }));
    expect(confirm).toHaveBeenCalledWith("Remove this reference photo from the matching pool?");
    expect(sent.some((s) => s.cmd === "processing_delete_subject_embedding")).toBe(false);

    confirm.mockReturnValue(true);
    fireEvent.click(within(tiles[0]).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(messages()).toContain("Delete failed: database is locked"));
    expect(within(dialog).getAllByTestId("reference-tile")).toHaveLength(2);

    failDelete = false;
    const peopleLoads = sent.filter((s) => s.cmd === "subjects_list_by_org").length;
    fireEvent.click(within(tiles[0]).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(messages()).toContain("Reference removed"));
    expect(sent.filter((s) => s.cmd === "processing_delete_subject_embedding").map((s) => s.args)).toEqual([{ embeddingId: 11 }, { embeddingId: 11 }]);
    await waitFor(() => expect(sent.filter((s) => s.cmd === "subjects_list_by_org").length).toBeGreaterThan(peopleLoads));

    const remaining = await within(dialog).findAllByTestId("reference-tile");
    fireEvent.click(within(remaining[remaining.length - 1]).getByRole("button", { name: "Set as main" }));
    await waitFor(() => expect(messages()).toContain("Main photo updated"));
    expect(sent.find((s) => s.cmd === "processing_set_subject_main_face")?.args).toEqual({ subjectId: 1, embeddingId: 12 });
    // The new main photo shows once the people list has loaded again, which may be after the message.
    const main = () => (within(dialog).getByTestId("main-photo") as HTMLImageElement).src;
    await waitFor(() => expect(main()).toContain(encodeURIComponent("/t/main-new.jpg")));
    expect(main()).toMatch(/\?v=1$/);
  });

  it.each([
    ["Don’t add", "Added 1 good reference · 1 poor reference not added", [false, false]],
    ["Add anyway", "Added 1 good reference · added 1 poor reference", [false, false, true]],
  ])("adding faces holds back a poor one until the user answers %s", async (choice, report, allowPoor) => {
    const sent = open({
      subjects_list_by_org: () => [person(1, "Ann Lee")],
      "dialog.open": () => ["/h/good.jpg", "/h/turned.jpg"],
      processing_enroll_subject_from_folder: ({ folder, allowPoor: poorOk }) => {
        const poor = folder === "/h/turned.jpg" && !poorOk;
        return {
          subject_id: 1, files_scanned: 1, embeddings_added: poor ? 0 : 1, no_face: 0, errored: 0, gated: 0, duplicates: 0,
          poor: poor ? 1 : 0, poor_paths: poor ? [folder] : [], skipped_unsupported: 0,
        };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "+ Add faces…" }));
    const dialog = await screen.findByRole("dialog", { name: "Poor reference" });
    expect(within(dialog).getByText("turned.jpg")).toBeTruthy();
    expect(within(dialog).getByText(/^1 good reference was added\. You can remove any reference later/)).toBeTruthy();
    expect(within(dialog).getByText(/^This face doesn't look much like Ann Lee’s other references\./)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: choice }));
    await waitFor(() => expect(messages()).toContain(report));
    const calls = sent.filter((s) => s.cmd === "processing_enroll_subject_from_folder").map((s) => s.args);
    expect(calls.map((c) => c.allowPoor)).toEqual(allowPoor);
    expect(calls.map((c) => c.folder)).toEqual(["/h/good.jpg", "/h/turned.jpg", "/h/turned.jpg"].slice(0, allowPoor.length));
  });

  it("the diagnosis shows the average self-match, its verdict and each reference", async () => {
    open({
      subjects_list_by_org: () => [person(1, "Ann Lee")],
      processing_list_subject_embeddings: () => [],
      processing_diagnose_subject: () => ({
        subject_id: 1, embedding_count: 2, avg_self_match: 0.8,
        rows: [
          { embedding_id: 11, source_image_path: "/h/ann.jpg", status: "matched", self_match_score: 0.9012, redetect_quality: 0.8765, error_message: null },
          { embedding_id: 12, source_image_path: null, status: "error", self_match_score: null, redetect_quality: null, error_message: ENGINE },
        ],
      }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
    const edit = await screen.findByRole("dialog", { name: "Edit Ann Lee" });
    await within(edit).findByText('No reference photos. Use "+ Add faces…" or index a headshot to populate this person.');
    fireEvent.click(within(edit).getByRole("button", { name: "Diagnose" }));
    const d = await screen.findByRole("dialog", { name: "Diagnose — Ann Lee" });
    await within(d).findByText("80.0%");
    expect(within(d).getByText("2 embeddings for this subject")).toBeTruthy();
    expect(within(d).getByText(/^Scores are lower than expected for self-match\./)).toBeTruthy();
    const rows = within(d).getAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));
    expect(rows).toEqual([
      ["", "ann.jpg", "matched", "90.1%", "0.88"],
      ["", "—", `error${ENGINE}`, "—", "—"],
    ]);
  });
});

describe("headshots sent from another screen", () => {
  it("wait for a team, then are staged there", async () => {
    const sent = stagingBackEnd();
    render(
      <ToastProvider>
        <MemoryRouter initialEntries={[{ pathname: "/subjects", state: { sendHeadshots: ["/h/Ann Lee.jpg", "/h/Bo.jpg"] } }]}>
          <SubjectsScreen />
        </MemoryRouter>
      </ToastProvider>,
    );
    await waitFor(() => expect(messages()).toContain("2 files ready — pick a team to add them to"));
    expect(screen.queryByTestId("staged-headshots")).toBeNull();
    await showTeam("Varsity");
    await waitFor(() => expect(screen.getAllByTestId("staged-person-id").map((e) => e.textContent)).toEqual(["bvol0001", "bvol0002"]));
    expect(sent.filter((s) => s.cmd === "processing_read_person_in_image").map((s) => s.args)).toEqual([{ filePaths: ["/h/Ann Lee.jpg", "/h/Bo.jpg"] }]);
  });
});

describe("re-indexing from the menu", () => {
  it.each([
    [
      "index from saved without face models",
      "Index from saved",
      { processing_enroll_existing_thumbnails: () => ({ organization_id: 1, total: 2, created: 0, no_face: 0, duplicate: 0, errored: 2, no_thumbnail: 0, items: [] }) },
      "Enrolled 0 of 2 subjects · 0 no-face · 2 errored.",
    ],
    [
      "index from saved with nothing to do",
      "Index from saved",
      { processing_enroll_existing_thumbnails: () => ({ organization_id: 1, total: 0, created: 0, no_face: 0, duplicate: 0, errored: 0, no_thumbnail: 0, items: [] }) },
      "Nothing to enroll — every subject already has an embedding or none have a stored headshot path.",
    ],
    [
      "a refused jersey re-read",
      "Re-read jersey #s",
      {
        processing_reindex_jersey_numbers: () => {
          throw "A jersey number re-read is already running for this organization; wait for it to finish";
        },
      },
      "Reindex failed: A jersey number re-read is already running for this organization; wait for it to finish",
    ],
    [
      "a jersey re-read",
      "Re-read jersey #s",
      { processing_reindex_jersey_numbers: () => ({ total: 4, updated: 1, no_digits: 1, skipped_no_source: 1, errored: 1 }) },
      "Reindex done — 1 updated, 1 no digits, 1 skipped, 1 errored.",
    ],
  ])("%s", async (_label, item, handlers, text) => {
    const sent = open(handlers);
    await screen.findByText("No subjects in this organization yet.");
    fireEvent.click(screen.getByRole("button", { name: "More actions ▾" }));
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    await waitFor(() => expect(messages()).toContain(text));
    const cmd = Object.keys(handlers)[0];
    expect(sent.find((s) => s.cmd === cmd)?.args).toEqual({ organizationId: 1 });
  });
});
