// The roster editor rendered in jsdom over a fake back end: a feed team added
// while the feed fails is still added by the next Save.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { Bridge, setBridgeForTests, type Transport } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { ToastStack } from "../src/frame/ToastStack";
import RosterEditor from "../src/screens/rosters/RosterEditor";

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

const roster = {
  id: 5,
  name: "Kestrels",
  template_id: null,
  league: "NFL",
  teams_json: '["Kestrels"]',
  source_kind: "snap",
  source_file: null,
  auto_update: false,
  last_fetched_at: "2026-01-02 03:04:05",
  column_count: 2,
  columns_config_json: "{}",
  shortcode_structure: "prefix",
  shortcode_codes_json: "{}",
  coach_code: "hc",
  staff_code: "ac",
  mlb_coach_position_based: true,
  mlb_coach_number_based: false,
  created_at: "",
  updated_at: "",
  row_count: 1,
  current_version_id: 1,
  archived_at: null,
};

function fakeBackEnd() {
  const commands: string[] = [];
  let feedWorks = false;
  const answer = (cmd: string): { ok?: unknown; err?: string } => {
    switch (cmd) {
      case "rosters_get":
        return { ok: roster };
      case "roster_team_settings_list":
        return { ok: [{ id: 1, roster_id: 5, team_name: "Kestrels", prefix: "k", suffix: "", sort_index: 0 }] };
      case "roster_rows_list":
        return {
          ok: [{ id: 1, roster_id: 5, shortcode: "k12", first_name: "Ana", last_name: "Alder", full_name: "Ana Alder", jersey: "12", team: "Kestrels", prefix: "k", suffix: "", sort_index: 0, is_common_code: false }],
        };
      case "roster_code_set_assignments_for_roster":
      case "code_sets_list":
        return { ok: [] };
      case "roster_snap_teams":
        return { ok: ["Kestrels", "Ospreys"] };
      case "roster_snap_roster":
        return feedWorks ? { ok: [{ name: "Bo Young", jersey: "7", position: "WR", team: "Ospreys" }] } : { err: "request failed: timed out" };
      default:
        return { ok: null };
    }
  };
  const transport: Transport = {
    ready: Promise.resolve(),
    send: (text) => {
      const msg = JSON.parse(text);
      commands.push(msg.cmd);
      queueMicrotask(() => deliver(JSON.stringify({ id: msg.id, ...answer(msg.cmd) })));
    },
    onMessage: (h) => (deliver = h),
    onClose: () => {},
  };
  let deliver: (text: string) => void = () => {};
  setBridgeForTests(new Bridge(transport));
  return { commands, setFeedWorks: (v: boolean) => (feedWorks = v) };
}

it("fetches an added team's players before writing, and tries again after a failure", async () => {
  const back = fakeBackEnd();
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={["/rosters/5"]}>
        <Routes>
          <Route path="/rosters/:id" element={<RosterEditor />} />
        </Routes>
      </MemoryRouter>
      <ToastStack />
    </ToastProvider>,
  );
  await screen.findByLabelText("Roster name");
  const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
  expect(save.disabled).toBe(true);

  fireEvent.click(screen.getByRole("button", { name: "+ Add team" }));
  fireEvent.change(screen.getByLabelText("Team 2"), { target: { value: "Ospreys" } });
  fireEvent.change(screen.getByLabelText("Prefix of Ospreys"), { target: { value: "o" } });
  expect(screen.getByText("players on Save")).toBeTruthy();
  await waitFor(() => expect(save.disabled).toBe(false));

  back.commands.length = 0;
  await act(async () => fireEvent.click(save));
  await screen.findByText("Save failed: request failed: timed out");
  expect(back.commands).toEqual(["roster_snap_roster"]);
  expect(screen.getByText("players on Save")).toBeTruthy();

  back.setFeedWorks(true);
  back.commands.length = 0;
  await act(async () => fireEvent.click(save));
  await screen.findByText("Saved — added 1 player from Ospreys");
  expect(back.commands.slice(0, 5)).toEqual([
    "roster_snap_roster",
    "rosters_update",
    "roster_team_settings_replace",
    "roster_rows_replace",
    "roster_code_set_assignments_replace_for_roster",
  ]);
});
