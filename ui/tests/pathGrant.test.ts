// A folder picked in the page's own tree becomes a dialog pick: the headless
// host takes the page's answer, while a desktop window, which refuses the
// page's grant, has the user confirm it in the platform's folder dialog.
import { describe, expect, it } from "vitest";
import { backEnd } from "./scriptedBackEnd";
import { grantFolder } from "../src/host/pathGrant";

const refuse = (why: string) => () => {
  throw why;
};

describe("a folder picked in the page", () => {
  it("is granted by the headless host without a dialog", async () => {
    const sent = backEnd({ "dialog.grant": () => null, "dialog.open": refuse("not supported by this host") });
    expect(await grantFolder("/home/p/Pictures/out", "Copy to folder")).toBe("/home/p/Pictures/out");
    expect(sent.map((s) => s.cmd)).toEqual(["dialog.grant"]);
    expect(sent[0].args).toEqual({ paths: ["/home/p/Pictures/out"] });
  });

  it.each([
    ["the pick confirmed", "/home/p/Pictures/out", "/home/p/Pictures/out"],
    ["another folder chosen", "/home/p/Elsewhere", "/home/p/Elsewhere"],
    ["the dialog cancelled", null, null],
  ])("in a desktop window opens the platform's folder dialog at it: %s", async (_, answer, expected) => {
    const sent = backEnd({ "dialog.grant": refuse("operation not granted"), "dialog.open": () => answer });
    expect(await grantFolder("/home/p/Pictures/out", "Move to folder")).toBe(expected);
    expect(sent.map((s) => s.cmd)).toEqual(["dialog.grant", "dialog.open"]);
    expect(sent[1].args).toEqual({ title: "Move to folder", defaultPath: "/home/p/Pictures/out", directory: true, multiple: false });
  });

  it("refused by the headless host is left to the command, which says why", async () => {
    backEnd({ "dialog.grant": refuse("forbidden path: /etc"), "dialog.open": refuse("not supported by this host") });
    expect(await grantFolder("/etc", "Copy to folder")).toBe("/etc");
  });
});
