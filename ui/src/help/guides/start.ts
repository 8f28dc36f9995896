import type { GuidePage } from "./page";

export const START_PAGES: Record<string, GuidePage> = {
  overview: {
    intro:
      "Tarnsvale Veverur takes a game from the memory card to the client on this computer: ingest the card, cull the frames, put the players' names on the photos, caption them and send them. Each step has its own screen, and the menu bar reaches all of them.",
    steps: [
      "Start on the Dashboard: **View › Dashboard** (`Ctrl+Alt+1`). **Quick actions** holds **Open folder…**, **Ingest from card**, **Run Vorlink** and **New roster**; **Needs attention** counts what is waiting for you.",
      "Bring photos in with **File › Ingest from card…** (`Ctrl+G`), or open a folder that is already on disk with **File › Open Folder…** (`Ctrl+O`).",
      "Cull in **Browse** (**View › Browse**, `Ctrl+Alt+2`): colour labels with the keys `1`–`8`, ratings with `Ctrl+0`–`Ctrl+5`, and **Check focus** to find the soft frames.",
      "Name the players: set a roster on the folder (right-click it › **Set roster…**), then type numbers in the photo window's tag box (Quillet), or let Vorlink propose them with **Look now** under **Who is this?**.",
      "The one default template in **Settings › Vorlink Metadata** turns the names into IPTC and XMP fields wherever the photos are written: Save in the photo window, the workspace and a job's Embed.",
      "Deliver with **File › Send to FTP…** (`Ctrl+U`), **File › Export to ZIP…** (`Ctrl+Shift+U`) or **File › Send to Cloud…** (`Ctrl+Alt+U`).",
    ],
    notes: [
      "Everything runs on this computer. Face matching and voice memos use model files you put in the models folder; nothing is uploaded to identify anyone.",
      "Help is always under **Help › Tarnsvale Help** (`Ctrl+/`).",
    ],
    shot: "The Dashboard with its Quick actions and the At a glance counts.",
  },
  "first-game": {
    intro: "One game from card to client, on the real screens. Each step links to the guide that goes into detail; the numbers beside the guides in the list on the left are these steps.",
    steps: [
      "Insert the card and choose **File › Ingest from card…** (`Ctrl+G`). Pick the **Destination** with **Choose…**, tick **Rename files** if you want new names, and click **Ingest N photos** (guide: Ingest from a card).",
      "The destination folder opens in **Browse**. Press `Space` on a tile for the full-screen cull view, label keepers with `1`–`8`, and click **Check focus** to flag blurry frames (guides: Browse your photos, Cull out-of-focus photos).",
      "Right-click the folder in the left rail, choose **Set roster…**, pick or import the team's roster and click **Set roster** (guide: Set a roster on a folder).",
      "Press `Enter` on a photo to open the photo window and type the jersey numbers into the tag box, or click **Look now** under **Who is this?** for Vorlink's proposal if you indexed headshots (guides: Tag photos from the roster with Quillet, Tag photos with Vorlink).",
      "Check the fields in **Settings › Vorlink Metadata**; the **Preview** shows what each field becomes for real people (guide: Build an IPTC template with tokens).",
      "Select the finished photos and click **FTP** in the filter bar, pick the **Destination** and click **Send N files** (guide: Send named files over FTP).",
    ],
    shot: "A game folder open in Browse, ready to cull.",
  },
  shortcuts: {
    intro: "Every menu command has its shortcut beside it in the menu. The list below holds them all; type in the filter to find one.",
    steps: [
      "Open this list with **Help › Keyboard Shortcuts**, or press `Ctrl+F` while Help is open: the cursor goes to **Filter shortcuts**.",
      "Type a word (“rating”, “tab”) or a key (“Ctrl+U”) to narrow the list.",
      "In Browse and the photo window, single keys work too: `1`–`8` colour labels (`0` clears), `[` and `]` rotate, `T` protects, `I`, `C` and `E` open the Tag, Crop and Edit views, `Esc` closes. The line at the foot of each viewer repeats them.",
    ],
    notes: ["Shortcuts with `Ctrl` are the same in the desktop window and in a browser; a shortcut is ignored while you type in a text field."],
    shot: "The Help menu with Tarnsvale Help and Keyboard Shortcuts.",
  },
};
