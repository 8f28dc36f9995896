// The dashboard's own reads.
import { callCommand } from "../../host/callCommand";

export const dashboardApi = {
  subjectsCount: () => callCommand("subjects_count"),
  setting: (key: string) => callCommand("settings_get", { key }),
};
