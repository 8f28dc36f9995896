// Argument and result types of the dashboard's own reads.
import { callCommand } from "../../host/callCommand";

export const dashboardApi = {
  subjectsCount: () => callCommand<number>("subjects_count"),
  setting: (key: string) => callCommand<string | null>("settings_get", { key }),
};
