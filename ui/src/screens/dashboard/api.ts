// The dashboard's own reads.
import { callCommand } from "../../host/callCommand";
import type { SettingKey } from "../../host/contract";

export const dashboardApi = {
  subjectsCount: () => callCommand("subjects_count"),
  setting: (key: SettingKey) => callCommand("settings_get", { key }),
};
