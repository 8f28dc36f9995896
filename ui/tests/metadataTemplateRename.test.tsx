// Renaming a metadata template in jsdom against a scripted back end: the
// ingest profiles follow the new name, and when they cannot be read the
// rename says so instead of leaving them behind unseen.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { ToastStack } from "../src/frame/ToastStack";
import MetadataScreen from "../src/screens/metadata/MetadataScreen";
import { backEnd } from "./scriptedBackEnd";

const template = { values: {}, apply: {}, mode: {}, brantleSetId: null };

function renameGame(profiles: () => unknown) {
  const sent = backEnd({
    settings_get: ({ key }) => {
      if (key === "metadata_templates") return JSON.stringify({ Default: template, Game: template });
      if (key === "ingest_profiles") return profiles();
      return null;
    },
    settings_set: () => null,
    brantle_sets_list: () => [],
    templates_token_catalog: () => [],
  });
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={["/metadata"]}>
        <Routes>
          <Route path="/metadata" element={<MetadataScreen />} />
        </Routes>
      </MemoryRouter>
      <ToastStack />
    </ToastProvider>,
  );
  return sent;
}

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

it.each([
  ["read", () => JSON.stringify({ Night: { templateName: "Game" } }), 'Renamed to "Final"', true],
  ["not read", () => {
    throw "database is locked";
  }, "Couldn't update ingest profiles: database is locked", false],
])("renaming a template when the ingest profiles are %s", async (_label, profiles, toast, rewritten) => {
  const sent = renameGame(profiles);
  fireEvent.click(await screen.findByRole("button", { name: "Manage…" }));
  const manager = await screen.findByTestId("template-manager");
  const game = within(manager).getAllByRole("listitem").find((li) => li.textContent?.includes("Game"));
  fireEvent.click(within(game!).getByRole("button", { name: "Rename" }));
  const field = within(manager).getByLabelText("New name for Game");
  fireEvent.change(field, { target: { value: "Final" } });
  fireEvent.keyDown(field, { key: "Enter" });
  expect(await screen.findByText(toast)).toBeTruthy();
  await screen.findByText('Renamed to "Final"');
  await waitFor(() => expect(sent.some((s) => s.cmd === "settings_get" && s.args.key === "ingest_profiles")).toBe(true));
  expect(sent.some((s) => s.cmd === "settings_set" && s.args.key === "ingest_profiles")).toBe(rewritten);
}, 30_000);
