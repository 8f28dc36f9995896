import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import type { BrowseInvoke } from "../src/screens/browse/api";
import { EditView } from "../src/screens/edits/EditView";
import { listedFile } from "./browseDeps";
import { backEnd } from "./scriptedBackEnd";

afterEach(cleanup);

const invoke = (async () => null) as unknown as BrowseInvoke;
const file = listedFile("/srv/shoot/d.jpg");

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

function mount(adjust: () => unknown) {
  const sent = backEnd({
    crops_get: () => null,
    adjust_get: adjust,
    adjust_warm: () => null,
    adjust_preview: () => new Promise(() => {}),
    adjust_set: () => null,
    adjust_clear: () => null,
  });
  render(
    <ToastProvider>
      <EditView file={file} view="edit" invoke={invoke} />
    </ToastProvider>,
  );
  return sent;
}

describe("the edit view before the photo's stored edits are read", () => {
  it("offers no sliders until the read is in, so a change made meanwhile is not replaced by it", async () => {
    const adjust = deferred<unknown>();
    const sent = mount(() => adjust.promise);
    expect((await screen.findByTestId("edits-loading")).textContent).toBe("Reading the photo's edits…");
    expect(screen.queryByLabelText("Contrast")).toBeNull();

    await act(async () => adjust.resolve({ file_path: file.file_path, contrast: 20, curve: [] }));
    const contrast = await screen.findByLabelText("Contrast");
    expect(screen.getByTestId("value-contrast").textContent).toBe("20");
    fireEvent.change(contrast, { target: { value: "35" } });
    expect(screen.getByTestId("value-contrast").textContent).toBe("35");

    // Closing the photo stores the change made on top of what was read.
    cleanup();
    await act(async () => {});
    const set = sent.find((s) => s.cmd === "adjust_set");
    expect((set?.args.adjust as { contrast: number }).contrast).toBe(35);
  });

  it("says so in the panel, without sliders, when the read fails", async () => {
    mount(() => {
      throw "database is locked";
    });
    const said = "Couldn't read the photo's edits: database is locked";
    await screen.findByText(said, { selector: "[data-testid=edits-loading]" });
    expect(screen.queryByLabelText("Contrast")).toBeNull();
  });
});
