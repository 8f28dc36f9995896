// Argument and result types of the dashboard's own reads.
import { callCommand } from "../../host/callCommand";

export const dashboardApi = {
  subjectsCount: () => (callCommand("subjects_count") as Promise<number>),
  setting: (key: string) => (callCommand("settings_get", { key }) as Promise<string | null>),
};
