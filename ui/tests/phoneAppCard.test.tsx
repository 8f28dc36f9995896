// The pairing dialog's "Need the phone app?" card: folded at first, and each
// store button opens its page through the host, a refusal shown as an error.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { ToastStack } from "../src/frame/ToastStack";
import { PhoneAppCard, STORE_PAGES } from "../src/screens/catalog/PhoneAppCard";
import { backEnd } from "./scriptedBackEnd";

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("Need the phone app?", () => {
  it("unfolds into the two stores and opens each store page", async () => {
    const sent = backEnd({ "shell.open": () => null });
    render(
      <ToastProvider>
        <PhoneAppCard />
        <ToastStack />
      </ToastProvider>,
    );
    expect(screen.getByText("App Store / Google Play — or search “Tarnsvale Veverur”.")).toBeTruthy();
    expect(screen.queryByText("iPhone")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(screen.getByText("iPhone")).toBeTruthy();
    expect(screen.getByText("Android")).toBeTruthy();
    for (const s of STORE_PAGES) expect(screen.getByText(s.url)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Google Play" }));
    fireEvent.click(screen.getByRole("button", { name: "Open the App Store" }));
    await waitFor(() => expect(sent.filter((m) => m.cmd === "shell.open").map((m) => m.args.path)).toEqual([STORE_PAGES[1].url, STORE_PAGES[0].url]));
    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(screen.queryByText("Android")).toBeNull();
  });

  it("shows the host's refusal as an error", async () => {
    backEnd({
      "shell.open": () => {
        throw "refused to open this address";
      },
    });
    render(
      <ToastProvider>
        <PhoneAppCard />
        <ToastStack />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    fireEvent.click(screen.getByRole("button", { name: "Open Google Play" }));
    await waitFor(() => expect(screen.getByText(/refused to open this address/)).toBeTruthy());
  });
});
