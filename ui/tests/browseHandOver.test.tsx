// What Browse hands to the metadata side: the selection that Edit Metadata,
// the apply shortcut and Tag people read, and Ctrl+T opening the Tag people
// dialog (registered as the metadata screens register it) on one file per
// photo, with a re-list of the folder once the dialog has tagged.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect, useRef } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { BrowseScreenView } from "../src/screens/browse/BrowseScreen";
import { browseSlots } from "../src/screens/browse/slots";
import { selectedPhotos } from "../src/screens/metadata/MetadataScreen";
import { TagPeopleHost } from "../src/screens/metadata/TagPeopleDialog";
import "../src/screens/metadata/index";
import { listedFile as file, scriptedBrowseDeps } from "./browseDeps";
import { rosterRecord } from "./rosterRecord";
import { backEnd, type Sent } from "./scriptedBackEnd";
import type { ScannedFile } from "../src/host/contract";

function browseBackEnd(folders: Record<string, ScannedFile[]>) {
  return scriptedBrowseDeps((cmd, args) => {
    switch (cmd) {
      case "browse_list_photos":
        return folders[args.folder as string] ?? [];
      case "browse_home_dir":
        return "/home/u";
      case "ratings_get_batch":
      case "ratings_import_from_xmp":
      case "browse_list_mounts":
      case "browse_list_directory":
      case "photo_dimensions_batch":
      case "jobs_list":
        return [];
      default:
        return null;
    }
  });
}

const withTagPeople = (deps: ReturnType<typeof browseBackEnd>["deps"]) =>
  render(
    <ToastProvider>
      <BrowseScreenView deps={deps} />
      <TagPeopleHost />
    </ToastProvider>,
  );

// Closed once its loading has settled, so nothing of it reaches the next test.
// Closed once its reads are in: each dialog's last read stores the default
// template, and a store still on its way would land in the next test's back
// end. `opened`: the dialogs this test has opened so far.
async function closeDialog(sent: Sent[], opened: number) {
  const template = (cmd: string) => sent.filter((s) => s.cmd === cmd && s.args.key === "iptc_default_template").length;
  await waitFor(() => {
    expect(template("settings_get")).toBe(opened);
    expect(template("settings_set")).toBe(opened);
  });
  fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
}

const tileNames = () => screen.queryAllByTestId("tile").map((t) => t.getAttribute("data-path"));
const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => act(() => void fireEvent.keyDown(window, { key: k, ...extra }));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tvl-local.browse.tabs", JSON.stringify([{ id: "t1", kind: "folder", folder: "/s" }]));
  localStorage.setItem("tvl-local.browse.activeTab", "t1");
  localStorage.setItem("tvl-local.browse.sortKey", "name");
});

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("Browse hand-overs", () => {
  it("stores the selection in grid order whenever it changes, and an empty one as []", async () => {
    const be = browseBackEnd({ "/s": [file("/s/c.jpg"), file("/s/a.jpg"), file("/s/b.jpg")] });
    render(
      <ToastProvider>
        <BrowseScreenView deps={be.deps} />
      </ToastProvider>,
    );
    await waitFor(() => expect(tileNames()).toEqual(["/s/a.jpg", "/s/b.jpg", "/s/c.jpg"]));
    fireEvent.click(screen.getAllByTestId("tile")[2]);
    expect(selectedPhotos()).toEqual(["/s/c.jpg"]);
    fireEvent.click(screen.getAllByTestId("tile")[0], { ctrlKey: true });
    expect(selectedPhotos()).toEqual(["/s/a.jpg", "/s/c.jpg"]);
    key("Escape");
    expect(localStorage.getItem("tvl-local.browse.currentSelection")).toBe("[]");
  });

  it("Ctrl+T opens Tag people once, on one file per photo, and a tagging lists the folder again", async () => {
    localStorage.setItem("tvl-local.browse.separatePairs", "1");
    const be = browseBackEnd({ "/s": [file("/s/A.CR2"), file("/s/a.jpg"), file("/s/b.jpg")] });
    const sent = backEnd({
      photo_iptc_tags_list: () => [],
      roster_effective_for_folder: () => ({ roster_id: 1, version_id: 2, inherited_from: null }),
      rosters_get: () => rosterRecord(1, { current_version_id: 2 }),
      roster_code_set_assignments_for_roster: () => [],
      roster_team_settings_list: () => [],
      roster_rows_list: () => [
        { id: 1, roster_id: 1, shortcode: "p12", first_name: null, last_name: null, full_name: "Ann Alder", jersey: "12", position: null, team: "Owls", conf: null, league: null, prefix: "", suffix: "", custom_json: null, sort_index: 0, is_common_code: false, feed_json: null, locked_fields: null },
      ],
      photo_iptc_tags_add_csv_row: () => null,
      browse_thumbnail: () => null,
      settings_get: ({ key: k }) => (k === "iptc_default_template" ? JSON.stringify({ persons: "{person_name}" }) : null),
    });
    withTagPeople(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(3));
    // The tiles can be on screen before the effects that install the key
    // handlers have run (a loaded machine): flush them before pressing keys.
    await act(async () => {});
    // The RAW tile and its JPEG tile are one photo: its JPEG.
    key("a", { ctrlKey: true });
    key("t", { ctrlKey: true });
    const dialog = await screen.findByRole("dialog");
    within(dialog).getByText("2 photos selected");
    expect((await within(dialog).findAllByRole("checkbox")).map((c) => c.getAttribute("aria-label"))).toEqual(["Include a.jpg", "Include b.jpg"]);
    fireEvent.click(await within(dialog).findByRole("button", { name: "12 Ann Alder" }));
    // A second press over the open dialog neither opens another nor resets this one.
    key("t", { ctrlKey: true });
    within(dialog).getByText("2 tags to add");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_list")).toHaveLength(2);
    const listings = be.calls.filter((c) => c.cmd === "browse_list_photos").length;
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply to 2" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sent.filter((s) => s.cmd === "photo_iptc_tags_add_csv_row").map((s) => s.args.filePath)).toEqual(["/s/a.jpg", "/s/b.jpg"]);
    await waitFor(() => expect(be.calls.filter((c) => c.cmd === "browse_list_photos")).toHaveLength(listings + 1));
    expect(be.calls.filter((c) => c.cmd === "browse_list_photos").at(-1)?.args.scanId).toBeUndefined();
  });

  it("the grid's menu offers Tag people for the selection, or for a photo outside it alone", async () => {
    const be = browseBackEnd({ "/s": [file("/s/a.jpg"), file("/s/b.jpg"), file("/s/c.jpg")] });
    const sent = backEnd({ photo_iptc_tags_list: () => [], roster_effective_for_folder: () => null, settings_get: () => null, browse_thumbnail: () => null });
    withTagPeople(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(3));
    const tiles = screen.getAllByTestId("tile");
    fireEvent.click(tiles[0]);
    fireEvent.click(tiles[1], { ctrlKey: true });
    fireEvent.contextMenu(tiles[1]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Tag people…" }));
    const dialog = await screen.findByRole("dialog");
    within(dialog).getByText("2 photos selected");
    await closeDialog(sent, 1);
    cleanup();

    withTagPeople(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(3));
    fireEvent.click(screen.getAllByTestId("tile")[0]);
    fireEvent.contextMenu(screen.getAllByTestId("tile")[2]);
    expect(selectedPhotos()).toEqual(["/s/c.jpg"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Tag people…" }));
    await screen.findByRole("dialog");
    expect(screen.queryByText("2 photos selected")).toBeNull();
    await closeDialog(sent, 2);
  });

  it("a photo window asked for before the folder is listed opens once its tiles are there", async () => {
    const be = browseBackEnd({ "/s": [file("/s/a.jpg"), file("/s/b.jpg")] });
    const sent = backEnd({ photo_iptc_tags_list: () => [], roster_effective_for_folder: () => null, settings_get: () => null, browse_thumbnail: () => null });
    const saved = browseSlots.jobMatchButton;
    // A button that is pressed the moment it shows, before the listing answers.
    browseSlots.jobMatchButton = function PressedAtOnce({ onOpen }) {
      const pressed = useRef(false);
      useEffect(() => {
        if (pressed.current) return;
        pressed.current = true;
        onOpen();
      }, [onOpen]);
      return null;
    };
    try {
      withTagPeople(be.deps);
      expect(tileNames()).toEqual([]);
      await screen.findByTestId("photo-window");
      expect(tileNames()).toHaveLength(2);
      // Its panels finish loading (the last step stores the default template)
      // before the next test's back end is in place: a loaded machine takes
      // longer than any fixed wait. Every panel that read the template stores
      // it, so the window is gone only once each read has its store.
      const template = (cmd: string) => sent.filter((s) => s.cmd === cmd && s.args.key === "iptc_default_template").length;
      await waitFor(() => expect(template("settings_set")).toBeGreaterThan(0));
      key("Escape");
      await waitFor(() => expect(screen.queryByTestId("photo-window")).toBeNull());
      await waitFor(() => expect(template("settings_set")).toBe(template("settings_get")));
    } finally {
      browseSlots.jobMatchButton = saved;
    }
  });

  it("Ctrl+T does nothing over the cull view", async () => {
    const be = browseBackEnd({ "/s": [file("/s/a.jpg")] });
    const sent = backEnd({});
    withTagPeople(be.deps);
    await waitFor(() => expect(tileNames()).toHaveLength(1));
    fireEvent.click(screen.getAllByTestId("tile")[0]);
    key("f");
    await screen.findByTestId("cull-view");
    key("t", { ctrlKey: true });
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(screen.queryByRole("dialog")).toBeNull();
    // The activity log of an earlier test may still be flushing its lines
    // (once a second); nothing else is sent.
    expect(sent.filter((s) => s.cmd !== "activity_log_append")).toEqual([]);
  });
});
