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
  list: () => callCommand<Organization[]>("organizations_list"),
  get: (id: number) => callCommand<Organization | null>("organizations_get", { id }),
  create: (payload: NewOrganization) => callCommand<Organization>("organizations_create", { payload }),
  update: (payload: UpdateOrganization) => callCommand<Organization>("organizations_update", { payload }),
  remove: (id: number) => callCommand<null>("organizations_delete", { id }),
};
