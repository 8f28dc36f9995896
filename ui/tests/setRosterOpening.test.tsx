// The Set roster dialog's opening read against a scripted back end: a bound
// roster that cannot be read still opens the dialog and says why, and the
// opening of a folder asked before never shows once another folder is asked.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it } from "vitest";
import { ToastProvider, useToast } from "../src/frame/toast";
import { setBridgeForTests } from "../src/host/bridge";
import { clearCommandCache } from "../src/host/useCommand";
import SetRosterDialog from "../src/screens/rosters/SetRosterDialog";
import { rosterRecord } from "./rosterRecord";
import { backEnd, type Handler } from "./scriptedBackEnd";

const binding = (folder: string, rosterId: number) => ({
  folder_path: folder,
  roster_id: rosterId,
  cascade: true,
  version_id: null,
  league: null,
  home_team: null,
  template_id: null,
  created_at: "",
  updated_at: "",
});
const inheritedFrom = (parent: string, rosterId: number) => ({ roster_id: rosterId, version_id: null, inherited_from: parent, league: null, home_team: null, template_id: null });

const quiet: Record<string, Handler> = {
  roster_templates_list: () => [],
  roster_snap_leagues: () => [],
  code_sets_list: () => [],
  rosters_list: () => [],
  roster_versions_list: () => [],
  roster_code_set_assignments_for_roster: () => [],
  roster_team_settings_list: () => [],
  folder_template_default_effective: () => null,
  settings_get: () => null,
};

function Toasts() {
  return (
    <ul>
      {useToast().toasts.map((t) => (
        <li key={t.id}>{t.message}</li>
      ))}
    </ul>
  );
}

const dialog = (folder: string) => (
  <ToastProvider>
    <Toasts />
    <MemoryRouter>
      <SetRosterDialog folder={folder} onClose={() => {}} />
    </MemoryRouter>
  </ToastProvider>
);

afterEach(() => {
  cleanup();
  clearCommandCache();
  setBridgeForTests(null);
});

describe("Set roster dialog opening", () => {
  it("a bound roster that cannot be read opens the dialog and says why", async () => {
    backEnd({
      ...quiet,
      roster_binding_get: (a) => binding(String(a.folderPath), 7),
      roster_effective_for_folder: () => inheritedFrom("", 7),
      rosters_get: () => {
        throw "database is locked";
      },
    });
    render(dialog("/shoots/game"));
    await screen.findByText("Load failed: database is locked");
    await waitFor(() => expect(screen.queryByText("Loading…")).toBeNull());
    expect(screen.getByText("Edit roster — game")).toBeTruthy();
  });

  it("shows the folder asked last, though the one before answers after it", async () => {
    const held: Record<string, () => void> = {};
    backEnd({
      ...quiet,
      roster_binding_get: () => null,
      roster_effective_for_folder: (a) => {
        const folder = String(a.folderPath);
        const answer = inheritedFrom(`${folder}-parent`, folder === "/a" ? 1 : 2);
        return new Promise((resolve) => (held[folder] = () => resolve(answer)));
      },
      rosters_get: (a) => rosterRecord(Number(a.id), { name: a.id === 1 ? "Roster of a" : "Roster of b" }),
    });
    const { rerender } = render(dialog("/a"));
    await waitFor(() => expect(held["/a"]).toBeDefined());
    rerender(dialog("/b"));
    await waitFor(() => expect(held["/b"]).toBeDefined());
    await act(async () => held["/b"]());
    await screen.findByText("Inherited from b-parent");
    await act(async () => held["/a"]());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.queryByText("Inherited from a-parent")).toBeNull();
    expect(screen.getByText("Inherited from b-parent")).toBeTruthy();
  });
});
