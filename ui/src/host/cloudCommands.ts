// What the cloud screens read beyond the cloud commands' records (contract.ts):
// the progress of uploads, downloads, deletions and headshot downloads.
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
