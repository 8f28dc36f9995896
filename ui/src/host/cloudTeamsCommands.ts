// The cloud teams commands: links between local and online teams, the team
// check with its progress and summary, team library sharing and team assets.
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;

export type CloudOrgLink = {
  organization_id: number;
  name: string;
  cloud_client_id: string;
  off_team_count: number;
};

export type CloudTeamLink = {
  subcategory_id: number;
  organization_id: number;
  category_id: number;
  category_name: string;
  name: string;
  display_name: string | null;
  cloud_category_id: string;
  cloud_subcategory_id: string;
  sync_enabled: boolean;
  checked_at: string | null;
  changed_at: string | null;
  last_error: string | null;
  subject_count: number;
};

// The payload of "cloud-teams-progress" (null once a check ends).
export type TeamSyncProgress = {
  organization_id: number;
  subcategory_id: number;
  cloud_subcategory_id: string;
  team: string;
  index: number;
  total: number;
  stage: "checking" | "downloading" | "indexing";
  done: number;
  count: number;
};

export type TeamResult = {
  subcategory_id: number;
  team: string;
  added: number;
  updated: number;
  new_pictures: number;
  left: number;
  rejoined: number;
  no_face: number;
  no_picture: number;
  failed: number;
  leaves_held: boolean;
  error: string | null;
  notes: string[];
};

// The answer of a check and the payload of "cloud-teams-synced".
export type TeamSyncSummary = {
  account_name: string | null;
  organization_id: number | null;
  teams: TeamResult[];
  skipped: string | null;
};

export type CloudTeamsList = {
  orgs: CloudOrgLink[];
  teams: CloudTeamLink[];
  progress: TeamSyncProgress | null;
};

export type CloudTeamRef = {
  cloud_category_id: string;
  cloud_category_name: string | null;
  cloud_subcategory_id: string;
  cloud_name: string | null;
  cloud_display_name: string | null;
};

export const CLOUD_TEAMS_COMMANDS = {
  cloud_teams_list: command<NoArgs, CloudTeamsList>(),
  cloud_teams_set_sync: command<{ subcategoryId: number; enabled: boolean }, null>(),
  cloud_teams_sync: command<{ subcategoryIds?: number[] | null; maxAgeMinutes?: number | null }, TeamSyncSummary>(),
  cloud_teams_index: command<{ teams: CloudTeamRef[] }, TeamSyncSummary>(),
  // The hosted function's reply body, as text for the caller to parse.
  license_team_sync: command<
    {
      action: "publish" | "bundle";
      itemType?: string | null;
      itemKey?: string | null;
      name?: string | null;
      payload?: string | null;
      attachFtpPasswordFor?: number | null;
    },
    string
  >(),
  team_asset_read_b64: command<{ path: string }, string>(),
  team_asset_write: command<{ fileName: string; dataB64: string }, string>(),
};
