// The frame's components rendered with React in jsdom: dialogs, the leave
// guard, the quit confirmation and the toast provider.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEffect, useState } from "react";
import { ModalDialog } from "../src/frame/ModalDialog";
import { LeaveGuardDialog } from "../src/frame/LeaveGuardDialog";
import { registerLeaveGuard, requestLeave } from "../src/frame/leaveGuard";
import { ToastProvider, useToast, type ToastApi } from "../src/frame/toast";
import { TasksProvider, useTasks, type TasksApi } from "../src/frame/tasks";
import { QuitConfirm } from "../src/frame/QuitConfirm";
import { Bridge, setBridgeForTests, type Transport } from "../src/host/bridge";
import { activitySnapshot, resetActivityForTests } from "../src/frame/activity";

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

function Dialogs({ dirty = false, onSave }: { dirty?: boolean; onSave?: () => Promise<void> }) {
  const [lower, setLower] = useState(true);
  const [upper, setUpper] = useState(true);
  return (
    <>
      <ModalDialog open={lower} onClose={() => setLower(false)} title="Lower">
        lower body
      </ModalDialog>
      <ModalDialog open={upper} onClose={() => setUpper(false)} title="Upper" dirty={dirty} onSave={onSave}>
        upper body
      </ModalDialog>
    </>
  );
}

const escape = () => fireEvent.keyDown(window, { key: "Escape" });

describe("ModalDialog", () => {
  it("Escape closes only the topmost dialog", () => {
    render(<Dialogs />);
    expect(document.body.classList.contains("tvl-modal-open")).toBe(true);
    act(escape);
    expect(screen.queryByText("upper body")).toBeNull();
    expect(screen.getByText("lower body")).toBeTruthy();
    act(escape);
    expect(screen.queryByText("lower body")).toBeNull();
    expect(document.body.classList.contains("tvl-modal-open")).toBe(false);
  });

  it("a dirty dialog shows the unsaved-changes prompt; a second Escape hides it and keeps the dialog", () => {
    render(<Dialogs dirty />);
    act(escape);
    expect(screen.getByText(/You have edits that haven't been saved\. Discard them, or stay on this screen\?/)).toBeTruthy();
    act(escape);
    expect(screen.queryByText(/You have edits/)).toBeNull();
    expect(screen.getByText("upper body")).toBeTruthy();
    expect(screen.getByText("lower body")).toBeTruthy();
    act(escape);
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(screen.queryByText("upper body")).toBeNull();
    expect(screen.getByText("lower body")).toBeTruthy();
  });

  it("Save waits for onSave; a failed save keeps the prompt with its buttons enabled", async () => {
    let fail = true;
    const onSave = vi.fn(() => (fail ? Promise.reject(new Error("disk")) : Promise.resolve()));
    render(<Dialogs dirty onSave={onSave} />);
    act(escape);
    expect(screen.getByText(/Save them, discard them, or stay on this screen\?/)).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
    });
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", false);
    expect(screen.getByText("upper body")).toBeTruthy();
    fail = false;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
    });
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(screen.queryByText("upper body")).toBeNull();
  });

  it("Enter calls onEnter for the top dialog, but not from a text area or the footer", () => {
    const onEnter = vi.fn();
    render(
      <ModalDialog open onClose={() => {}} title="T" onEnter={onEnter} actions={<button type="button">OK</button>}>
        <textarea aria-label="notes" />
      </ModalDialog>,
    );
    act(() => fireEvent.keyDown(window, { key: "Enter" }));
    expect(onEnter).toHaveBeenCalledTimes(1);
    act(() => fireEvent.keyDown(window, { key: "Enter", shiftKey: true }));
    screen.getByLabelText("notes").focus();
    act(() => fireEvent.keyDown(window, { key: "Enter" }));
    screen.getByRole("button", { name: "OK" }).focus();
    act(() => fireEvent.keyDown(window, { key: "Enter" }));
    expect(onEnter).toHaveBeenCalledTimes(1);
  });

  it("an open dialog is a leave-guard entry named by its title while dirty", () => {
    const seen: string[] = [];
    const h = (e: Event) => seen.push((e as CustomEvent).detail.label);
    window.addEventListener("tvl:confirm-leave", h);
    render(
      <ModalDialog open onClose={() => {}} title="Edit roster" dirty>
        x
      </ModalDialog>,
    );
    expect(requestLeave(() => {})).toBe(true);
    window.removeEventListener("tvl:confirm-leave", h);
    expect(seen).toEqual(["Edit roster"]);
  });
});

describe("leave-guard dialog", () => {
  it("names the newer of two dirty editors; leaving runs onLeave then proceed, staying runs nothing", () => {
    render(<LeaveGuardDialog />);
    const proceed = vi.fn();
    const onLeave = vi.fn();
    const a = registerLeaveGuard(() => true, "Roster editor");
    const b = registerLeaveGuard(() => true, "Caption template");
    act(() => {
      requestLeave(proceed);
    });
    expect(screen.getByText("Caption template has edits you haven’t saved. Leaving now drops them.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep editing" }));
    expect(proceed).not.toHaveBeenCalled();
    b();
    const c = registerLeaveGuard(() => true, "Job", () => ({ title: "Leave the job?", leaveLabel: "Leave", onLeave }));
    act(() => {
      requestLeave(proceed);
    });
    expect(screen.getByText("Leave the job?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Leave" }));
    expect(onLeave).toHaveBeenCalledTimes(1);
    expect(proceed).toHaveBeenCalledTimes(1);
    expect(onLeave.mock.invocationCallOrder[0]).toBeLessThan(proceed.mock.invocationCallOrder[0]);
    a();
    c();
  });
});

describe("quit confirmation", () => {
  it("opens on confirm-quit and calls force_quit on Quit anyway", async () => {
    const sent: { cmd?: string }[] = [];
    let deliver: (t: string) => void = () => {};
    const t: Transport = {
      ready: Promise.resolve(),
      send: (x) => sent.push(JSON.parse(x)),
      onMessage: (h) => (deliver = h),
      onClose: () => {},
    };
    setBridgeForTests(new Bridge(t));
    render(<QuitConfirm />);
    act(() => deliver(JSON.stringify({ event: "confirm-quit", payload: null })));
    expect(screen.getByText("Vorlink is still processing")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Quit anyway" }));
    });
    expect(sent.map((m) => m.cmd)).toEqual(["force_quit"]);
  });
});

describe("toasts", () => {
  let api: ToastApi;
  let tasks: TasksApi;
  function Probe() {
    const t = useToast();
    const k = useTasks();
    useEffect(() => {
      api = t;
      tasks = k;
    });
    return null;
  }
  beforeEach(() => {
    vi.useFakeTimers();
    resetActivityForTests();
    render(
      <ToastProvider>
        <TasksProvider>
          <Probe />
        </TasksProvider>
      </ToastProvider>,
    );
  });
  afterEach(() => vi.useRealTimers());

  it("six toasts leave the last five; the first one's timer no longer fires", () => {
    act(() => {
      for (let i = 1; i <= 6; i++) api.showToast(`t${i}`, "info", { id: `t${i}`, durationMs: 1000 * i });
    });
    expect(api.toasts.map((t) => t.id)).toEqual(["t2", "t3", "t4", "t5", "t6"]);
    act(() => void vi.advanceTimersByTime(2000));
    expect(api.toasts.map((t) => t.id)).toEqual(["t3", "t4", "t5", "t6"]);
  });

  it("an update in place keeps the position, restarts the life and is not logged again", () => {
    act(() => {
      api.showToast("a", "info", { id: "a" });
      api.showToast("b", "info", { id: "b" });
    });
    act(() => void vi.advanceTimersByTime(3000));
    act(() => api.showToast("a again", "success", { id: "a" }));
    expect(api.toasts.map((t) => t.message)).toEqual(["a again", "b"]);
    act(() => void vi.advanceTimersByTime(1500));
    expect(api.toasts.map((t) => t.id)).toEqual(["a"]);
    expect(activitySnapshot().entries.map((e) => e.message)).toEqual(["b", "a"]);
  });

  it("a progress toast the user closed stays hidden for the same type and shows again for another", () => {
    act(() => api.showToast("copying 1", "info", { id: "P", progress: true }));
    act(() => api.userDismissToast("P"));
    act(() => api.showToast("copying 2", "info", { id: "P", progress: true }));
    expect(api.toasts).toEqual([]);
    act(() => api.showToast("copy failed", "error", { id: "P" }));
    expect(api.toasts.map((t) => t.message)).toEqual(["copy failed"]);
  });

  it("a failed task that had finished is removed 8 s after the failure; a sticky one stays", () => {
    let id = "";
    let sticky = "";
    act(() => {
      id = tasks.startTask("Copy");
      sticky = tasks.startTask("Send");
    });
    act(() => tasks.finishTask(id));
    act(() => void vi.advanceTimersByTime(3000));
    act(() => {
      tasks.failTask(id, "disk full");
      tasks.failTask(sticky, "refused", { sticky: true });
    });
    act(() => void vi.advanceTimersByTime(7999));
    expect(tasks.tasks.map((t) => t.id)).toEqual([id, sticky]);
    act(() => void vi.advanceTimersByTime(1));
    expect(tasks.tasks.map((t) => t.id)).toEqual([sticky]);
    act(() => void vi.advanceTimersByTime(60_000));
    expect(tasks.tasks.map((t) => t.status)).toEqual(["error"]);
  });

  it("hooks outside their providers say so", () => {
    cleanup();
    const Bad = () => {
      useToast();
      return null;
    };
    const BadTasks = () => {
      useTasks();
      return null;
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Bad />)).toThrow("useToast must be used within ToastProvider");
    expect(() => render(<BadTasks />)).toThrow("useTasks must be used inside a <TasksProvider>");
  });
});
