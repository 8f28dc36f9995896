// The cloud commands: sign-in and accounts, galleries and folders, photos
// and their face matches, share links, photo search, roster people and
// teams, headshot downloads, uploads and downloads.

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
