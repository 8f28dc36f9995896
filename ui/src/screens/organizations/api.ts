// Argument and result types of the organization commands.
import { callCommand } from "../../host/callCommand";

export type Organization = {
  id: number;
  name: string;
  org_type: string | null;
  notes: string | null;
  stamp_templates: string | null;
  created_at: string;
  updated_at: string;
  cloud_client_id: string | null;
};
export type NewOrganization = { name: string; org_type: string | null; notes: string | null };
export type UpdateOrganization = NewOrganization & { id: number; stamp_templates: string | null };

export const organizationsApi = {
  list: () => (callCommand("organizations_list") as Promise<Organization[]>),
  get: (id: number) => (callCommand("organizations_get", { id }) as Promise<Organization | null>),
  create: (payload: NewOrganization) => (callCommand("organizations_create", { payload }) as Promise<Organization>),
  update: (payload: UpdateOrganization) => (callCommand("organizations_update", { payload }) as Promise<Organization>),
  remove: (id: number) => (callCommand("organizations_delete", { id }) as Promise<null>),
};
