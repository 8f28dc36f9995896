// The cloud commands: sign-in and accounts, galleries and folders, photos
// and their face matches, share links, photo search, roster people and
// teams, headshot downloads, uploads and downloads.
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

// The payload of "cloud-upload-progress", "cloud-download-progress",
// "cloud-delete-progress" and "cloud-headshot-progress".
export type TransferProgress = {
  kind: string;
  done: number;
  total: number;
  failed: number;
  filename: string;
  run_id?: string;
  note?: string;
};

export type CloudGallery = {
  gallery_id: string;
  gallery_title: string | null;
  event_date: string | null;
  status: string | null;
  visibility: string | null;
  downloads_enabled: boolean | null;
  photo_count: number | null;
  athlete_count: number | null;
  cover_url: string | null;
  folder_id: string | null;
  created_at: string | null;
  photographer_id: string | null;
};

export type CloudFolder = {
  folder_id: string;
  folder_name: string | null;
  parent_folder_id: string | null;
  sort_order: number | null;
};

// Each id list: null lets every folder, a list only the folders in it.
export type CloudFolderAccess = {
  folders: CloudFolder[];
  manageable_folder_ids: string[] | null;
  folder_admin_folder_ids: string[] | null;
  uploadable_folder_ids: string[] | null;
  managed_folder_ids: string[] | null;
  downloadable_folder_ids: string[] | null;
};

export type CloudFaceBox = { left: number | null; top: number | null; width: number | null; height: number | null };
export type CloudFaceMatch = {
  match_id: string;
  photo_id: string;
  gallery_id: string | null;
  bounding_box: CloudFaceBox | null;
  person_id: string | null;
  similarity_score: number | null;
  face_index: number | null;
  auto_approved: boolean | null;
  match_method: string | null;
  status: string | null;
  face_crop_url: string | null;
  detected_jersey: string | null;
  jersey_number: string | null;
  created_at: string | null;
  person_name: string | null;
  person_jersey: string | null;
  person_position: string | null;
  person_headshot_url: string | null;
  variant_token: string | null;
};
export type CloudMatchesPage = { matches: CloudFaceMatch[]; total: number | null };

export type DeletePhotosResult = { deleted: number; failed: string[] };
export type DownloadResult = { downloaded: number; failed: string[]; dest_dir: string };

export type CreateGalleryInput = { title: string; event_date?: string | null; folder_id?: string | null };
export type UpdateGalleryInput = {
  title?: string | null;
  event_date?: string | null;
  visibility?: string | null;
  downloads_enabled?: boolean | null;
  folder_id?: string | null;
  set_folder?: boolean;
};

export const CLOUD_COMMANDS = {
  cloud_sign_in: command<{ input: { email: string; password: string } }, CloudIdentity>(),
  cloud_get_status: command<NoArgs, { signed_in: boolean; email: string | null }>(),
  cloud_hosts: command<NoArgs, { web_base: string; photo_base: string }>(),
  cloud_me: command<NoArgs, CloudIdentity>(),
  cloud_sign_out: command<NoArgs, null>(),
  cloud_list_accounts: command<NoArgs, CloudAccountsList>(),
  cloud_select_account: command<{ clientId: string }, CloudIdentity>(),
  cloud_create_share: command<
    { input: { gallery_id: string; password: string | null; allow_download: boolean; expires_at: string | null } },
    CloudShareLink
  >(),
  cloud_delete_share: command<{ shareId: string }, null>(),
  cloud_search_photos: command<{ person: string; galleryId?: string | null; limit: number; offset: number }, CloudPhotosPage>(),
  cloud_list_roster_teams: command<NoArgs, CloudRosterCategory[]>(),
  cloud_list_people: command<
    { subcategoryId: string | null; teamName: string | null; search: string | null; limit: number },
    CloudPerson[]
  >(),
  cloud_download_headshots: command<{ people: { person_id: string; headshot_url: string }[] }, HeadshotDownload[]>(),
  cloud_upload_files: command<
    { galleryId: string; paths: string[]; skipProcessing?: boolean; applyEdits?: boolean; runId?: string },
    UploadResult
  >(),
  cloud_upload_cancel: command<{ runId: string }, null>(),
  cloud_list_galleries: command<NoArgs, CloudGallery[]>(),
  cloud_create_gallery: command<{ input: CreateGalleryInput }, CloudGallery>(),
  cloud_update_gallery: command<{ galleryId: string; input: UpdateGalleryInput }, CloudGallery>(),
  cloud_delete_gallery: command<{ galleryId: string }, null>(),
  cloud_list_folders: command<NoArgs, CloudFolderAccess>(),
  cloud_create_folder: command<{ input: { name: string; parent_folder_id: string | null } }, CloudFolder>(),
  cloud_list_photos: command<{ galleryId: string; limit: number; offset: number; search?: string | null }, CloudPhotosPage>(),
  cloud_update_photo: command<{ photoId: string; fields: Record<string, string | null> }, CloudPhoto>(),
  cloud_delete_photos: command<{ galleryId: string; photoIds: string[] }, DeletePhotosResult>(),
  cloud_list_matches: command<{ galleryId: string; status: string | null; limit: number; offset: number }, CloudMatchesPage>(),
  cloud_update_match: command<{ matchId: string; status: "approved" | "rejected"; personId: string | null }, null>(),
  cloud_manual_tag: command<{ photoId: string; personId: string | null; manualName?: string | null }, null>(),
  cloud_remove_tag: command<{ photoId: string; personName: string; matchId: string | null }, null>(),
  cloud_gallery_roster: command<{ galleryId: string }, CloudPerson[]>(),
  cloud_list_shares: command<{ galleryId: string }, CloudShareLink[]>(),
  cloud_download_gallery: command<{ galleryId: string; destDir: string }, DownloadResult>(),
  cloud_download_photos: command<{ galleryId: string; photoIds: string[]; destDir: string }, DownloadResult>(),
};
