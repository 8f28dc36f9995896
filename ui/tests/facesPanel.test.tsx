// The photo window's faces panel in jsdom against a scripted back end: a
// roster without references warns and sends no match, a result whose only
// candidate is rejected lists that person for undo, and a photo of the
// folder's job that is still pending says so.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { FacesPanel } from "../src/screens/process/FacesPanel";
import { dropFolderJobView, resultCache } from "../src/screens/process/scope";
import { backEnd, type Handler } from "./scriptedBackEnd";
import type { ScannedFile } from "../src/host/contract";

const file = (path: string) => ({ file_path: path, file_name: path.split("/").pop() }) as ScannedFile;
const selection = (subcategoryIds: number[]) => JSON.stringify({ orgId: 1, categoryId: "", subcategoryIds, cascade: false, teamSlots: [null, null, null, null], codeSetIds: null, confidence: "medium" });
const candidate = { face_index: 0, bbox_x: 0.1, bbox_y: 0.1, bbox_w: 0.2, bbox_h: 0.2, quality: 1, ocr_number: null, matched_subject_id: 4, match_confidence: 0.5, match_source: "auto", cascade_band: "", already_tagged: false, rejected: true };

function scripted(over: Record<string, Handler>) {
  const handlers: Record<string, Handler> = {
    settings_get: () => null,
    settings_set: () => null,
    subjects_list_by_subcategory: () => [{ id: 4 }, { id: 5 }],
    processing_subject_embedding_counts: () => [{ subject_id: 4, count: 2 }],
    jobs_for_source_folder: () => [],
    photo_iptc_tags_list: () => [],
    processing_auto_threshold: () => 0.44999998807907104,
    processing_match_photo: () => ({ file_path: "/f/a.jpg", faces_detected: 1, faces_scored: 1, roster_size: 2, candidates: [candidate] }),
    subjects_get: (a) => ({ id: a.id, display_name: "Dana Dale", organization_id: 1, category_id: null, subcategory_id: null }),
    categories_list: () => [],
    subcategories_list_by_org: () => [],
    photo_iptc_tags_add_subject: () => null,
    ...over,
  };
  return backEnd(handlers);
}

const show = (path: string) =>
  render(
    <ToastProvider>
      <FacesPanel file={file(path)} />
    </ToastProvider>,
  );

// Clicks the run button once the folder's scope is read.
async function whoIsThis() {
  await screen.findByText("Vorlink hasn’t looked at this photo yet.");
  const run = screen.getByRole("button", { name: "Who is this?" }) as HTMLButtonElement;
  await waitFor(() => expect(run.disabled).toBe(false));
  fireEvent.click(run);
}

beforeEach(() => {
  localStorage.clear();
  resultCache.delete("/f/a.jpg");
  dropFolderJobView("/f");
});
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("faces panel", () => {
  it("warns when no subject of the roster has a reference, without asking for a match", async () => {
    localStorage.setItem("tvl-local.browse.process.folder./f", selection([9]));
    const sent = scripted({ processing_subject_embedding_counts: () => [] });
    show("/f/a.jpg");
    await whoIsThis();
    await screen.findByText(/^Roster has 0 indexed headshots\./);
    expect(sent.some((s) => s.cmd === "processing_match_photo")).toBe(false);
  });

  it("lists a rejected only candidate for undo, and undo tags the person again", async () => {
    localStorage.setItem("tvl-local.browse.process.folder./f", selection([9]));
    const sent = scripted({});
    show("/f/a.jpg");
    await whoIsThis();
    await screen.findByText("1 face detected · every match rejected here · 2 in roster");
    expect(sent.find((s) => s.cmd === "processing_match_photo")?.args).toEqual({ filePath: "/f/a.jpg", subjectIds: [4, 5], confidenceLevel: "medium" });
    fireEvent.click(screen.getByRole("button", { name: "Dana Dale" }));
    await screen.findByText("1 face detected · 1 confirmed · 2 in roster");
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_add_subject")?.args).toEqual({ filePath: "/f/a.jpg", subjectId: 4, source: "vorlink_confirm" });
  });

  it("says a photo of the folder's job is not processed yet", async () => {
    scripted({
      jobs_for_source_folder: () => [{ id: 7, organization_id: 1 }],
      processing_list_photos: () => [{ id: 1, file_path: "/f/a.jpg", status: "pending" }],
      processing_list_review_queue: () => [],
      subjects_list_by_org: () => [],
      assignments_list_for_job: () => [],
      jobs_auto_threshold: () => 0.5,
    });
    show("/f/a.jpg");
    await screen.findByText("In this folder's Vorlink job — not processed yet.");
    await waitFor(() => expect(screen.getByRole("button", { name: "Check again" })).toBeTruthy());
  });
});
