// The CSV screen and the job page's bulk dialog in jsdom against a scripted
// back end.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { activitySnapshot, resetActivityForTests } from "../src/frame/activity";
import SubjectsCsvScreen from "../src/screens/subjectsCsv/SubjectsCsvScreen";
import JobPage from "../src/screens/jobs/JobPage";
import { backEnd } from "./scriptedBackEnd";

function at(path: string, route: string, element: React.ReactNode) {
  render(
    <ToastProvider>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path={route} element={element} />
        </Routes>
      </MemoryRouter>
    </ToastProvider>,
  );
}
const toasts = () => activitySnapshot().entries.map((e) => e.message);

beforeEach(() => resetActivityForTests());
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("subject CSV screen", () => {
  it("without an organization exports nothing, yet a preview with errors shows its figures and keeps Apply off", async () => {
    const preview = {
      summary: { total_rows: 9, changes: 5, unchanged: 2, errors: 2 },
      errors: [
        { csv_row: 3, record_id: 4, kind: "x", message: "is_staff must be true or false" },
        { csv_row: 7, record_id: null, kind: "x", message: "record_id is empty" },
      ],
      valid_rows: [{ csv_row: 2, record_id: 1, current: { display_name: "", person_id: "" }, proposed: { display_name: "Ann", person_id: "A1" }, changes: [{ field: "position", from: "", to: "Setter" }] }],
      encoding: "Windows-1252",
    };
    const sent = backEnd({
      organizations_list: () => [],
      "dialog.open": () => {
        throw "not supported by this host";
      },
      subjects_import_csv_preview: () => preview,
    });
    at("/subjects/csv", "/subjects/csv", <SubjectsCsvScreen />);
    expect(screen.getByTestId("csv-scope").textContent).toBe("No organization selected");
    expect((screen.getByRole("button", { name: "Export CSV…" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Choose CSV file…" }));
    const path = await screen.findByLabelText("File path");
    fireEvent.change(path, { target: { value: " /tmp/people.csv " } });
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await screen.findByText("2 errors — fix these before applying");
    expect(sent.find((s) => s.cmd === "subjects_import_csv_preview")?.args).toEqual({ path: "/tmp/people.csv" });
    expect(screen.getByTestId("figure-Changes").textContent).toBe("5Changes");
    expect(screen.getByTestId("csv-encoding").textContent).toBe("Read as Windows-1252");
    expect(screen.getByText("row 7")).toBeTruthy();
    expect(screen.getByText("Ann")).toBeTruthy();
    expect(screen.getByText("empty")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Apply 5 changes" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("subject CSV export", () => {
  it("names the file after the organization even when Export is clicked before the organizations are listed", async () => {
    let lists = 0;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    backEnd({
      organizations_list: async () => {
        // The screen's own first listing is slow; a later one answers at once.
        if (lists++ === 0) await held;
        return [{ id: 7, name: "Northside Volleyball" }];
      },
      "dialog.save": () => {
        throw "not supported by this host";
      },
    });
    at("/subjects/csv?org=7&label=Northside%20Volleyball%20%E2%80%BA%20Girls", "/subjects/csv", <SubjectsCsvScreen />);
    expect(screen.getByTestId("csv-scope").textContent).toBe("Northside Volleyball › Girls");
    fireEvent.click(screen.getByRole("button", { name: "Export CSV…" }));
    const path = (await screen.findByLabelText("File path")) as HTMLInputElement;
    expect(path.value).toBe("northside_volleyball_subjects.csv");
    await act(async () => release());
  });
});

describe("job page bulk assignment", () => {
  it("numbers rows after the largest matching Person ID and refuses a case-insensitive duplicate before sending", async () => {
    const subject = (id: number, name: string) => ({ id, display_name: name, external_id: `S${id}`, organization_id: 3 });
    const sent = backEnd({
      jobs_get: () => ({ id: 8, external_id: "J8", name: "Day", organization_id: 3, shoot_date: null, status: "draft", source_folder: null, notes: null, stamp_templates: null, aws_enabled: false }),
      organizations_get: () => ({ id: 3, name: "Club" }),
      organizations_list: () => [{ id: 3, name: "Club" }],
      subjects_list_by_org: () => [subject(1, "Ann"), subject(2, "Bo"), subject(3, "Cy")],
      assignments_list_for_job: () => [{ id: 1, job_id: 8, subject_id: 3, stamp_value: "X", secondary_code: null, subject_external_id: "S3", subject_display_name: "Cy" }],
      categories_list: () => [{ id: 5, organization_id: 3, name: "Team", description: null, sort_order: 0, subject_count: 3 }],
      subcategories_list: () => [],
      subjects_external_ids_with_prefix: () => ["GP260007", "gp260012", "GP26X"],
      subjects_list_by_category: () => [subject(1, "Ann"), subject(2, "Bo"), subject(3, "Cy")],
      templates_effective_for_job: () => ({ source: "app_default", set: { version: 1, joiner: ", ", fields: [] } }),
      templates_get_job: () => null,
      templates_token_catalog: () => [],
    });
    at("/jobs/8", "/jobs/:id", <JobPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Settings" }));
    expect(screen.getByTestId("assigned-line").textContent).toBe("1 of 3 subjects assigned.");
    fireEvent.click(screen.getByRole("button", { name: "+ Assign by category…" }));
    const category = await screen.findByLabelText("Category *");
    await screen.findByText("Team — 3 subjects");
    fireEvent.change(category, { target: { value: "5" } });
    fireEvent.click(screen.getByLabelText("Use each subject's Person ID as the Person-Event ID"));
    fireEvent.change(screen.getByLabelText("Base Person-Event ID"), { target: { value: "GP26" } });
    await waitFor(() => expect(screen.getByTestId("first-id").textContent).toBe("First ID will be GP260013 (12 existing IDs with this prefix)"));
    fireEvent.change(screen.getByLabelText("Padding"), { target: { value: "12" } });
    expect(screen.getByTestId("first-id").textContent).toContain("GP260013");
    fireEvent.click(screen.getByRole("button", { name: "Next: review subjects" }));

    const ann = (await screen.findByLabelText("Person-Event ID for Ann")) as HTMLInputElement;
    const bo = screen.getByLabelText("Person-Event ID for Bo") as HTMLInputElement;
    expect([ann.value, bo.value]).toEqual(["GP260013", "GP260014"]);
    fireEvent.change(ann, { target: { value: "ab1" } });
    fireEvent.change(bo, { target: { value: "AB1 " } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Assign 2" }));
    });
    // The later value, as typed (the log trims the trailing space).
    expect(toasts()).toEqual(["Duplicate Person-Event ID in batch: AB1"]);
    expect(sent.some((s) => s.cmd === "assignments_create_bulk")).toBe(false);
  });
});
