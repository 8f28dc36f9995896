// Mounts the people, jobs and reports screens at their routes.
import { frameSlots } from "../frame/slots";
import Dashboard from "./dashboard/Dashboard";
import JobPage from "./jobs/JobPage";
import OrganizationPage from "./organizations/OrganizationPage";
import ReportsScreen from "./reports/ReportsScreen";
import SubjectsCsvScreen from "./subjectsCsv/SubjectsCsvScreen";
import SubjectsScreen from "./subjects/SubjectsScreen";
import { SendToHeadshots } from "./subjects/sendToHeadshots";
import "./subjects/cloudTeams";

frameSlots.listeners.push(SendToHeadshots);

Object.assign(frameSlots.screens, {
  dashboard: Dashboard,
  organization: OrganizationPage,
  subjects: SubjectsScreen,
  "subjects-csv": SubjectsCsvScreen,
  job: JobPage,
  reports: ReportsScreen,
});
