import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { guidePhase } from "../src/frame/firstRunGuide";
import { FinishSetupStrip } from "../src/screens/browse/FinishSetupStrip";
import { scriptedBrowseDeps } from "./browseDeps";

afterEach(cleanup);

describe("guidePhase", () => {
  it.each([
    ["welcome not answered", { welcomeSeen: null, completedAt: null, rootCount: 0 }, "welcome"],
    ["skipped, nothing indexed", { welcomeSeen: "2026-01-01", completedAt: null, rootCount: 0 }, "banner"],
    ["skipped, a root exists", { welcomeSeen: "2026-01-01", completedAt: null, rootCount: 1 }, "complete"],
    ["marked complete", { welcomeSeen: "2026-01-01", completedAt: "2026-01-02", rootCount: 0 }, "complete"],
    ["an empty stored time is absent", { welcomeSeen: "", completedAt: "", rootCount: 0 }, "welcome"],
  ])("%s", (_label, facts, phase) => {
    expect(guidePhase(facts)).toBe(phase);
  });
});

function backEnd(opts: { roots?: number; promoteFails?: boolean } = {}) {
  const settings = new Map<string, string>([["welcome_guide_seen_v1", "2026-01-01T00:00:00Z"]]);
  let roots = opts.roots ?? 0;
  const script = scriptedBrowseDeps((cmd, args) => {
    switch (cmd) {
      case "settings_get":
        return settings.get(args.key as string) ?? null;
      case "settings_set":
        settings.set(args.key as string, args.value as string);
        return null;
      case "index_status":
        return { roots: Array.from({ length: roots }, (_, i) => ({ root_path: `/r${i}` })), total_photos: 0 };
      case "index_promote_root":
        if (opts.promoteFails) throw "path is outside the allowed folders";
        roots += 1;
        return null;
      case "index_folder":
        throw "exiftool failed";
      default:
        return null;
    }
  });
  return { ...script, settings };
}

describe("FinishSetupStrip", () => {
  it("promotes, then indexes the picked folder, and hides once a root exists", async () => {
    const b = backEnd();
    render(<FinishSetupStrip deps={b.deps} pick={async () => "/photos/2024"} />);
    fireEvent.click(await screen.findByRole("button", { name: "Index a folder" }));
    await waitFor(() => expect(screen.queryByTestId("finish-setup")).toBeNull());
    const cmds = b.calls.map((c) => c.cmd);
    expect(cmds.indexOf("index_promote_root")).toBeLessThan(cmds.indexOf("index_folder"));
    expect(b.calls.find((c) => c.cmd === "index_folder")?.args).toEqual({ root: "/photos/2024", recursive: true });
  });

  it("shows a promote failure in place of the prompt", async () => {
    const b = backEnd({ promoteFails: true });
    render(<FinishSetupStrip deps={b.deps} pick={async () => "/photos"} />);
    fireEvent.click(await screen.findByRole("button", { name: "Index a folder" }));
    expect(await screen.findByText("path is outside the allowed folders")).toBeTruthy();
    expect(b.calls.some((c) => c.cmd === "index_folder")).toBe(false);
  });

  it("dismiss marks setup complete", async () => {
    const b = backEnd();
    render(<FinishSetupStrip deps={b.deps} pick={async () => null} />);
    fireEvent.click(await screen.findByRole("button", { name: "Dismiss setup banner" }));
    expect(screen.queryByTestId("finish-setup")).toBeNull();
    await waitFor(() => expect(b.settings.get("onboarding_completed_at")).toMatch(/^\d{4}-/));
  });

  it("stays hidden once a folder is indexed", async () => {
    const b = backEnd({ roots: 2 });
    render(<FinishSetupStrip deps={b.deps} pick={async () => null} />);
    await waitFor(() => expect(b.calls.some((c) => c.cmd === "index_status")).toBe(true));
    expect(screen.queryByTestId("finish-setup")).toBeNull();
  });
});
