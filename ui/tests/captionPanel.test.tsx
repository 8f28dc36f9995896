// The caption panel's tagging in jsdom against a scripted back end: the stale
// roster tags it deletes on open, and what the tag box sends.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { FILE, openCaptionPanel, photoFile, rosterRow, badgeText } from "./captionPanelFixture";
import { ledgerTag } from "./ledgerTag";
import type { Handler } from "./scriptedBackEnd";
import type { PhotoIptcTag } from "../src/host/contract";

const LAST_WRITE = Date.UTC(2026, 11, 10, 12, 0, 0) / 1000;
const file = photoFile(LAST_WRITE);

const row = (id: number, shortcode: string, full_name: string, is_common_code = false) => rosterRow(id, shortcode, full_name, is_common_code, "Goalkeeper and captain");
const tag = (id: number, code: string, created_at: string, more: Partial<PhotoIptcTag> = {}) => ledgerTag(id, "csv_roster", code, { file_path: FILE, created_at, ...more });

function open(tags: PhotoIptcTag[], more: Record<string, Handler> = {}) {
  return openCaptionPanel(file, {
    photo_iptc_tags_list: () => tags,
    roster_effective_for_folder: () => ({ roster_id: 1, version_id: 4, inherited_from: null }),
    roster_rows_list: () => [row(1, "12", "Ann Alder"), row(2, "7", "Ben Birch"), row(3, "23", "Cy Dunn"), row(4, "hnd", "hands off the ball", true)],
    metadata_read_for_photos: () => [{ file_path: FILE, tags: { "XMP-iptcExt:PersonInImage": "Ben Birch" } }],
    photo_iptc_tags_remove: () => null,
    photo_iptc_tags_set_qualifier: () => null,
    photo_iptc_tags_add_csv_row: (a) => tag(9, String(a.rosterCode), "2026-12-16 04:00:00"),
    ...more,
  });
}
const settle = () => act(() => new Promise((r) => setTimeout(r, 30)));
// The roster's cards show once the panel's first load is done.
const loaded = () => screen.findByTestId("roster-cards");

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("caption panel", () => {
  it("on open deletes only roster tags older than the last write whose person left the fields", async () => {
    const sent = open([tag(1, "12", "2026-12-01 10:00:00"), tag(2, "7", "2026-12-01 10:00:00"), tag(3, "23", "2026-12-11 09:00:00")]);
    await waitFor(() => expect(sent.filter((s) => s.cmd === "photo_iptc_tags_remove").map((s) => s.args)).toEqual([{ id: 1 }]));
    expect(screen.getAllByTestId("tag-badge").map(badgeText)).toEqual(["‹Ben Birch⌖›×", "‹Cy Dunn⌖›×"]);
    fireEvent.click(screen.getAllByLabelText("position")[0]);
    fireEvent.click(screen.getByRole("menuitem", { name: "left" }));
    await settle();
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_set_qualifier")?.args).toEqual({ id: 2, qualifier: "left" });
    expect(badgeText(screen.getAllByTestId("tag-badge")[0])).toBe("‹Ben Birch, left⌖›×");
  });

  it("deletes nothing when the stored values cannot be read", async () => {
    const sent = open([tag(1, "12", "2026-12-01 10:00:00")], {
      metadata_read_for_photos: () => {
        throw "exiftool gone";
      },
    });
    await loaded();
    await settle();
    expect(sent.some((s) => s.cmd === "photo_iptc_tags_remove")).toBe(false);
    expect(screen.getAllByTestId("tag-badge")).toHaveLength(1);
  });

  it("tags a player typed between delimiters, and a code named by a player and a common code not at all", async () => {
    const sent = open([], { roster_rows_list: () => [row(1, "23", "Cy Dunn"), row(2, "12", "Ann Alder"), row(3, "12", "twelve men", true)] });
    await loaded();
    const box = screen.getByLabelText("Tag box");
    fireEvent.change(box, { target: { value: "\\12\\" } });
    await settle();
    expect(sent.some((s) => s.cmd === "photo_iptc_tags_add_csv_row")).toBe(false);
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.change(box, { target: { value: "\\23\\" } });
    await settle();
    expect(sent.find((s) => s.cmd === "photo_iptc_tags_add_csv_row")?.args).toEqual({ filePath: FILE, rosterId: 1, rosterCode: "23", source: "quick_tag", rosterVersionId: 4, hideNumber: false });
  });

  it("Shift+Enter on a tagged player hides the number without a second tag; a failed add keeps a placeholder", async () => {
    const sent = open([tag(2, "7", "2026-12-11 09:00:00")], {
      photo_iptc_tags_add_csv_row: (a) => {
        if (a.rosterCode === "12") throw "database locked";
        return tag(2, "7", "2026-12-11 09:00:00", { hide_number: true });
      },
    });
    await loaded();
    const box = screen.getByLabelText("Tag box");
    fireEvent.change(box, { target: { value: "ben" } });
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    await screen.findByText("Ben Birch — number hidden");
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_add_csv_row").map((s) => s.args.hideNumber)).toEqual([true]);
    fireEvent.change(box, { target: { value: "ann" } });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowUp" });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(screen.getAllByTestId("tag-badge").map(badgeText)).toEqual(["‹Ben Birch⌖›×", "‹Ann Alder⌖›×"]));
  });
});
