import type { GuidePage } from "./page";

export const CULL_PAGES: Record<string, GuidePage> = {
  ingest: {
    intro: "Ingest copies (or moves) the photos from a memory card into a folder of your choice, renames them on the way if you like, and remembers what it copied so the next ingest of the same card skips it.",
    steps: [
      "Insert the card. Once the desktop has mounted it (it shows in the file manager), the dialog lists it under **Cards and folders**. A card reader that does not mount, or a folder on disk: click **Add folder…** and pick the card's `DCIM` folder.",
      "Choose **File › Ingest from card…** (`Ctrl+G`). The **Ingest from card** dialog opens.",
      "Under **File kinds** pick **RAW and JPEG**, **RAW only** or **JPEG only**; the count below says how many photos will come in. Tick **Include subfolders** for cards that split folders.",
      "Under **Destination** click **Choose…** and pick the folder, then **Into folder above** or **Into a new sub-folder**. **Mode**: **Copy** leaves the card as it was; **Move** takes the photos off the card once they are copied.",
      "To rename, tick **Rename files** and set the **Pattern**, **Digits** and **Start at**. **Numbering** says where the count starts: **Start where I say**, **Continue across ingests** or **Continue per destination folder**.",
      "Under **Bind to the photos** you can give the folder a **Metadata template**, a **Roster**, a **Vorlink scope** and a **Camera set** in the same pass.",
      "Under **Options**, keep **Skip photos already ingested** on. **Protected photos first** copies the frames you locked in the camera first; **Open the destination** shows the folder in Browse; **Focus check after ingest** scores the photos for blur once the copy is done.",
      "Click **Ingest N photos**. The copy runs in the background: **Background tasks** at the bottom right shows its progress, and you can keep working.",
    ],
    notes: [
      "**Profile** › **Save As…** keeps all of these choices under a name, so the next card is one click; **Manage…** renames or deletes profiles.",
      "Eject the card from the file manager when the task says it is done.",
    ],
    shot: "The Ingest from card dialog with its destination, naming and options.",
  },
  browse: {
    intro: "Browse shows a folder as a grid of thumbnails. Every folder opens in a tab of its own, and the left rail reaches your favourite, recent and local folders.",
    steps: [
      "Open a folder with **File › Open Folder…** (`Ctrl+O`), or click it in the left rail under **FAVORITES**, **RECENT** or **LOCAL STORAGE**. Right-click a folder › **Add to favorites** to pin it.",
      "Each folder is a tab above the grid; **+** opens another, `Ctrl+[` and `Ctrl+]` switch, `Ctrl+W` closes.",
      "Use the filter bar: **Sort** (**Capture Time**, **Filename**, **Rating**, **Color Class**…) with **↑** for the order, **Subfolders** to include them, **Separate RAW+JPG** (`Ctrl+J`), **Kind** (**All**, **JPEG**, **RAW**) and the **Columns** slider for the tile size.",
      "Click a tile to select it; `Shift` and the arrow keys extend the selection; **Select all visible** and **Clear** are at the foot of the grid, with the count and size selected.",
      "Press `Space` for the full-screen cull view, `Enter` for the photo window with the caption panel, `C` to crop, `E` to edit.",
      "Mark photos with the keys `1`–`8` (colour labels; `0` clears) and **Image › Set Rating** (`Ctrl+0`–`Ctrl+5`). Filter by them under **View › Ratings** and **View › Color Classes**; **View › View All** (`F1`) shows everything again.",
    ],
    notes: ["**Image › Reveal in File Manager** (`Ctrl+R`) shows the selected file in your file manager."],
    shot: "Browse with a folder tab, the left rail, the filter bar and the grid.",
  },
  "blur-cull": {
    intro: "Check focus scores every photo for blur so you can review the soft frames together and drop them. It only looks at focus, never at who is in the photo, and it deletes nothing.",
    steps: [
      "Open the folder in Browse and click **Check focus · N left** in the filter bar. Step 1, frame focus, scores each whole photo; step 2, face focus, checks that the faces are sharp, so a sharp background cannot hide a soft subject.",
      "Photos with no sharp region get an amber **BLUR** badge, photos whose faces are soft a **SOFT** badge. Click the **Soft** chip to show just those, both kinds together, for one review pass.",
      "Press `Space` for the cull view and go through them with `←` and `→`: `K` keeps a photo (it is never flagged again), `H` hides it from the cull view without deleting it.",
      "To delete a frame for good, press `Delete`: it goes to the desktop's Trash, where you can still restore it from the file manager.",
      "The **▾** menu beside **Check focus** holds **Run after each ingest** (the same switch as **Focus check after ingest** in the Ingest window) and **How focus check works**.",
    ],
    notes: [
      "How strict the flags are is set in **Settings › Browse & Preview › Blur flagging**: **Off**, **Lenient**, **Moderate** or **Strict**. Changing it re-checks the scores at once and keeps your Keep and Hide choices.",
      "Face focus finds the faces with the face detector, so it needs the face detector model in the models folder (see Index reference headshots); frame focus works without it.",
    ],
    shot: "The Check focus options menu open above the grid.",
  },
  files: {
    intro: "Rename a selection with a pattern you see before it runs, copy photos to another folder, or save a copy under a new name.",
    steps: [
      "Select the photos in Browse and choose **File › Rename Files…** (`Ctrl+Shift+R`, or `F2`). The **Rename N photos** dialog opens.",
      "Type the **Rename pattern**, or click a token under **Tokens · click to insert**. **Seq digits** and **Start at** set the number; **Continue across renames** carries the count on from your last rename.",
      "Check the **Preview**: every line shows the old name → the new name. Click **Rename N**. Files are renamed in place, in the same folder.",
      "To copy, choose **Image › Copy to Folder…**, pick the folder in the dialog (or **Choose…**), optionally a **Sub-folder** and **New names**, and click **Copy N photos**.",
      "**Image › Save As…** (`Ctrl+Shift+S`) saves one photo under another name or format.",
    ],
    notes: ["**Profile** › **Save As…** in the rename dialog keeps a pattern you use for every game."],
    shot: "The Rename dialog with its pattern, tokens and preview.",
  },
};
