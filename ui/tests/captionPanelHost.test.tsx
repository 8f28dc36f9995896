// What hosts ask of the caption panel, in jsdom against a scripted back end:
// the photo window's Vorlink mode opens the job's people at once, and a tag
// change made beside the panel (the faces panel) shows without reopening.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { raise } from "../src/frame/bus";
import { ToastProvider } from "../src/frame/toast";
import { CAPTION_TAGS_CHANGED, type CaptionPanelHandle } from "../src/screens/browse/slots";
import { CaptionPanel } from "../src/screens/metadata/CaptionPanel";
import { ledgerTag } from "./ledgerTag";
import { backEnd, type Handler } from "./scriptedBackEnd";
import { badgeText } from "./captionPanelFixture";
import type { ScannedFile } from "../src/host/contract";

const FILE = "/shoot/a.jpg";
const file: ScannedFile = { file_path: FILE, file_name: "a.jpg", file_size: 1, modified_at: null, capture_at: null, capture_subsec_ms: null, kind: "direct", extension: "jpg", protected: false, voice_memo: null };
const cy = { id: 40, external_id: "S40", display_name: "Cy Dunn", organization_id: 1, category_id: null, subcategory_id: null, jersey_number: "5", grade_or_year: null, team_or_group: null, notes: null, position: null, reference: null };

function open(handlers: Record<string, Handler>, mode: "iptc" | "vorlink", handle?: React.Ref<CaptionPanelHandle>) {
  const all: Record<string, Handler> = {
    settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null),
    jobs_for_source_folder: () => [{ id: 3 }],
    processing_list_photos: () => [{ id: 11, file_path: FILE, status: "matched" }],
    assignments_list_for_job: () => [{ id: 1, job_id: 3, subject_id: 40, stamp_value: "", secondary_code: null, subject_external_id: "S40", subject_display_name: "Cy Dunn" }],
    subjects_get: () => cy,
    photo_iptc_tags_list: () => [],
    ...handlers,
  };
  const sent = backEnd(new Proxy(all, { get: (h, name: string) => h[name] ?? (() => null) }));
  render(
    <ToastProvider>
      <CaptionPanel file={file} view="tag" rosterMode={mode} handle={handle} />
    </ToastProvider>,
  );
  return sent;
}
const badges = () => screen.queryAllByTestId("tag-badge").map(badgeText);
// Once the photo's fields are asked for, a refresh as a host asks for one;
// its promise comes back wrapped, as it waits on the held replies.
async function refreshWhileLoading(sent: ReturnType<typeof open>, handle: React.RefObject<CaptionPanelHandle | null>) {
  await waitFor(() => expect(sent.some((s) => s.cmd === "metadata_read_for_photos")).toBe(true));
  let refreshed: Promise<void> = Promise.resolve();
  act(() => {
    refreshed = handle.current!.refreshTags();
  });
  return { refreshed };
}
// A reply held back until the test opens it.
const gate = () => {
  let open = () => {};
  const shut = new Promise<void>((r) => (open = r));
  return { shut, open };
};

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("caption panel hosts", () => {
  it.each([
    ["iptc", "false"],
    ["vorlink", "true"],
  ] as const)("opened in %s mode on a job photo", async (mode, vorlinkOn) => {
    open({}, mode);
    const radio = await screen.findByRole("radio", { name: "Vorlink roster" });
    expect(radio.getAttribute("aria-checked")).toBe(vorlinkOn);
    expect(screen.queryByTitle("Tag Cy Dunn") !== null).toBe(mode === "vorlink");
  });

  it("reads the tags again when someone beside it changed this photo's ledger, and only this photo's", async () => {
    let rows = [] as ReturnType<typeof ledgerTag>[];
    const sent = open({ photo_iptc_tags_list: () => rows }, "iptc");
    await screen.findByRole("radio", { name: "Vorlink roster" });
    const lists = () => sent.filter((s) => s.cmd === "photo_iptc_tags_list").length;
    const before = lists();
    rows = [ledgerTag(5, "vorlink_subject", null, { file_path: FILE, subject_id: 40 })];

    await act(async () => raise(CAPTION_TAGS_CHANGED, { filePath: "/shoot/b.jpg" }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(lists()).toBe(before);
    expect(badges()).toEqual([]);

    await act(async () => raise(CAPTION_TAGS_CHANGED, { filePath: FILE }));
    await waitFor(() => expect(badges()).toEqual(["‹Cy DunnV⌖›×"]));
  });

  it("a refresh during the first load still composes the caption with the person's name", async () => {
    // The host's tag sync asks for a refresh while the photo's fields are
    // still being read, and the person's record arrives last.
    const fields = gate();
    const person = gate();
    const handle = createRef<CaptionPanelHandle>();
    const sent = open(
      {
        settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ description: "{person_name} at the match" }) : null),
        photo_iptc_tags_list: () => [ledgerTag(5, "vorlink_subject", null, { file_path: FILE, subject_id: 40 })],
        metadata_read_for_photos: async () => (await fields.shut, [{ file_path: FILE, tags: {} }]),
        subjects_get: async () => (await person.shut, cy),
      },
      "iptc",
      handle,
    );
    const { refreshed } = await refreshWhileLoading(sent, handle);
    await waitFor(() => expect(sent.some((s) => s.cmd === "subjects_get")).toBe(true));
    await act(async () => fields.open());
    await act(async () => person.open());
    await act(async () => refreshed);
    const field = await screen.findByDisplayValue(/at the match$/);
    await waitFor(() => expect((field as HTMLInputElement).value).toBe("Cy Dunn at the match"));
  });

  it("a refresh whose tag read ends after the first load composes with the loaded template", async () => {
    // The host's refresh reads the tags while the photo still loads, from a
    // file not yet written; the load ends first.
    const fields = gate();
    const refreshList = gate();
    let lists = 0;
    let reads = 0;
    const handle = createRef<CaptionPanelHandle>();
    const sent = open(
      {
        settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ description: "{person_name} at the match" }) : null),
        photo_iptc_tags_list: async () => {
          if (++lists > 1) await refreshList.shut;
          return [ledgerTag(5, "vorlink_subject", null, { file_path: FILE, subject_id: 40 })];
        },
        metadata_read_for_photos: async () => {
          if (++reads === 1) await fields.shut;
          return [{ file_path: FILE, tags: reads === 1 ? {} : { "XMP-dc:Description": "Cy Dunn at the match" } }];
        },
      },
      "iptc",
      handle,
    );
    const { refreshed } = await refreshWhileLoading(sent, handle);
    await waitFor(() => expect(lists).toBe(2));
    await act(async () => fields.open());
    await waitFor(() => expect(sent.some((s) => s.cmd === "assignments_list_for_job")).toBe(true));
    await act(async () => refreshList.open());
    await act(async () => refreshed);
    const field = document.querySelector<HTMLInputElement>('[data-field="description"]')!;
    await waitFor(() => expect(field.value).toBe("Cy Dunn at the match"));
    expect(handle.current!.hasUnsavedEdits()).toBe(false);
  });

  // The host's tag sync writes a new caption into a photo that is already
  // tagged, so the tags come back the same and only the file changed.
  it.each([
    ["after the first load", false],
    ["while the first load still reads the file's old text", true],
  ])("a refresh %s shows the caption the file holds now, and nothing is unsaved", async (_when, duringLoad) => {
    let text = "1 at Riverside Match,";
    const firstRead = gate();
    let reads = 0;
    const handle = createRef<CaptionPanelHandle>();
    open(
      {
        settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ description: "{person_name} at the match" }) : null),
        photo_iptc_tags_list: () => [ledgerTag(5, "vorlink_subject", null, { file_path: FILE, subject_id: 40 })],
        metadata_read_for_photos: async () => {
          const held = ++reads === 1 && duringLoad;
          const answer = [{ file_path: FILE, tags: { "XMP-dc:Description": text } }];
          if (held) await firstRead.shut;
          return answer;
        },
      },
      "iptc",
      handle,
    );
    const field = () => document.querySelector<HTMLInputElement>('[data-field="description"]');
    if (!duringLoad) await waitFor(() => expect(field()?.value).toBe("1 at Riverside Match,"));
    else await waitFor(() => expect(reads).toBe(1));
    text = "Cy Dunn at the match";
    let refreshed: Promise<void> = Promise.resolve();
    act(() => {
      refreshed = handle.current!.refreshTags();
    });
    // The refresh's own read may come back before the load's older one.
    if (duringLoad) await act(async () => firstRead.open());
    await act(async () => refreshed);
    await waitFor(() => expect(field()?.value).toBe("Cy Dunn at the match"));
    expect(handle.current!.hasUnsavedEdits()).toBe(false);
  });

  it("a refresh that brings the same tags leaves a photo with nobody tagged as the file holds it, nothing unsaved", async () => {
    // The workspace refreshes the panel in front after an action on another
    // photo; composing here would put the template's own words into the
    // empty caption, and the next move would write them.
    const handle = createRef<CaptionPanelHandle>();
    const sent = open(
      {
        settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ description: "{sequence} at the match" }) : null),
        metadata_read_for_photos: () => [{ file_path: FILE, tags: {} }],
      },
      "iptc",
      handle,
    );
    const field = () => document.querySelector<HTMLTextAreaElement>('[data-field="description"]');
    await waitFor(() => expect(field()).not.toBeNull());
    await waitFor(() => expect(sent.filter((s) => s.cmd === "metadata_read_for_photos").length).toBeGreaterThan(0));
    for (let i = 0; i < 2; i++) await act(async () => handle.current!.refreshTags());
    expect(field()!.value).toBe("");
    expect(handle.current!.hasUnsavedEdits()).toBe(false);
  });

  it("a refresh keeps a field the user edited, over what the file holds now", async () => {
    let text = "1 at Riverside Match,";
    const handle = createRef<CaptionPanelHandle>();
    const sent = open(
      {
        settings_get: ({ key }) => (key === "iptc_default_template" ? JSON.stringify({ description: "{person_name} at the match" }) : null),
        photo_iptc_tags_list: () => [ledgerTag(5, "vorlink_subject", null, { file_path: FILE, subject_id: 40 })],
        metadata_read_for_photos: () => [{ file_path: FILE, tags: { "XMP-dc:Description": text } }],
      },
      "iptc",
      handle,
    );
    const field = () => document.querySelector<HTMLTextAreaElement>('[data-field="description"]')!;
    await waitFor(() => expect(field()?.value).toBe("1 at Riverside Match,"));
    // An edit the template can carry, so the refresh's own composing keeps it.
    await waitFor(() => expect(sent.some((s) => s.cmd === "subjects_get")).toBe(true));
    fireEvent.change(field(), { target: { value: "Cy Dunn at the match, derby day" } });
    text = "Cy Dunn at the match";
    await act(async () => handle.current!.refreshTags());
    expect(field().value).toBe("Cy Dunn at the match, derby day");
    expect(handle.current!.hasUnsavedEdits()).toBe(true);
  });
});
