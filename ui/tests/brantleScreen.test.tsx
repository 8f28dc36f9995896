// The camera-serial sets screen in jsdom against a scripted back end: the
// settings tab that embeds it, the hint under a step's chooser, and closing
// the editor with unsaved changes.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import Settings from "../src/screens/Settings";
import BrantleScreen from "../src/screens/metadata/BrantleScreen";
import "../src/screens/metadata";
import { backEnd } from "./scriptedBackEnd";

const SET = {
  id: 4, name: "Bodies", column_count: 2, column_labels_json: '{"col_b":"Photographer"}', match_keys_json: '[{"source":"exif","tag":"ExifIFD:SerialNumber","transform":"exact","fills":["col_b"]}]',
  description: null, sort_index: 0, created_at: "", updated_at: "", row_count: 1,
};

const sets = (list: unknown[]) =>
  backEnd({
    brantle_sets_list: () => list,
    settings_get: () => null,
    brantle_set_rows_list: () => [],
  });

function renderScreen() {
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={["/brantle"]}>
        <Routes>
          <Route path="/brantle" element={<BrantleScreen />} />
        </Routes>
      </MemoryRouter>
    </ToastProvider>,
  );
}

async function newSet() {
  renderScreen();
  fireEvent.click(screen.getByRole("button", { name: "+ New Brantle Set" }));
  return screen.findByRole("dialog", { name: "Create Brantle Set" });
}

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("camera-serial sets screen", () => {
  it("fills the settings tab with the list and its editor, without the route's close button", async () => {
    sets([SET]);
    render(
      <ToastProvider>
        <MemoryRouter initialEntries={[{ pathname: "/settings", state: { tab: "brantle" } }]}>
          <Routes>
            <Route path="/settings" element={<Settings />} />
          </Routes>
        </MemoryRouter>
      </ToastProvider>,
    );
    const content = screen.getByTestId("settings-content");
    await within(content).findByText("Bodies");
    expect(within(content).getByRole("button", { name: "+ New Brantle Set" })).toBeTruthy();
    expect(within(content).queryByRole("button", { name: "Close" })).toBeNull();
    fireEvent.click(within(content).getByRole("button", { name: "Edit" }));
    await screen.findByRole("dialog", { name: "Edit Brantle Set · Bodies" });
  });

  it("shows the chosen preset's hint under each step and follows a change of preset", async () => {
    sets([]);
    const dialog = await newSet();
    expect(within(dialog).getByTestId("step-1-hint").textContent).toMatch(/identifies the photographer holding the camera/);
    fireEvent.change(within(dialog).getByLabelText("Step 1 source"), { target: { value: "6" } });
    expect(within(dialog).getByTestId("step-1-hint").textContent).toMatch(/longest value wins.*recorded at ingest, because no camera writes it/);
    fireEvent.click(within(dialog).getByRole("button", { name: "+ Add another way to identify" }));
    fireEvent.change(within(dialog).getByLabelText("Step 2 source"), { target: { value: "4" } });
    expect(within(dialog).getByTestId("step-2-hint").textContent).toMatch(/text before the first blank or underscore/);
  });

  it.each([
    { label: "a typed name", fill: (d: HTMLElement) => fireEvent.change(within(d).getByLabelText("Set name"), { target: { value: "Bodies" } }) },
    { label: "a typed match value", fill: (d: HTMLElement) => fireEvent.change(within(d).getAllByLabelText("Step 1 match value")[0], { target: { value: "S-1" } }) },
  ])("Cancel asks before dropping $label, and Discard then closes", async ({ fill }) => {
    sets([]);
    const dialog = await newSet();
    fill(dialog);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    const ask = await screen.findByRole("alertdialog", { name: "Unsaved changes" });
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("dialog", { name: "Create Brantle Set" })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(await screen.findByRole("alertdialog", { name: "Unsaved changes" })).getByRole("button", { name: "Discard" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Create Brantle Set" })).toBeNull());
  });

  it("Cancel on an untouched editor closes at once", async () => {
    sets([]);
    const dialog = await newSet();
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Create Brantle Set" })).toBeNull());
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("saves the rows step by step in the order shown, whatever order they were added in", async () => {
    const sent = backEnd({
      brantle_sets_list: () => [],
      settings_get: () => null,
      brantle_sets_create: () => 9,
      brantle_set_rows_replace: () => null,
    });
    const dialog = await newSet();
    fireEvent.change(within(dialog).getByLabelText("Set name"), { target: { value: "Bodies" } });
    fireEvent.change(within(dialog).getAllByLabelText("Step 1 match value")[0], { target: { value: "S-1" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "+ Add another way to identify" }));
    fireEvent.click(within(dialog).getByLabelText("Step 2 fills B"));
    fireEvent.click(within(within(dialog).getByTestId("step-2")).getByRole("button", { name: "+ Add row" }));
    fireEvent.change(within(dialog).getByLabelText("Step 2 match value"), { target: { value: "S-9" } });
    // A row added to the first step after the second step's row.
    fireEvent.click(within(within(dialog).getByTestId("step-1")).getByRole("button", { name: "+ Add row" }));
    const step1 = within(dialog).getAllByLabelText("Step 1 match value");
    fireEvent.change(step1[step1.length - 1], { target: { value: "S-2" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    await waitFor(() => expect(sent.some((s) => s.cmd === "brantle_set_rows_replace")).toBe(true));
    const { rows } = sent.find((s) => s.cmd === "brantle_set_rows_replace")!.args as { rows: { key_index: number; match_value: string; sort_index: number }[] };
    expect(rows.map((r) => [r.key_index, r.match_value, r.sort_index])).toEqual([
      [0, "S-1", 0],
      [0, "S-2", 1],
      [1, "S-9", 2],
    ]);
  });

  // The texts a save sends are written from what the editor read: a stored
  // text that holds its document goes back byte for byte, and one that no
  // longer does (which the back end would refuse) is replaced, not resent.
  it.each([
    { label: "texts that hold their documents", labels: SET.column_labels_json, keys: SET.match_keys_json, sentLabels: SET.column_labels_json, sentKeys: SET.match_keys_json },
    { label: "texts that no longer do", labels: "not json", keys: '{"x":1}', sentLabels: "{}", sentKeys: null },
  ])("saving an edited set with $label sends texts that hold them", async ({ labels, keys, sentLabels, sentKeys }) => {
    const sent = backEnd({
      brantle_sets_list: () => [{ ...SET, column_labels_json: labels, match_keys_json: keys }],
      settings_get: () => null,
      brantle_set_rows_list: () => [],
      brantle_sets_update: () => null,
      brantle_set_rows_replace: () => null,
    });
    renderScreen();
    await screen.findByText("Bodies");
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    const dialog = await screen.findByRole("dialog", { name: "Edit Brantle Set · Bodies" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(sent.some((s) => s.cmd === "brantle_sets_update")).toBe(true));
    const { input } = sent.find((s) => s.cmd === "brantle_sets_update")!.args as { input: { column_labels_json: string; match_keys_json: string } };
    expect(input.column_labels_json).toBe(sentLabels);
    if (sentKeys !== null) expect(input.match_keys_json).toBe(sentKeys);
    const steps = JSON.parse(input.match_keys_json) as Record<string, unknown>[];
    expect(steps.length).toBeGreaterThan(0);
    for (const step of steps) {
      expect(Object.keys(step).every((k) => ["source", "tag", "transform", "fills", "label"].includes(k))).toBe(true);
      expect(["exif", "folder", "filename", "original_filename"]).toContain(step.source);
      expect(["exact", "prefix", "contains"]).toContain(step.transform);
    }
  });
});
