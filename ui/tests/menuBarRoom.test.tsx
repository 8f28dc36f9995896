// The page's menu bar keeps its room while its model loads, so the screen
// under it stays where it was drawn; a page that last had no bar (a native
// menu) keeps none.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { MenuBar } from "../src/frame/MenuBar";
import { backEnd } from "./scriptedBackEnd";

const MENUS = { native: false, menus: [{ kind: "submenu", caption: "File", items: [] }] };

// A back end whose menu model answers when the test says so, once asked.
function heldMenu() {
  let held: { resolve: (m: unknown) => void; reject: (e: unknown) => void } | null = null;
  backEnd({
    menu_model: () => new Promise((resolve, reject) => (held = { resolve, reject })),
    "app.version": () => "1.0.0",
  });
  const settle = async (how: (h: NonNullable<typeof held>) => void) => {
    await waitFor(() => expect(held).not.toBeNull());
    await act(async () => how(held!));
  };
  return { answer: (m: unknown) => settle((h) => h.resolve(m)), fail: () => settle((h) => h.reject("no menu")) };
}

const room = () => screen.queryByTestId("menubar-room");
const bar = () => screen.queryByRole("menubar");

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("menu bar room", () => {
  it("is kept at the bar's height until the bar is drawn", async () => {
    const menu = heldMenu();
    render(<MenuBar />);
    expect(room()?.className).toContain("h-7");
    expect(bar()).toBeNull();
    await menu.answer(MENUS);
    await waitFor(() => expect(bar()?.className).toContain("h-7"));
    expect(room()).toBeNull();
  });

  it.each([
    ["a native menu", () => ({ native: true, menus: MENUS.menus })],
    ["no menus", () => ({ native: false, menus: [] })],
  ])("goes with %s, and the next page keeps none", async (_label, model) => {
    const menu = heldMenu();
    render(<MenuBar />);
    await menu.answer(model());
    await waitFor(() => expect(room()).toBeNull());
    expect(bar()).toBeNull();
    cleanup();

    heldMenu();
    render(<MenuBar />);
    expect(room()).toBeNull();
  });

  it("goes when the model cannot be read", async () => {
    const menu = heldMenu();
    render(<MenuBar />);
    await menu.fail();
    await waitFor(() => expect(room()).toBeNull());
    expect(bar()).toBeNull();
  });
});
