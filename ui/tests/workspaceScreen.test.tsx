// The job workspace in jsdom against a scripted back end that keeps the
// detections and the tag ledger: thresholds out of range fall back, a jersey
// number worn by two players is left to the user, approving one of them
// rejects the other, rejecting a face rejects that person's weaker face on the
// same photo too, and an action still running on a photo the user has left
// does not replace what the next photo shows.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { activitySnapshot, resetActivityForTests } from "../src/frame/activity";
import Workspace from "../src/screens/process/Workspace";
import { backEnd, type Handler } from "./scriptedBackEnd";
import { det, subject } from "./workspaceFixture";


let detections: ReturnType<typeof det>[];
let ledger: { file: string; kind: string; subject: number }[];

function scripted(more: Record<string, Handler> = {}): ReturnType<typeof backEnd> {
  const handlers: Record<string, Handler> = {
    jobs_get: () => ({ id: 5, name: "Cup final", organization_id: 1, source_folder: "/s" }),
    // Out of range: the workspace uses 0.65 and 0.3.
    jobs_auto_threshold: () => 2.5,
    settings_get: (a) => (a.key === "candidate_noise_floor" ? "loud" : null),
    subjects_list_by_org: () => [subject(1, "Ann Ash", { jersey_number: "7" }), subject(2, "Bob Birch", { jersey_number: "7" }), subject(3, "Cy Cole", { jersey_number: "9" })],
    assignments_list_for_job: () => [],
    categories_list: () => [],
    subcategories_list_by_org: () => [],
    code_sets_list: () => [],
    processing_list_photos: () => [
      { id: 1, job_id: 5, file_path: "/s/a.jpg", status: "matched" },
      { id: 2, job_id: 5, file_path: "/s/b.jpg", status: "matched" },
    ],
    processing_list_review_queue: () => detections,
    processing_list_photo_subjects: () => [],
    processing_reject_face: (a) => {
      detections = detections.map((d) => (d.id === a.detectionId ? { ...d, match_source: "rejected" } : d));
    },
    processing_confirm_face: (a) => {
      detections = detections.map((d) => (d.id === a.detectionId ? { ...d, match_source: "confirmed" } : d));
    },
    photo_iptc_tags_list: (a) => ledger.filter((t) => t.file === a.filePath).map((t, i) => ({ id: i + 1, file_path: t.file, tag_kind: t.kind, subject_id: t.subject })),
    photo_iptc_tags_add_subject: (a) => void ledger.push({ file: a.filePath as string, kind: "vorlink_subject", subject: a.subjectId as number }),
    photo_iptc_tags_reject_subject: (a) => {
      ledger = ledger.filter((t) => !(t.file === a.filePath && t.subject === a.subjectId));
      ledger.push({ file: a.filePath as string, kind: "rejected_subject", subject: a.subjectId as number });
    },
    labs_status: () => {
      throw "Command labs_status not found";
    },
    browse_preview: () => {
      throw "no preview";
    },
    ...more,
  };
  // Everything else (the caption write's reads) answers null.
  return backEnd(new Proxy(handlers, { get: (h, name: string) => h[name] ?? (() => null) }));
}

const toasts = () => activitySnapshot().entries.map((e) => e.message);
const decisions = (sent: ReturnType<typeof backEnd>) => sent.filter((s) => /^(processing_(reject|confirm|reassign)_face|photo_iptc_tags_(add|reject)_subject)$/.test(s.cmd)).map((s) => [s.cmd, s.args.detectionId ?? s.args.subjectId]);

function open(state?: object) {
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={[{ pathname: "/jobs/5/workspace", state }]}>
        <Routes>
          <Route path="/jobs/:id/workspace" element={<Workspace />} />
          <Route path="/jobs/:id" element={<p>the job page</p>} />
          <Route path="/browse" element={<p>the browser</p>} />
        </Routes>
      </MemoryRouter>
    </ToastProvider>,
  );
}

beforeEach(() => {
  resetActivityForTests();
  ledger = [];
  detections = [det(10, 1, 1, "ocr_only", null, "7"), det(11, 1, 2, "ocr_only", null, " 7"), det(20, 2, 3, "auto", 0.7), det(21, 2, 3, "auto", 0.35), det(22, 2, 1, "auto", 0.32)];
});
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("job workspace", () => {
  it("leaves a jersey number worn by two players to the user, and approving one rejects the other on the file", async () => {
    const sent = scripted();
    open();
    await screen.findByText("a.jpg");
    const cards = await screen.findAllByTestId("face-card");
    expect(cards.map((c) => c.getAttribute("data-subject"))).toEqual(["1", "2"]);
    expect(cards[0].querySelector("[title]")?.getAttribute("title")).toBe("#7 on the jersey, and 2 players on this team wear it. Approve the one in the photo and the others are rejected.");

    fireEvent.keyDown(window, { key: "a" });
    await waitFor(() => expect(toasts()).toContain("Pick the player for the jersey number: approve the one in the photo."));
    expect(decisions(sent)).toEqual([]);

    fireEvent.click(screen.getAllByTitle("Approve match")[0]);
    await waitFor(() => expect(decisions(sent)).toHaveLength(4));
    expect(decisions(sent)).toEqual([
      ["processing_reject_face", 11],
      ["photo_iptc_tags_reject_subject", 2],
      ["processing_confirm_face", 10],
      ["photo_iptc_tags_add_subject", 1],
    ]);
    await screen.findByText("Rejected on this photo");
    expect(screen.getByRole("button", { name: "Bob Birch" })).toBeTruthy();
  });

  it.each([
    ["a RAW without a preview shows a note, not a broken image", "/s/a.cr2", () => Promise.reject("no embedded preview"), "note"],
    ["a RAW waits for its preview and shows it", "/s/a.cr2", () => Promise.resolve("/cache/a.jpg"), "/cache/a.jpg"],
    ["a JPEG whose preview fails shows the file itself", "/s/a.jpg", () => Promise.reject("busy"), "/s/a.jpg"],
  ])("%s", async (_label, path, answer, shown) => {
    scripted({
      processing_list_photos: () => [{ id: 1, job_id: 5, file_path: path, status: "matched" }],
      processing_list_review_queue: () => [],
      browse_preview: answer,
    });
    open();
    const stage = await screen.findByTestId("workspace-photo");
    if (shown === "note") {
      await waitFor(() => expect(stage.querySelector('[data-testid="workspace-no-preview"]')?.textContent).toMatch(/^a\.cr2 holds no preview the program can show/));
      expect(stage.querySelector("img")).toBeNull();
    } else {
      await waitFor(() => expect(decodeURIComponent(stage.querySelector("img")?.getAttribute("src") ?? "")).toContain(shown));
      expect(stage.querySelector('[data-testid="workspace-no-preview"]')).toBeNull();
    }
  });

  it("falls back to 0.65 and 0.3, and a rejection takes that person's weaker face with it", async () => {
    const sent = scripted();
    open();
    await screen.findByText("a.jpg");
    await act(async () => {
      fireEvent.keyDown(window, { key: "ArrowRight" });
    });
    await screen.findByText("b.jpg");
    const cards = await screen.findAllByTestId("face-card");
    // 0.7 is high against 0.65; 0.32 clears the 0.3 floor.
    expect(cards.map((c) => [c.getAttribute("data-subject"), c.querySelector("span[title]")?.textContent])).toEqual([
      ["3", "Auto"],
      ["1", "Review"],
    ]);
    fireEvent.click(screen.getAllByTitle("Reject match")[0]);
    await waitFor(() => expect(decisions(sent)).toHaveLength(3));
    expect(decisions(sent)).toEqual([
      ["processing_reject_face", 20],
      ["processing_reject_face", 21],
      ["photo_iptc_tags_reject_subject", 3],
    ]);
    await waitFor(() => expect(screen.getAllByTestId("face-card").map((c) => c.getAttribute("data-subject"))).toEqual(["1"]));
  });

  it("an approval still writing when the user moves on does not hide the next photo's rejection", async () => {
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const sent = scripted({
      photo_iptc_tags_add_subject: async (a) => {
        await held;
        ledger.push({ file: a.filePath as string, kind: "vorlink_subject", subject: a.subjectId as number });
      },
    });
    open();
    await screen.findByText("a.jpg");
    // The photo's name shows before its faces are read: wait for the cards.
    fireEvent.click((await screen.findAllByTitle("Approve match"))[0]);
    await waitFor(() => expect(sent.some((s) => s.cmd === "photo_iptc_tags_add_subject")).toBe(true));

    // On to the next photo while the approval's tag write is still running.
    await act(async () => {
      fireEvent.keyDown(window, { key: "ArrowRight" });
    });
    await screen.findByText("b.jpg");
    fireEvent.click((await screen.findAllByTitle("Reject match"))[0]);
    await screen.findByText("Rejected on this photo");

    // The approval ends with a reload of the photo it was made on.
    const count = (cmd: string) => sent.filter((s) => s.cmd === cmd).length;
    const reloads = count("processing_list_photo_subjects");
    const loads = count("processing_list_review_queue");
    await act(async () => {
      release();
    });
    await waitFor(() => expect(count("processing_list_review_queue")).toBe(loads + 1));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(screen.getByText("Rejected on this photo")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cy Cole" })).toBeTruthy();
    expect(count("processing_list_photo_subjects")).toBe(reloads);
    expect(ledger).toContainEqual({ file: "/s/a.jpg", kind: "vorlink_subject", subject: 1 });
  });

  it.each([
    ["the job page", { origin: "jobs", photoIndex: 1 }, "b.jpg", "the job page"],
    ["anywhere else", undefined, "a.jpg", "the browser"],
  ])("opened from %s starts on its photo and Escape goes back there", async (_l, state, first, back) => {
    scripted();
    open(state);
    await screen.findByText(first);
    fireEvent.keyDown(window, { key: "Escape" });
    await screen.findByText(back);
  });
});
