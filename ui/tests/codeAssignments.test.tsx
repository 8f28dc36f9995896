// The code assignments section against a scripted back end: each template's
// subscriptions seed both the saved and the edited choice, and an answer for
// a template no longer selected never replaces the one shown.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ToastProvider } from "../src/frame/toast";
import AssignmentsSection from "../src/screens/rosters/AssignmentsSection";
import { backEnd } from "./scriptedBackEnd";

afterEach(cleanup);

const templates = [
  { id: 1, name: "Soccer" },
  { id: 2, name: "Hockey" },
];
const sets = [
  { id: 10, name: "Coaches", description: null },
  { id: 11, name: "Staff", description: null },
];

function checked() {
  return ["Coaches", "Staff"].filter((n) => (screen.getByLabelText(n) as HTMLInputElement).checked);
}

describe("code assignments", () => {
  it("drops a slow answer for the template left, keeps the one chosen", async () => {
    let answerSoccer: (ids: number[]) => void = () => {};
    const sent = backEnd({
      roster_templates_list: () => templates,
      code_sets_list: () => sets,
      code_set_assignments_for_template: (a) => (a.templateId === 1 ? new Promise<number[]>((r) => (answerSoccer = r)) : [11]),
      code_set_assignments_replace_for_template: () => null,
    });
    render(
      <ToastProvider>
        <AssignmentsSection />
      </ToastProvider>,
    );
    await waitFor(() => expect(sent.some((s) => s.cmd === "code_set_assignments_for_template" && s.args.templateId === 1)).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: "Hockey" }));
    await waitFor(() => expect(checked()).toEqual(["Staff"]));
    answerSoccer([10]);
    await new Promise((r) => setTimeout(r, 20));
    expect(checked()).toEqual(["Staff"]);

    // An edit is unsaved until saved, and Cancel goes back to what was read.
    fireEvent.click(screen.getByLabelText("Coaches"));
    expect(checked()).toEqual(["Coaches", "Staff"]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(checked()).toEqual(["Staff"]);

    // Coming back to a template reads it again.
    const asked = sent.length;
    fireEvent.click(screen.getByRole("button", { name: "Soccer" }));
    await waitFor(() => expect(sent.slice(asked).some((s) => s.cmd === "code_set_assignments_for_template" && s.args.templateId === 1)).toBe(true));
    await new Promise((r) => setTimeout(r, 0));
    answerSoccer([10]);
    await waitFor(() => expect(checked()).toEqual(["Coaches"]));
  });
});
