// The help screen renders a guide's written page: numbered steps with the
// screen's labels in bold, and the guide's screenshot.
import { cleanup, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it } from "vitest";
import { GUIDE_PAGES } from "../src/help/guides";
import Help from "../src/screens/Help";

afterEach(cleanup);

describe("the help screen shows a guide's page", () => {
  it("numbered steps with bold labels and the screenshot", () => {
    render(
      <MemoryRouter initialEntries={["/help#cropping"]}>
        <Help />
      </MemoryRouter>,
    );
    const steps = screen.getByTestId("guide-steps");
    expect(steps.tagName).toBe("OL");
    expect(within(steps).getAllByRole("listitem")).toHaveLength(GUIDE_PAGES.cropping.steps.length);
    expect(within(steps).getByText("Auto-straighten").tagName).toBe("STRONG");
    expect(steps.textContent).not.toContain("**");
    const shot = screen.getByTestId("guide-shot");
    expect(shot.getAttribute("src")).toBe("/help/cropping.png");
    expect(shot.getAttribute("alt")).toBe(GUIDE_PAGES.cropping.shot);
  });

  it("the shortcuts guide keeps its table and filter beside its steps", () => {
    render(
      <MemoryRouter initialEntries={["/help#shortcuts"]}>
        <Help />
      </MemoryRouter>,
    );
    expect(screen.getByLabelText("Filter shortcuts")).toBeTruthy();
    expect(screen.getByText("Ctrl+G")).toBeTruthy();
    expect(screen.getByTestId("guide-steps")).toBeTruthy();
    expect(screen.getByTestId("guide-shot").getAttribute("src")).toBe("/help/shortcuts.png");
  });
});
