// The token lists of the template editor and the metadata side panel in jsdom
// against a scripted back end: the interface's own catalog, the camera-serial
// set's column labels on the {brantle_*} buttons, and the hosting page's
// callback after a save or reset.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridgeForTests } from "../src/host/bridge";
import { ToastProvider } from "../src/frame/toast";
import { TemplateEditor } from "../src/screens/metadata/TemplateEditor";
import { TokenPanel, type ShortcodeRoster } from "../src/screens/metadata/TokenPanel";
import { TOKEN_CATALOG } from "../src/screens/metadata/tokenCatalog";
import { backEnd, type Handler } from "./scriptedBackEnd";

const brantleSet = (id: number, labels: Record<string, string>) => ({
  id, name: `Set ${id}`, column_count: 3, column_labels_json: JSON.stringify(labels), match_keys_json: "[]", description: null, sort_index: 0, created_at: "", updated_at: "", row_count: 0,
});
const SETS = [brantleSet(2, { col_b: "Photographer", col_c: "Credit" }), brantleSet(3, { col_b: "Half" })];
const settings = (values: Record<string, string>): Handler => ({ key }) => values[key as string] ?? null;

const SET = { version: 1, joiner: ", ", fields: [{ target: "UserComment", template: "{person_name}", enabled: true }] };

function editor(handlers: Record<string, Handler>, onSaved?: () => void) {
  const sent = backEnd({ brantle_sets_list: () => SETS, settings_get: settings({ iptc_default_brantle: "2" }), ...handlers });
  render(
    <ToastProvider>
      <TemplateEditor kind="organization" id={7} onSaved={onSaved} />
    </ToastProvider>,
  );
  return sent;
}

afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("template editor token list", () => {
  it("lists all 81 tokens without asking the back end, with the default set's labels on its column buttons", async () => {
    const sent = editor({ templates_effective_for_org: () => ({ set: SET, source: "app_default" }), templates_get_org: () => null });
    const list = await screen.findByRole("complementary", { name: "Template tokens" });
    expect(within(list).getByRole("heading", { name: "Tokens (81)" })).toBeTruthy();
    await within(list).findByText(/Photographer \(column B\)/);
    expect(within(list).getByText(/Credit \(column C\)/)).toBeTruthy();
    expect(within(list).getByText(/Brantle — Column D/)).toBeTruthy();
    expect(within(list).queryByText("{fullname}")).toBeNull();
    expect(sent.some((s) => s.cmd === "templates_token_catalog")).toBe(false);
  });

  it("calls the page back after a save and after a reset, not after a refused save", async () => {
    let saved = 0;
    let valid = false;
    editor(
      {
        templates_effective_for_org: () => ({ set: SET, source: "organization" }),
        templates_get_org: () => SET,
        templates_validate: () => (valid ? { ok: true, issues: [] } : { ok: false, issues: [{ field_target: "UserComment", detail: "Unknown token {nosuch}." }] }),
        templates_set_org: ({ payload }) => payload,
      },
      () => saved++,
    );
    const save = await screen.findByRole("button", { name: "Save templates" });
    fireEvent.click(save);
    await screen.findByText("Unknown token {nosuch}.");
    expect(saved).toBe(0);
    valid = true;
    fireEvent.click(save);
    await waitFor(() => expect(saved).toBe(1));
    fireEvent.click(await screen.findByRole("button", { name: "Reset to default" }));
    await waitFor(() => expect(saved).toBe(2));
  });
});

describe("metadata side panel token list", () => {
  const roster: ShortcodeRoster = { rosters: [], choice: "auto", setChoice: () => {}, rows: [], column: 0, setColumn: () => {}, delimiter: "\\", lookup: () => null };
  const bindings = { iptc_default_brantle: "2", iptc_folder_brantle: JSON.stringify({ "/s/half": 3 }) };

  it.each([
    { label: "the chosen set", scope: { chosen: 3, folders: ["/s/other"] }, want: "Half (column B)" },
    { label: "the folder's set", scope: { chosen: null, folders: ["/s/half"] }, want: "Half (column B)" },
    { label: "the default set for an unbound folder", scope: { chosen: null, folders: ["/s/other"] }, want: "Photographer (column B)" },
    { label: "none when the folders' sets differ", scope: { chosen: null, folders: ["/s/half", "/s/other"] }, want: "Brantle — Column B" },
  ])("labels {brantle_b} after $label", async ({ scope, want }) => {
    const sent = backEnd({ brantle_sets_list: () => SETS, settings_get: settings(bindings), templates_token_catalog: () => TOKEN_CATALOG });
    render(
      <ToastProvider>
        <TokenPanel roster={roster} insert={() => true} onToken={() => {}} brantle={scope} />
      </ToastProvider>,
    );
    // Every read answered, so the label shown is the settled one.
    await waitFor(() => expect(sent.filter((s) => s.cmd === "settings_get" || s.cmd === "brantle_sets_list")).toHaveLength(6));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByRole("button", { name: new RegExp(`^\\{brantle_b\\} ${want.replace(/[()]/g, "\\$&")}`) })).toBeTruthy();
  });

  it("lists the interface's catalog when the served one cannot be read", async () => {
    backEnd({ brantle_sets_list: () => [], settings_get: () => null });
    render(
      <ToastProvider>
        <TokenPanel roster={roster} insert={() => true} onToken={() => {}} />
      </ToastProvider>,
    );
    expect(await screen.findByRole("button", { name: /^\{person_id\} Person ID/ })).toBeTruthy();
  });
});
