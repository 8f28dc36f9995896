// The people screen in jsdom against a scripted back end: which organization
// opens, the whole record an inline edit sends and what a failed one shows.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter } from "react-router-dom";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { activitySnapshot, resetActivityForTests } from "../src/frame/activity";
import SubjectsScreen from "../src/screens/subjects/SubjectsScreen";
import { backEnd } from "./scriptedBackEnd";

const org = (id: number, name: string) => ({ id, name, org_type: null, notes: null, stamp_templates: null, created_at: "", updated_at: "", cloud_client_id: null });
const person = (id: number, name: string, jersey: string | null) => ({
  id, external_id: `P${id}`, display_name: name, organization_id: 1, grade_or_year: "10", team_or_group: "Red", is_staff: false,
  notes: "n", category_id: null, subcategory_id: null, thumbnail_path: null, jersey_number: jersey, position: null, reference: "R",
  created_at: "", updated_at: "",
});
const sidebar = { categories_list: () => [], subcategories_list_by_org: () => [], subjects_count_uncategorized: () => 0, code_sets_list: () => [] };

function open() {
  render(
    <ToastProvider>
      <MemoryRouter>
        <SubjectsScreen />
      </MemoryRouter>
    </ToastProvider>,
  );
}

beforeEach(() => {
  localStorage.clear();
  resetActivityForTests();
});
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("people screen", () => {
  it("with two organizations and a stored one that is gone, nothing is shown or loaded", async () => {
    localStorage.setItem("tvl-local.selected-org-id", "9");
    const sent = backEnd({ ...sidebar, organizations_list: () => [org(1, "A"), org(2, "B")] });
    open();
    await screen.findByText("B");
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(sent.some((s) => s.cmd.startsWith("subjects_list"))).toBe(false);
    expect(screen.queryByPlaceholderText("Name, Person ID, team, #, position")).toBeNull();
    expect((screen.getByRole("button", { name: "+ Add person" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("with one organization it is selected and shown even when the stored key names another", async () => {
    localStorage.setItem("tvl-local.selected-org-id", "9");
    const sent = backEnd({ ...sidebar, organizations_list: () => [org(1, "Solo")], subjects_list_by_org: () => [person(1, "Ann", "10"), person(2, "Bo", "2")] });
    open();
    await screen.findByDisplayValue("Ann");
    expect(localStorage.getItem("tvl-local.selected-org-id")).toBe("1");
    expect(sent.find((s) => s.cmd === "subjects_list_by_org")?.args).toEqual({ organizationId: 1 });
    fireEvent.change(screen.getByDisplayValue("First name"), { target: { value: "number" } });
    const names = screen.getAllByLabelText("Name").map((e) => (e as HTMLInputElement).value);
    expect(names).toEqual(["Bo", "Ann"]);
    expect(localStorage.getItem("tvl-local.subjects.sort")).toBe("number");

    // Ctrl+A selects every visible card; Ctrl+Shift+A clears; typing in a field is left alone.
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.keyDown(window, { key: "a", ctrlKey: true });
    expect(screen.getByText("2 selected")).toBeTruthy();
    fireEvent.keyDown(window, { key: "A", ctrlKey: true, shiftKey: true });
    expect(screen.queryByText("2 selected")).toBeNull();
    screen.getAllByLabelText("Name")[0].focus();
    fireEvent.keyDown(window, { key: "a", ctrlKey: true });
    expect(screen.queryByText("2 selected")).toBeNull();
  });

  it("an inline edit sends the whole record; a failure says so and restores the stored value", async () => {
    let fail = false;
    const sent = backEnd({
      ...sidebar,
      organizations_list: () => [org(1, "Solo")],
      subjects_list_by_org: () => [person(1, "Ann", "10")],
      subjects_update: (args) => {
        if (fail) throw "UNIQUE constraint failed: subjects.external_id";
        return { ...person(1, "Ann", null), ...(args.payload as object) };
      },
    });
    open();
    const jersey = (await screen.findByLabelText("Jersey number")) as HTMLInputElement;
    fireEvent.change(jersey, { target: { value: "  " } });
    fireEvent.blur(jersey);
    await waitFor(() => expect(sent.some((s) => s.cmd === "subjects_update")).toBe(true));
    expect(sent.find((s) => s.cmd === "subjects_update")?.args).toEqual({
      payload: {
        id: 1, external_id: "P1", display_name: "Ann", grade_or_year: "10", team_or_group: "Red", jersey_number: null, position: null,
        reference: "R", is_staff: false, notes: "n", category_id: null, subcategory_id: null,
      },
    });
    await waitFor(() => expect(jersey.value).toBe(""));

    // Only spaces added: nothing is sent.
    const before = sent.length;
    const position = screen.getByLabelText("Position") as HTMLInputElement;
    fireEvent.change(position, { target: { value: "   " } });
    fireEvent.blur(position);
    expect(sent.length).toBe(before);

    fail = true;
    fireEvent.change(position, { target: { value: "Setter" } });
    fireEvent.blur(position);
    await waitFor(() =>
      expect(activitySnapshot().entries.map((e) => e.message)).toContain("Save failed: UNIQUE constraint failed: subjects.external_id"),
    );
    await waitFor(() => expect(position.value).toBe(""));
  });
});
