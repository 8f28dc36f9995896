// The job workspace with the caption panel beside it, in jsdom against a
// scripted back end that keeps the tag ledger and the files' fields: edits are
// written before the photo changes (a failed write keeps the photo), leaving
// with edits asks first, an approval shows in the caption, common codes typed
// between delimiters are toggled, and a face becomes a reference past the cap.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { activitySnapshot, resetActivityForTests } from "../src/frame/activity";
import { browseSlots } from "../src/screens/browse/slots";
import { CaptionPanel } from "../src/screens/metadata/CaptionPanel";
import Workspace from "../src/screens/process/Workspace";
import { backEnd, type Handler } from "./scriptedBackEnd";
import { det, subject } from "./workspaceFixture";
import { badgeText } from "./captionPanelFixture";

const TITLE = "XMP-dc:Title";

type Tag = { id: number; file_path: string; tag_kind: string; subject_id: number | null; roster_code: string | null; frozen_json: string | null };
let ledger: Tag[];
let fields: Map<string, Record<string, string>>;
let detections: ReturnType<typeof det>[];
let settings: Record<string, string>;
let failSaves: number;
let promoteCap: boolean;

function scripted(): ReturnType<typeof backEnd> {
  let nextId = 1;
  const handlers: Record<string, Handler> = {
    jobs_get: () => ({ id: 5, name: "Cup final", organization_id: 1, source_folder: "/s" }),
    jobs_auto_threshold: () => 0.65,
    settings_get: (a) => settings[a.key as string] ?? null,
    settings_set: () => null,
    subjects_list_by_org: () => [subject(1, "Ann Ash", { category_id: 3 }), subject(2, "Bob Birch", { category_id: 3 })],
    subjects_get: (a) => [subject(1, "Ann Ash", { category_id: 3 }), subject(2, "Bob Birch", { category_id: 3 })].find((s) => s.id === a.id) ?? null,
    assignments_list_for_job: () => [],
    categories_list: () => [{ id: 3, name: "U12", organization_id: 1 }],
    subcategories_list_by_org: () => [],
    code_sets_list: () => [{ id: 11, name: "Plays" }],
    vorlink_code_sets_for_scope: () => [11],
    code_set_rows_list: () => [{ id: 1, set_id: 11, code: "hnd", col_b: "hands off the ball", col_c: null, col_d: null, col_e: null, col_f: null, sort_index: 0 }],
    processing_list_photos: () => [
      { id: 1, job_id: 5, file_path: "/s/a.jpg", status: "matched" },
      { id: 2, job_id: 5, file_path: "/s/b.jpg", status: "matched" },
    ],
    processing_list_review_queue: () => detections,
    processing_list_photo_subjects: () => [],
    processing_confirm_face: (a) => {
      detections = detections.map((d) => (d.id === a.detectionId ? { ...d, match_source: "confirmed" } : d));
    },
    processing_promote_face_as_reference: (a) => {
      if (promoteCap && !a.autoEvict) throw "AT_REFERENCE_CAP: Ann Ash holds 3 references";
      return 77;
    },
    labs_status: () => ({ references_v2: true }),
    labs_reference_eligibility: (a) => (a.detectionIds as number[]).map((id) => ({ detection_id: id, eligible: id === 10 })),
    photo_iptc_tags_list: (a) => ledger.filter((t) => t.file_path === a.filePath),
    photo_iptc_tags_add_subject: (a) => void ledger.push({ id: nextId++, file_path: a.filePath as string, tag_kind: "vorlink_subject", subject_id: a.subjectId as number, roster_code: null, frozen_json: null }),
    photo_iptc_tags_add_common_code: (a) => void ledger.push({ id: nextId++, file_path: a.filePath as string, tag_kind: "common_code", subject_id: null, roster_code: a.code as string, frozen_json: a.frozenJson as string | null }),
    photo_iptc_tags_remove: (a) => void (ledger = ledger.filter((t) => t.id !== a.id)),
    metadata_read_for_photos: (a) => (a.filePaths as string[]).map((p) => ({ file_path: p, tags: { ...(fields.get(p) ?? {}) } })),
    metadata_apply: (a) => {
      const paths = a.filePaths as string[];
      if (failSaves > 0) {
        failSaves--;
        return paths.map((p) => ({ file_path: p, ok: false, error: "disk full" }));
      }
      for (const p of paths) fields.set(p, { ...(fields.get(p) ?? {}), ...Object.fromEntries((a.fields as { tag: string; value: string }[]).map((f) => [f.tag, f.value])) });
      return paths.map((p) => ({ file_path: p, ok: true, error: null }));
    },
    browse_preview: () => {
      throw "no preview";
    },
  };
  // Everything else (no roster bound, no job for the panel's folder) answers null.
  return backEnd(new Proxy(handlers, { get: (h, name: string) => h[name] ?? (() => null) }));
}

function open() {
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={[{ pathname: "/jobs/5/workspace", state: { origin: "jobs" } }]}>
        <Routes>
          <Route path="/jobs/:id/workspace" element={<Workspace />} />
          <Route path="/jobs/:id" element={<p>the job page</p>} />
        </Routes>
      </MemoryRouter>
    </ToastProvider>,
  );
}

const toasts = () => activitySnapshot().entries.map((e) => e.message);
const field = () => document.querySelector<HTMLTextAreaElement>('[data-field="title_object_name"]');
const titleField = () =>
  waitFor(() => {
    const el = field();
    if (!el) throw new Error("no title field yet");
    return el;
  });
const footer = () => screen.getByTestId("workspace-footer").textContent ?? "";
const applies = (sent: ReturnType<typeof backEnd>) => sent.filter((s) => s.cmd === "metadata_apply").map((s) => (s.args.fields as { tag: string; value: string }[]).find((f) => f.tag === TITLE)?.value);

beforeAll(() => {
  browseSlots.windowPanels.tag = CaptionPanel;
});
beforeEach(() => {
  resetActivityForTests();
  localStorage.clear();
  ledger = [];
  fields = new Map([
    ["/s/a.jpg", { [TITLE]: "" }],
    ["/s/b.jpg", { [TITLE]: "" }],
  ]);
  detections = [det(10, 1, 1, "auto", 0.5), det(12, 1, 2, "auto", 0.4)];
  settings = { iptc_default_template: JSON.stringify({ title_object_name: "{person_name}" }) };
  failSaves = 0;
  promoteCap = false;
});
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("job workspace with the caption panel", () => {
  it("writes caption edits before moving, keeps the photo when that write fails, and hands the field on", async () => {
    failSaves = 1;
    const sent = scripted();
    open();
    const title = await titleField();
    fireEvent.change(title, { target: { value: "Derby day" } });
    title.focus();

    await act(async () => {
      fireEvent.keyDown(title, { key: "n", ctrlKey: true });
    });
    await waitFor(() => expect(toasts()).toContain("Couldn't save: disk full"));
    expect(footer()).toContain("1 / 2");

    await act(async () => {
      fireEvent.keyDown(title, { key: "n", ctrlKey: true });
    });
    await waitFor(() => expect(footer()).toContain("2 / 2"));
    expect(applies(sent)).toEqual(["Derby day", "Derby day"]);
    expect(fields.get("/s/a.jpg")?.[TITLE]).toBe("Derby day");
    // The next photo's panel takes the focus in the same field.
    await waitFor(() => expect(document.activeElement?.getAttribute("data-field")).toBe("title_object_name"));
  });

  it.each([
    ["Cancel", false, false],
    ["Discard", false, true],
    ["Save and close", true, true],
  ])("leaving with unsaved edits asks first: %s", async (button, written, left) => {
    const sent = scripted();
    open();
    fireEvent.change(await titleField(), { target: { value: "Derby day" } });
    fireEvent.click(screen.getByText("← Back"));
    await screen.findByText("This photo has edits that haven't been written to the file yet.");
    expect(screen.queryByText("the job page")).toBeNull();
    fireEvent.click(screen.getByText(button));
    if (left) await screen.findByText("the job page");
    else await waitFor(() => expect(screen.queryByText("Unsaved changes")).toBeNull());
    expect(screen.queryByText("the job page") !== null).toBe(left);
    expect(applies(sent)).toEqual(written ? ["Derby day"] : []);
  });

  it("shows an approval in the caption as soon as it is written, with nothing left unsaved", async () => {
    scripted();
    open();
    await titleField();
    fireEvent.click((await screen.findAllByTitle("Approve match"))[0]);
    await waitFor(() => expect(screen.getAllByTestId("tag-badge").map(badgeText)).toEqual(["‹Ann AshV⌖›×"]));
    await waitFor(() => expect(field()?.value).toBe("Ann Ash"));
    // The caption write put the name in the file: once the panel has read it
    // back nothing is left to save, and leaving does not ask.
    const save = within(screen.getByTestId("caption-panel")).getByRole("button", { name: "Save" }) as HTMLButtonElement;
    await waitFor(() => expect(save.disabled).toBe(true));
    fireEvent.click(screen.getByText("← Back"));
    await screen.findByText("the job page");
  });

  it.each([
    ["a one-character setting", "/", "/hnd/", true],
    ["a longer setting falls back to the backslash", "//", "\\hnd\\", true],
    ["a code no set holds", "/", "/zzz/", false],
  ])("the tag box toggles a common code typed between delimiters: %s", async (_l, delimiter, typed, tags) => {
    settings.shortcode_delimiter = delimiter;
    const sent = scripted();
    open();
    await titleField();
    const box = screen.getByLabelText("Tag a person");
    // Typed one key at a time, as the user does.
    for (let i = 1; i <= typed.length; i++) fireEvent.change(box, { target: { value: typed.slice(0, i) } });
    if (tags) {
      await waitFor(() => expect(sent.filter((s) => s.cmd === "photo_iptc_tags_add_common_code").map((s) => [s.args.code, s.args.frozenJson])).toEqual([["hnd", JSON.stringify(["hands off the ball", "", "", "", ""])]]));
      expect((box as HTMLInputElement).value).toBe("");
      // The same code typed again takes it off.
      for (let i = 1; i <= typed.length; i++) fireEvent.change(box, { target: { value: typed.slice(0, i) } });
      await waitFor(() => expect(ledger.filter((t) => t.tag_kind === "common_code")).toEqual([]));
    } else {
      await act(() => new Promise((r) => setTimeout(r, 30)));
      expect(sent.some((s) => s.cmd === "photo_iptc_tags_add_common_code")).toBe(false);
      expect((box as HTMLInputElement).value).toBe(typed);
    }
  });

  it.each([
    ["its card", () => screen.getAllByTestId("roster-card").find((c) => c.textContent?.includes("Bob Birch"))!],
    ["its suggestion", () => screen.getByRole("option", { name: /Bob Birch/ })],
  ])("a search that found its person is cleared once they are tagged from %s", async (_l, pick) => {
    scripted();
    open();
    await titleField();
    const box = screen.getByLabelText("Tag a person") as HTMLInputElement;
    fireEvent.change(box, { target: { value: "birch" } });
    await waitFor(() => expect(screen.getAllByTestId("roster-card")).toHaveLength(1));
    fireEvent.click(pick());
    await waitFor(() => expect(screen.getAllByTestId("tag-badge").map(badgeText).join()).toContain("Bob Birch"));
    expect(box.value).toBe("");
  });

  it("adds an eligible face as a reference, past the cap only when asked to remove the oldest", async () => {
    promoteCap = true;
    const sent = scripted();
    open();
    await titleField();
    // Only the eligible face offers it; 0.5 is below 0.65 − 0.1.
    const ref = await screen.findByText("Reference?");
    expect(screen.getAllByText(/^Reference\??$/)).toHaveLength(1);
    fireEvent.click(ref);
    await screen.findByText("This athlete already holds the maximum number of reference photos (3). Add this one anyway and automatically remove the oldest reference to make room?");
    fireEvent.click(screen.getByText("Add and remove oldest"));
    await waitFor(() => expect(toasts()).toContain("Added a reference for Ann Ash and removed the oldest."));
    expect(sent.filter((s) => s.cmd === "processing_promote_face_as_reference").map((s) => s.args)).toEqual([
      { detectionId: 10, autoEvict: false },
      { detectionId: 10, autoEvict: true },
    ]);
    // Eligibility is asked again once the reference is in.
    await waitFor(() => expect(sent.filter((s) => s.cmd === "labs_reference_eligibility").length).toBeGreaterThanOrEqual(2));
    expect(toasts().some((t) => t.startsWith("Add reference failed"))).toBe(false);
  });
});
