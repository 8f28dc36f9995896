// The metadata apply run against a scripted back end: reads in batches the
// back end accepts, clears tags only of photos that were written, and never
// writes a folder-template setting it could not read.
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { runApply } from "../src/screens/metadata/applyFlow";
import { ledgerTag } from "./ledgerTag";
import { rosterRecord } from "./rosterRecord";
import { backEnd, type Handler } from "./scriptedBackEnd";

// Persons appended from a template: per photo, and a folder template.
const STATE = { values: { persons: "{person_name}" }, apply: { persons: true }, mode: {}, brantleSetId: null };

function run(paths: string[], more: Record<string, Handler> = {}) {
  const toasts: string[] = [];
  const sent = backEnd({
    settings_get: () => null,
    settings_set: () => null,
    metadata_read_for_photos: (a) => (a.filePaths as string[]).map((file_path) => ({ file_path, tags: {} })),
    metadata_apply_resolved: (a) => {
      const items = a.items as { file_path: string }[];
      return { results: items.map((i) => ({ file_path: i.file_path, ok: !i.file_path.includes("bad") })), cancelled: false, written: items.length, not_attempted: 0 };
    },
    photo_iptc_tags_purge_for_files: (a) => (a.filePaths as string[]).length,
    photo_iptc_tags_list: () => [],
    ...more,
  });
  return { sent, toasts, done: runApply(paths, STATE, (m) => void toasts.push(m)) };
}

afterEach(() => setBridgeForTests(null));

describe("metadata apply run", () => {
  it("reads 450 photos in calls of at most 200 paths, in order", async () => {
    const paths = Array.from({ length: 450 }, (_, i) => `/shoot/IMG_${i}.jpg`);
    const { sent, done } = run(paths);
    await done;
    const reads = sent.filter((s) => s.cmd === "metadata_read_for_photos").map((s) => s.args.filePaths as string[]);
    expect(reads.map((r) => r.length)).toEqual([200, 200, 50]);
    expect(reads.flat()).toEqual(paths);
  });

  it("clears the tags of written photos only, and keeps the failed one's", async () => {
    const { sent, toasts, done } = run(["/shoot/a.jpg", "/shoot/bad.jpg", "/shoot/c.jpg"]);
    expect(await done).toEqual({ applied: true, clean: false });
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_purge_for_files")?.args).toEqual({ filePaths: ["/shoot/a.jpg", "/shoot/c.jpg"] });
    expect(toasts).toContain("Clean slate — 2 old tags cleared from 2 photos");
  });

  it.each([
    { label: "unreadable text", stored: "{not json" },
    { label: "a list instead of folders", stored: "[1]" },
  ])("leaves a folder-template setting holding $label as it is", async ({ stored }) => {
    const { sent, done } = run(["/shoot/a.jpg"], { settings_get: (a) => (a.key === "iptc_folder_templates" ? stored : null) });
    await done;
    expect(sent.some((s) => s.cmd === "settings_set" && s.args.key === "iptc_folder_templates")).toBe(false);
  });

  it("composes the names of photos tagged before the template and keeps the tags the write drew on", async () => {
    const settings = new Map<string, string>();
    const row = { id: 0, roster_id: 1, shortcode: "7", first_name: "Sofía", last_name: "Núñez", full_name: "Sofía Núñez", jersey: "7", position: null, team: "Owls", conf: null, league: null, prefix: "", suffix: "", custom_json: null, sort_index: 0, is_common_code: false, feed_json: null, locked_fields: null };
    const tags: Record<string, unknown[]> = {
      "/shoot/tagged.jpg": [ledgerTag(1, "csv_roster", "7", { file_path: "/shoot/tagged.jpg" })],
      "/shoot/stale.jpg": [ledgerTag(2, "csv_roster", "99", { file_path: "/shoot/stale.jpg" })],
      "/shoot/bare.jpg": [],
    };
    const sent = backEnd({
      settings_get: (a) => settings.get(a.key as string) ?? null,
      settings_set: (a) => void settings.set(a.key as string, a.value as string),
      metadata_read_for_photos: (a) => (a.filePaths as string[]).map((file_path) => ({ file_path, tags: {} })),
      metadata_apply_resolved: (a) => {
        const items = a.items as { file_path: string }[];
        return { results: items.map((i) => ({ file_path: i.file_path, ok: true })), cancelled: false, written: items.length, not_attempted: 0 };
      },
      photo_iptc_tags_list: (a) => tags[a.filePath as string],
      photo_iptc_tags_purge_for_files: (a) => (a.filePaths as string[]).length,
      roster_effective_for_folder: () => ({ roster_id: null, version_id: null, inherited_from: null }),
      rosters_get: () => rosterRecord(1, { current_version_id: null }),
      roster_rows_list: () => [row],
      metadata_apply: (a) => (a.filePaths as string[]).map((file_path) => ({ file_path, ok: true, error: null })),
    });
    const state = {
      values: { persons: "{person_name}", description: "{person_name} during the U12 league match" },
      apply: { persons: true, description: true },
      mode: { description: "replace" as const },
      brantleSetId: null,
    };
    const toasts: string[] = [];
    const paths = ["/shoot/tagged.jpg", "/shoot/stale.jpg", "/shoot/bare.jpg"];
    expect(await runApply(paths, state, (m) => void toasts.push(m))).toEqual({ applied: true, clean: true });
    const stamped = sent.filter((s) => s.cmd === "metadata_apply");
    // A photo without tags keeps what the apply wrote.
    expect(stamped.map((s) => s.args.filePaths).flat()).not.toContain("/shoot/bare.jpg");
    expect(stamped.find((s) => (s.args.filePaths as string[])[0] === "/shoot/tagged.jpg")?.args.fields).toEqual([
      { tag: "XMP-dc:Description", value: "Sofía Núñez during the U12 league match", list: false },
      { tag: "XMP-iptcExt:PersonInImage", value: "Sofía Núñez", list: true },
    ]);
    // The tags the names came from stay; the one naming no row goes.
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_purge_for_files")?.args).toEqual({ filePaths: ["/shoot/stale.jpg", "/shoot/bare.jpg"] });
    expect(toasts).toContain("Clean slate — 2 old tags cleared from 2 photos");
  });

  it("says after its count which IPTC twins it wrote shorter, on how many photos, in the caption panel's words", async () => {
    const { toasts, done } = run(["/shoot/a.jpg", "/shoot/b.jpg", "/shoot/c.jpg"], {
      metadata_apply_resolved: (a) => {
        const items = a.items as { file_path: string }[];
        return { results: items.map((i) => ({ file_path: i.file_path, ok: true, error: null })), cancelled: false, written: 3, not_attempted: 0, iptc_shortened: [{ tag: "IPTC:ObjectName", photos: 2 }, { tag: "IPTC:Keywords", photos: 1 }] };
      },
    });
    await done;
    expect(toasts).toContain("Wrote 1 field to 3 photos. IPTC ObjectName is shortened to fit IPTC's limit on 2 photos; XMP Title holds it whole. IPTC Keywords is shortened to fit IPTC's limit on 1 photo; XMP Subject holds it whole");
  });

  it("adds the photos' folder to the stored folder templates, keeping the others", async () => {
    const { sent, done } = run(["/shoot/a.jpg"], { settings_get: (a) => (a.key === "iptc_folder_templates" ? JSON.stringify({ "/other": { headline: "{team}" } }) : null) });
    await done;
    const set = sent.find((s) => s.cmd === "settings_set" && s.args.key === "iptc_folder_templates");
    expect(JSON.parse(set?.args.value as string)).toEqual({ "/other": { headline: "{team}" }, "/shoot": { persons: "{person_name}" } });
  });
});
