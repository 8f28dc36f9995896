// The texts the Cloud screen shows for an account and a signed-in user.
import type { CloudIdentity, CloudMembership } from "../../host/contract";

export const ACCOUNT_SELECTION = "account_selection_required";

export function headerLine(me: CloudIdentity): string {
  const who = me.display_name || me.email;
  if (!me.client_name) return who;
  return who ? `${me.client_name} — ${who}` : me.client_name;
}

export function cardRole(a: CloudMembership): string {
  const role = a.role_name || a.role || "member";
  return a.is_master_admin ? `${role} · master admin` : role;
}

export function needsAccountChoice(error: unknown): boolean {
  return String(error).includes(ACCOUNT_SELECTION);
}
