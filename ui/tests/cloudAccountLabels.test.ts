import { describe, expect, it } from "vitest";

import { cardRole, headerLine, needsAccountChoice } from "../src/screens/cloud/accountLabels";
import type { CloudIdentity, CloudMembership } from "../src/host/contract";

const me = (over: Partial<CloudIdentity>): CloudIdentity => ({
  user_id: "u",
  client_id: "c",
  email: "pat@example.org",
  display_name: null,
  role: "admin",
  client_name: null,
  can_upload: null,
  can_manage_galleries: null,
  can_download_originals: null,
  ...over,
});

const account = (over: Partial<CloudMembership>): CloudMembership => ({
  client_id: "c",
  client_name: null,
  client_slug: null,
  role: null,
  role_name: null,
  role_color: null,
  is_master_admin: null,
  last_login_at: null,
  ...over,
});

describe("cloud account texts", () => {
  it("names the account and the user in the header", () => {
    expect(headerLine(me({ client_name: "Harbor Photo" }))).toBe("Harbor Photo — pat@example.org");
    expect(headerLine(me({ client_name: "Harbor Photo", display_name: "Pat" }))).toBe("Harbor Photo — Pat");
    expect(headerLine(me({}))).toBe("pat@example.org");
    expect(headerLine(me({ client_name: "Harbor Photo", email: "" }))).toBe("Harbor Photo");
  });

  it("describes the role on an account card", () => {
    expect(cardRole(account({ role_name: "Editor", role: "editor" }))).toBe("Editor");
    expect(cardRole(account({ role: "editor", is_master_admin: true }))).toBe("editor · master admin");
    expect(cardRole(account({}))).toBe("member");
  });

  it("recognises the account-choice answer", () => {
    expect(needsAccountChoice("account_selection_required")).toBe(true);
    expect(needsAccountChoice(new Error("me: account_selection_required"))).toBe(true);
    expect(needsAccountChoice("Email or password is incorrect.")).toBe(false);
  });
});
