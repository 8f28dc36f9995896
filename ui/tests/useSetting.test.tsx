// A setting control's stored text: read afresh when it mounts (never an
// answer cached before), shown changed at once when written, and shown as
// before, with the reason, when the write fails.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ToastProvider, useToast } from "../src/frame/toast";
import { useSetting } from "../src/screens/common/settingControls";
import { clearCommandCache, readCommand } from "../src/host/useCommand";
import { backEnd } from "./scriptedBackEnd";
import type { SettingKey } from "../src/host/contract";

function Control({ name }: { name: SettingKey }) {
  const [value, save] = useSetting(name);
  const { toasts } = useToast();
  return (
    <>
      <ul>
        {toasts.map((t) => (
          <li key={t.id}>{t.message}</li>
        ))}
      </ul>
      <p data-testid="value">{value === undefined ? "reading" : String(value)}</p>
      <button type="button" onClick={() => void save("new")}>
        save
      </button>
    </>
  );
}

const mount = () =>
  render(
    <ToastProvider>
      <Control name="theme" />
    </ToastProvider>,
  );

afterEach(() => {
  cleanup();
  clearCommandCache();
});

describe("a setting control", () => {
  it("reads what is stored now, not an answer cached before it came", async () => {
    let stored = "old";
    backEnd({ settings_get: () => stored });
    await readCommand("settings_get", { key: "theme" });
    stored = "now";
    mount();
    expect(screen.getByTestId("value").textContent).toBe("reading");
    await waitFor(() => expect(screen.getByTestId("value").textContent).toBe("now"));
  });

  it("shows a write at once, and what was shown before when the write fails", async () => {
    let fail = false;
    const sent = backEnd({
      settings_get: () => "old",
      settings_set: () => {
        if (fail) throw "database is locked";
        return null;
      },
    });
    mount();
    await waitFor(() => expect(screen.getByTestId("value").textContent).toBe("old"));
    await act(async () => fireEvent.click(screen.getByText("save")));
    expect(screen.getByTestId("value").textContent).toBe("new");
    expect(sent.filter((s) => s.cmd === "settings_set")).toEqual([{ cmd: "settings_set", args: { key: "theme", value: "new" } }]);
    fail = true;
    cleanup();
    mount();
    await waitFor(() => expect(screen.getByTestId("value").textContent).toBe("old"));
    await act(async () => fireEvent.click(screen.getByText("save")));
    await waitFor(() => expect(screen.getByTestId("value").textContent).toBe("old"));
    expect(await screen.findByText("Save failed: database is locked")).toBeTruthy();
  });
});
