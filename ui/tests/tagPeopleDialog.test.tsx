// The Tag people dialog in jsdom against a scripted back end: the suggestion
// list's keys and leaving a queued person off one photo.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { TagPeopleDialog } from "../src/screens/metadata/TagPeopleDialog";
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
});
