import type { GuidePage } from "./page";

export const KEEP_PAGES: Record<string, GuidePage> = {
  catalog: {
    intro: "The catalog keeps an index and previews of every folder you add to it, so you can browse and search a drive that is not plugged in. Originals are never modified, moved or deleted.",
    steps: [
      "Open **View › Catalog** (`Ctrl+Alt+6`).",
      "Click **Catalog a Folder…** and pick a drive or folder. **Cataloging…** shows while it reads; the header counts photos, volumes and the size of the previews.",
      "Unplug the drive when it is done. Its photos stay in the catalog, shown as offline.",
      "Click **Browse Photos** (or the Catalog tab in Browse) to look through the catalog, search it and open the previews.",
      "Metadata edits on an offline photo wait under **Pending Edits (N)** and are written to the original when its drive is back.",
    ],
    notes: ["**Preview Quality…** sets the size and quality of the HD previews; **How it works** opens this guide."],
    shot: "The Catalog screen with its header buttons.",
  },
  backup: {
    intro: "A backup holds the database (rosters, jobs, Vorlink results, catalog index, settings) and the headshots. It does not hold your photos: the originals stay on their drives.",
    steps: [
      "Open **Settings** (`Ctrl+,`) › **Backup & Restore**.",
      "Under **Back up**, click **Back Up…** and pick a folder on another drive. A dated `Tarnsvale-Backup-…` folder is written there.",
      "Tick **Also keep a copy of the catalog previews** if the previews should come back without their drives.",
      "For automatic backups, click **Choose drive folder…** under **Automatic backup** and bind one external drive: whenever it is connected, Tarnsvale backs up to it. **Back up now** runs one at once.",
      "To restore, click **Restore from Backup…** and pick a `Tarnsvale-Backup-…` folder. It replaces the database and headshots at the next start; the current copies are kept as `.pre-restore` files.",
    ],
    notes: ["FTP passwords and the Cloud sign-in are not carried to another computer: enter them again there."],
    shot: "Settings › Backup & Restore with Back up, Restore and Automatic backup.",
  },
  "disk-space": {
    intro: "Previews and thumbnails take disk space. None of them are your originals, so moving or clearing them is safe.",
    steps: [
      "Open **View › Catalog** (`Ctrl+Alt+6`): the header says how much the catalog's previews take.",
      "Click **Storage & Backup…**. **Preview store** shows where the previews are and how many files they hold.",
      "Click **Move Store** to move them to a bigger drive. Everything is copied and checked before the catalog switches over; then the old copy is removed.",
      "For Browse's thumbnail cache, open **Settings › Browse & Preview › Thumbnail cache** and click **Reclaim now**: it removes the thumbnails of photos you have since edited or deleted.",
    ],
    notes: ["The thumbnail cache has no size limit on purpose: a folder you indexed should open instantly. Thumbnails from a drive that isn't connected stay put."],
    shot: "The catalog's Storage & Backup panel with the preview store.",
  },
};
