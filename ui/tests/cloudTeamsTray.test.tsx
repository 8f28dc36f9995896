// The task-tray entry of a Cloud teams check, driven by the check's events:
// it opens only once headshots are downloaded or indexed, follows the
// records, closes on the summary, and closes by itself when none comes.
import { act, cleanup, render } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { TasksProvider, useTasks, type Task } from "../src/frame/tasks";
import { CloudTeamsTray, TRAY_CLOSE_MS } from "../src/screens/subjects/cloudTeams/CloudTeamsTray";
import { backEnd, pushEvent } from "./scriptedBackEnd";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setBridgeForTests(null);
});

let seen: Task[] = [];
function Watch() {
  const { tasks } = useTasks();
  useEffect(() => {
    seen = tasks;
  });
  return null;
}

function mount() {
  backEnd({});
  render(
    <TasksProvider>
      <CloudTeamsTray />
      <Watch />
    </TasksProvider>,
  );
}

const record = (stage: string, done: number, count: number) => ({ organization_id: 1, subcategory_id: 2, cloud_subcategory_id: "s", team: "Kestrels", index: 1, total: 2, stage, done, count });
const team = { subcategory_id: 2, team: "Kestrels", added: 0, updated: 0, new_pictures: 0, left: 0, rejoined: 0, no_face: 0, no_picture: 0, failed: 0, leaves_held: false, error: null, notes: [] };
const send = async (event: string, payload: unknown) => {
  await act(async () => {
    pushEvent(event, payload);
    await new Promise((r) => setTimeout(r, 0));
  });
};

describe("the Cloud teams task-tray entry", () => {
  it("opens on the first download record, follows the run and fails on an error summary", async () => {
    mount();
    await send("cloud-teams-progress", record("checking", 0, 0));
    await send("cloud-teams-progress", record("downloading", 0, 0));
    expect(seen).toEqual([]);
    await send("cloud-teams-progress", record("downloading", 1, 4));
    expect(seen.map((t) => [t.name, t.status, t.progress, t.detail])).toEqual([["Cloud teams for Vorlink", "running", 0.0625, "Kestrels: downloading headshots, 2 of 4 (team 1 of 2)"]]);
    await send("cloud-teams-synced", { account_name: "A", organization_id: 1, teams: [{ ...team, error: "Couldn't check this team in A: calling /x" }], skipped: null });
    expect(seen.map((t) => [t.status, t.error])).toEqual([["error", "1 team couldn't be checked (Couldn't check this team in A: calling /x)"]]);
  });

  it("finishes with the summary's text, or by itself shortly after the last record", async () => {
    mount();
    await send("cloud-teams-progress", record("indexing", 0, 2));
    await send("cloud-teams-synced", { account_name: "A", organization_id: 1, teams: [{ ...team, added: 2 }], skipped: null });
    expect(seen.map((t) => [t.status, t.progress, t.detail])).toEqual([["success", 1, "2 people indexed"]]);

    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    cleanup();
    mount();
    await act(async () => {
      pushEvent("cloud-teams-progress", record("indexing", 1, 2));
      await vi.advanceTimersByTimeAsync(0);
      pushEvent("cloud-teams-progress", null);
      await vi.advanceTimersByTimeAsync(TRAY_CLOSE_MS - 10);
    });
    expect(seen.map((t) => t.status)).toEqual(["running"]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(seen.map((t) => t.status)).toEqual(["success"]);
  });
});
