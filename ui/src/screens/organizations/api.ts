// Calls of the organization commands; their records stand in
// host/peopleTypes.ts with the command map.
import { callCommand } from "../../host/callCommand";
import type { NewOrganization, UpdateOrganization } from "../../host/contract";

export type { Organization, NewOrganization, UpdateOrganization } from "../../host/contract";

export const organizationsApi = {
  list: () => callCommand("organizations_list"),
  get: (id: number) => callCommand("organizations_get", { id }),
  create: (payload: NewOrganization) => callCommand("organizations_create", { payload }),
  update: (payload: UpdateOrganization) => callCommand("organizations_update", { payload }),
  remove: (id: number) => callCommand("organizations_delete", { id }),
};
