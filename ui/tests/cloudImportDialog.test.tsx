// The Cloud roster import dialog in jsdom against a scripted back end: the
// people are listed once, after the account is known, so the choices made
// in the list are not dropped when a slow account answer arrives.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ToastProvider } from "../src/frame/toast";
import { setBridgeForTests } from "../src/host/bridge";
import { CloudImportDialog } from "../src/screens/subjects/cloudTeams/CloudImportDialog";
import { backEnd, type Sent } from "./scriptedBackEnd";

const me = { user_id: "u-1", client_id: "c-1", email: "pat@example.org", display_name: null, role: "client_admin", client_name: "Harbor Photo", can_upload: true, can_manage_galleries: null, can_download_originals: null };
const person = (person_id: string, name: string, jersey_number: string) => ({ person_id, name, jersey_number, position: null, team_name: "U12", headshot_url: `people/${person_id}.jpg`, is_indexed: null });

let sent: Sent[];
afterEach(() => {
  cleanup();
  setBridgeForTests(null);
});

describe("Cloud roster import dialog", () => {
  it("keeps a deselection made in the list when the account answers late", async () => {
    sent = backEnd({
      cloud_get_status: () => ({ signed_in: true, email: "pat@example.org" }),
      cloud_list_accounts: () => ({ accounts: [{ client_id: "c-1", client_name: "Harbor Photo" }], active_client_id: "c-1" }),
      cloud_me: () => new Promise((resolve) => setTimeout(() => resolve(me), 60)),
      cloud_list_roster_teams: () => [],
      cloud_list_people: () => [person("p-1", "Ana Alder", "7"), person("p-2", "Bo Young", "9")],
    });
    render(
      <ToastProvider>
        <CloudImportDialog onClose={vi.fn()} onStaged={vi.fn()} />
      </ToastProvider>,
    );
    const dialog = await screen.findByRole("dialog", { name: "Import roster from Cloud" });
    fireEvent.click(await within(dialog).findByRole("checkbox", { name: "Bo Young" }));
    await within(dialog).findByRole("button", { name: "Import 1 →" });
    // Well past the account's answer: the choice stands, from the one listing.
    await new Promise((r) => setTimeout(r, 150));
    expect(within(dialog).getByRole("button", { name: "Import 1 →" })).toBeTruthy();
    await waitFor(() => expect(sent.filter((s) => s.cmd === "cloud_list_people")).toHaveLength(1));
  });
});
