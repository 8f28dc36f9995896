// The memo provider's automatic sweeps after a card ingest: each folder the
// ingest hands over on the bus becomes a queued sweep, run one after the
// other against a back end whose sweeps finish when the test says so.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { raise } from "../src/frame/bus";
import { TasksProvider, useTasks, type Task } from "../src/frame/tasks";
import { ToastProvider, useToast } from "../src/frame/toast";
import { Bridge, setBridgeForTests, type Transport } from "../src/host/bridge";
import { MemoProvider } from "../src/screens/memos/MemoProvider";
import { ingestSweep, TRANSCRIBE_FOLDER_EVENT } from "../src/screens/memos/memoText";

type Call = { cmd: string; args: Record<string, unknown>; answer: (ok: unknown) => void };

// Every command waits for the test to answer it.
function heldBackEnd() {
  const calls: Call[] = [];
  let deliver: (t: string) => void = () => {};
  const t: Transport = {
    ready: Promise.resolve(),
    send: (text) => {
      const { id, cmd, args } = JSON.parse(text);
      calls.push({ cmd, args, answer: (ok) => deliver(JSON.stringify({ id, ok })) });
    },
    onMessage: (h) => (deliver = h),
    onClose: () => {},
  };
  setBridgeForTests(new Bridge(t));
  return calls;
}

const SWEPT = { total: 2, transcribed: 2, already: 0, no_speech: 0, failed: 0, cancelled: false, elapsed_ms: 5 };

function mount() {
  const tray: { tasks: Task[]; toasts: string[] } = { tasks: [], toasts: [] };
  function TrayProbe() {
    tray.tasks = useTasks().tasks;
    tray.toasts = useToast().toasts.map((t) => t.message);
    return null;
  }
  render(
    <ToastProvider>
      <TasksProvider>
        <MemoProvider>
          <TrayProbe />
        </MemoProvider>
      </TasksProvider>
    </ToastProvider>,
  );
  return tray;
}

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("memo sweeps after a card ingest", () => {
  it("runs the folders two ingests hand over one after the other", async () => {
    const calls = heldBackEnd();
    const tray = mount();
    const sweeps = () => calls.filter((c) => c.cmd === "memo_transcribe_folder");
    act(() => {
      raise(TRANSCRIBE_FOLDER_EVENT, { folder: "/photos/Day 1" });
      raise(TRANSCRIBE_FOLDER_EVENT, { folder: "/photos/Day 2" });
    });
    await waitFor(() => expect(sweeps()).toHaveLength(1));
    expect(sweeps()[0].args).toEqual({ folder: "/photos/Day 1", recursive: false });
    expect(tray.tasks.map((t) => [t.name, t.status])).toEqual([["Transcribing memos · Day 1", "running"]]);

    // The second waits for the first, then runs; no "already running" toast.
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(sweeps()).toHaveLength(1);
    act(() => sweeps()[0].answer(SWEPT));
    await waitFor(() => expect(sweeps()).toHaveLength(2));
    expect(sweeps()[1].args).toEqual({ folder: "/photos/Day 2", recursive: false });
    await waitFor(() => expect(tray.tasks.find((t) => t.name === "Transcribing memos · Day 2")?.status).toBe("running"));
    expect(tray.toasts).toEqual([]);
    act(() => sweeps()[1].answer({ ...SWEPT, failed: 1 }));
    await waitFor(() => expect(tray.toasts).toEqual(["Memo transcription · Day 2: 1 memo failed"]));
  });

  it("limits a sweep to the photos given and ignores a detail that is not a sweep", async () => {
    const calls = heldBackEnd();
    mount();
    act(() => {
      raise(TRANSCRIBE_FOLDER_EVENT, "/photos/Day 1");
      raise(TRANSCRIBE_FOLDER_EVENT, { folder: "/photos/Day 1", paths: ["/photos/Day 1/A.JPG", 3] });
      raise(TRANSCRIBE_FOLDER_EVENT, { folder: "/photos/Day 1", paths: ["/photos/Day 1/A.JPG"] });
    });
    await waitFor(() => expect(calls.filter((c) => c.cmd === "memo_transcribe_folder")).toHaveLength(1));
    expect(calls[0].args).toEqual({ folder: "/photos/Day 1", recursive: false, paths: ["/photos/Day 1/A.JPG"] });
  });

  it("reads the ingest's detail", () => {
    const cases: [unknown, ReturnType<typeof ingestSweep>][] = [
      [{ folder: "/d" }, { folder: "/d", paths: null }],
      [{ folder: "/d", paths: null }, { folder: "/d", paths: null }],
      [{ folder: "/d", paths: ["/d/a.jpg"] }, { folder: "/d", paths: ["/d/a.jpg"] }],
      [{ folder: "" }, null],
      [{ folder: 7 }, null],
      [{ folder: "/d", paths: "/d/a.jpg" }, null],
      [null, null],
      [undefined, null],
    ];
    for (const [detail, want] of cases) expect(ingestSweep(detail)).toEqual(want);
  });
});
