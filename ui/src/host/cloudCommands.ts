// The cloud commands: sign-in and accounts, share links, photo search,
// roster people and teams, headshot downloads and uploads.
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;

export type CloudIdentity = {
  user_id: string;
  client_id: string;
  email: string;
  display_name: string | null;
  role: string;
  client_name: string | null;
  can_upload: boolean | null;
  can_manage_galleries: boolean | null;
  can_download_originals: boolean | null;
};

export type CloudMembership = {
  client_id: string;
  client_name: string | null;
  client_slug: string | null;
  role: string | null;
  role_name: string | null;
  role_color: string | null;
  is_master_admin: boolean | null;
  last_login_at: string | null;
};

export type CloudAccountsList = { accounts: CloudMembership[]; active_client_id: string | null };

export type CloudShareLink = {
  share_id: string;
  gallery_id: string | null;
  share_token: string | null;
  visibility: string | null;
  allow_download: boolean | null;
  allowed_resolutions: string[] | null;
  expires_at: string | null;
  view_count: number | null;
  download_count: number | null;
  last_viewed_at: string | null;
  has_password: boolean | null;
  password_plain: string | null;
  created_by_email: string | null;
  created_at: string | null;
};

// The service's photo record: every one of its 47 keys is present.
export type CloudPhoto = { photo_id: string } & Record<string, string | number | null>;
export type CloudPhotosPage = {
  photos: CloudPhoto[];
  total: number | null;
  named_count: number | null;
  limit: number | null;
  offset: number | null;
};

export type CloudPerson = {
  person_id: string;
  name: string | null;
  jersey_number: string | null;
  position: string | null;
  team_name: string | null;
  headshot_url: string | null;
  is_indexed: boolean | null;
};
export type CloudRosterCategory = {
  category_id: string;
  name: string | null;
  subcategories: { subcategory_id: string; name: string | null; display_name: string | null }[];
};
export type HeadshotDownload = { person_id: string; file_path: string | null; error: string | null };

export type UploadResult = {
  uploaded: number;
  photos_added: number;
  failed: string[];
  already_there: number;
  unsaved: number;
  unsaved_error: string | null;
  stopped: boolean;
};

// The payload of "cloud-upload-progress", "cloud-download-progress" and
// "cloud-headshot-progress".
export type TransferProgress = {
  kind: string;
  done: number;
  total: number;
  failed: number;
  filename: string;
  run_id?: string;
  note?: string;
};

export const CLOUD_COMMANDS = {
  cloud_sign_in: command<{ input: { email: string; password: string } }, CloudIdentity>(),
  cloud_get_status: command<NoArgs, { signed_in: boolean; email: string | null }>(),
  cloud_me: command<NoArgs, CloudIdentity>(),
  cloud_sign_out: command<NoArgs, null>(),
  cloud_list_accounts: command<NoArgs, CloudAccountsList>(),
  cloud_select_account: command<{ clientId: string }, CloudIdentity>(),
  cloud_create_share: command<
    { input: { gallery_id: string; password: string | null; allow_download: boolean; expires_at: string | null } },
    CloudShareLink
  >(),
  cloud_delete_share: command<{ shareId: string }, null>(),
  cloud_search_photos: command<{ person: string; gallery_id?: string | null; limit: number; offset: number }, CloudPhotosPage>(),
  cloud_list_roster_teams: command<NoArgs, CloudRosterCategory[]>(),
  cloud_list_people: command<
    { subcategoryId: string | null; teamName: string | null; search: string | null; limit: number },
    CloudPerson[]
  >(),
  cloud_download_headshots: command<{ people: { person_id: string; headshot_url: string }[] }, HeadshotDownload[]>(),
  cloud_upload_files: command<
    { gallery_id: string; paths: string[]; skipProcessing?: boolean; applyEdits?: boolean; runId?: string },
    UploadResult
  >(),
  cloud_upload_cancel: command<{ runId: string }, null>(),
};
