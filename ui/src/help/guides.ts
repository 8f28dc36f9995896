// The help screen's guides: what each is for, then the steps a user follows
// on this build, with the labels the screens show.
export type GuidePage = { lead: string; steps: string[]; after?: string };

export const GUIDE_PAGES: Record<string, GuidePage> = {
  overview: {
    lead: "Tarnsvale Veverur takes a game from the memory card to the client on this computer: ingest, cull, name the people in the photos, caption and send. Each step has its own screen, and the menus and shortcuts reach all of them.",
    steps: [
      "Dashboard (View → Dashboard, Ctrl+Alt+1): recent folders under “Jump back in”, jobs that need you under “Needs attention”, and “Quick actions”.",
      "Browse (Ctrl+Alt+2): folders in tabs, the folder navigator on the left, the grid of photos, the cull view (Space) and the photo window (Enter).",
      "Vorlink People (Ctrl+Alt+3): organizations, teams and the headshots Vorlink recognises people by.",
      "Rosters (Ctrl+Alt+4): the players of each team with their numbers; set one on a folder with right-click → “Set roster…”.",
      "Face review (Dashboard → “Matches pending review”): every job with the faces still waiting for your decision.",
      "Catalog (Ctrl+Alt+6) keeps previews of folders on drives that are not plugged in; Cloud (Ctrl+Alt+7) sends galleries online.",
    ],
  },
  "first-game": {
    lead: "One game from card to client, on the real screens. Each step links to its own guide.",
    steps: [
      "Put the card in and choose File → Ingest from card… (Ctrl+G). Choose… the destination, then “Ingest N photos”.",
      "In Browse, press Space for the cull view; rate with Ctrl+1 … Ctrl+5 and label with 1 … 8. “Check focus” in the toolbar flags the soft frames.",
      "Right-click the folder in the navigator → “Set roster…”, pick or import the team’s roster and press “Set roster”.",
      "Open a photo (Enter) and tag people from the roster cards of the Tag panel, or run Find faces on the processing screen and review the matches.",
      "Check the caption with Image → Edit Metadata… (Ctrl+I), then Image → Apply Metadata (Ctrl+Shift+I).",
      "Select the keepers and send them: File → Send to FTP… (Ctrl+U), Export to ZIP… (Ctrl+Shift+U) or Send to Cloud… (Ctrl+Alt+U).",
    ],
  },
  ingest: {
    lead: "Copy a card into a folder of your own, renamed, with the frames already ingested skipped.",
    steps: [
      "Put the card in: the “Ingest from card” dialog opens by itself, or choose File → Ingest from card… (Ctrl+G) or Dashboard → “Ingest from card”.",
      "The card shows among the sources with the badge “card”; “Add folder…” adds a folder of photos instead.",
      "Press “Choose…” for the destination and set the “Ingest pattern” (for example {name}_{seq:3}); the preview shows the first new names.",
      "Keep “Skip photos already ingested” ticked: the button then counts only what is new, and reads “Nothing new to copy” when the card has nothing new.",
      "Tick “Open the destination” to see the copy in Browse as it lands, and “Focus check after ingest” to flag soft frames afterwards.",
      "Press “Ingest N photos”. “Save As…” keeps the settings as a profile for the next game.",
    ],
  },
  browse: {
    lead: "Look through a folder, pick the keepers and act on them.",
    steps: [
      "File → Open Folder… (Ctrl+O), the “+” beside the tabs, or a folder of the navigator opens a folder in a tab.",
      "“Sort”, “Kind” and “Columns” in the toolbar arrange the grid; “Subfolders” shows the photos of the folders inside too.",
      "Click a photo to select it, Ctrl+click to add one, Shift+click for a range, Ctrl+A for all; the footer says how many are selected.",
      "Space opens the cull view, Enter the photo window; 1 … 8 set a colour label, Ctrl+0 … Ctrl+5 a rating, T protects.",
      "Edit → Find in This Folder… (Ctrl+Alt+F) narrows the grid to the file names you type; Esc closes the find bar.",
      "The View menu filters by rating, colour and protection; F1 shows all photos again.",
    ],
  },
  "blur-cull": {
    lead: "Flag the out-of-focus frames of a folder and hide them from the grid.",
    steps: [
      "Open the folder in Browse and press “Check focus” in the toolbar; frame focus runs first, then face focus.",
      "Flagged photos carry a BLUR or SOFT badge; the ▾ beside “Check focus” filters the grid to “Soft” or “Sharp”.",
      "Open a flagged photo with Space to check it; keep it or hide it from the cull view.",
      "Nothing is deleted: hidden photos stay in the folder until you move them to the Trash yourself.",
    ],
  },
  files: {
    lead: "Copy, move and rename photos together with their RAW partners and sidecars.",
    steps: [
      "Select photos in Browse.",
      "Image → Copy to Folder…, Move to Folder… or Save As… (Ctrl+Shift+S), or right-click a photo for “Copy to…”, “Move to…” and “Save As…”.",
      "File → Rename Files… (Ctrl+Shift+R or F2) renames by a pattern; the dialog previews every new name first.",
      "Image → Adjust Capture Time… shifts or sets the capture time when the camera clock was wrong, and restores the camera’s own time.",
      "Image → Reveal in File Manager (Ctrl+R) shows the photo in your file manager; right-click → “Move to Trash” sends it to the Trash.",
    ],
  },
  rosters: {
    lead: "A roster lists the players of a team with their numbers; set on a folder, it names every photo in it.",
    steps: [
      "In Browse, right-click the folder in the navigator and choose “Set roster…” (View → Toggle Vorlink Panel, Ctrl+Shift+M, opens the same for the current folder).",
      "Choose “Existing roster”, “Build new”, “From template” or “Import a file” (a spreadsheet or a CSV file).",
      "Press “Set roster”: the folder and the folders inside it use it.",
      "The photo window’s Tag panel now shows the roster’s cards; where no roster is set it says so and offers “Set roster…”.",
      "The Rosters screen (Ctrl+Alt+4) edits the rosters and lists the folders they are set on.",
    ],
  },
  people: {
    lead: "Vorlink recognises people from headshots you index once per person.",
    steps: [
      "Open Vorlink People (Ctrl+Alt+3) and pick the team (a group of an organization) on the left.",
      "Press “Add headshots” and pick the files, or drop them on the window; or in Browse select photos and choose Image → Send to Headshots….",
      "Check each card’s name and Person ID, then index the cards.",
      "Re-run Find faces on your jobs: the new references take part in the matching.",
    ],
  },
  shortcodes: {
    lead: "A shortcode is a short text that expands to a roster line while you type.",
    steps: [
      "Set a roster on the folder (right-click → “Set roster…”).",
      "In a caption field, type the code of a player (for example the jersey number with the team’s letter).",
      "The code expands to the name the roster gives; common codes expand to their phrase.",
      "Settings → Browse & Preview sets how shortcodes are written.",
    ],
  },
  "photo-window": {
    lead: "Quillet names the people of each photo from the roster as you step through the folder.",
    steps: [
      "Open a photo with Enter (or double-click it).",
      "The “Tag” view shows the roster’s cards; click a card to tag the player, click again to take the tag off.",
      "The position button beside a tag sets left, centre or right; the arrows order the names of the caption.",
      "Press Save, or step to the next photo: edits are written before it changes.",
    ],
  },
  "voice-memos": {
    lead: "Voice memos your camera recorded beside a photo become names on it.",
    steps: [
      "Put the speech model files in the face engine’s models folder (Settings → Vorlink Settings names it).",
      "Ingest with Settings → Voice memos on: memos are transcribed after the copy.",
      "Open a photo with a memo badge: the memo panel lists the players heard; accept them to tag the photo.",
    ],
  },
  tagging: {
    lead: "Vorlink proposes names for the faces it recognises; you confirm them.",
    steps: [
      "Open the processing screen from Dashboard → “Recent folders without a job” → Process, pick or create the job with “Job”, then “Pick folder…” to scan its photos.",
      "Press “Find faces (N)”. When nobody is assigned to the job the screen says so and offers “Assign people…” or to match against all people.",
      "Dashboard → “Matches pending review” opens Face review: every job with its faces to review; “Review →” opens the job’s workspace.",
      "In the workspace, confirm, reject or reassign each face; confirmed names go into the caption.",
    ],
  },
  "getting-started": {
    lead: "Two settings come first: how sure Vorlink must be, and what your captions say.",
    steps: [
      "Open Settings (Ctrl+,) → Vorlink Settings: the face engine, the matching scope and the thresholds.",
      "Settings → Vorlink Metadata: the default XMP template the tags and matches are written with.",
      "Settings → About: “Check for updates” is off; Linux updates come from the package manager.",
    ],
  },
  templates: {
    lead: "A template fills IPTC and XMP fields from tokens such as {person_name} and {team}.",
    steps: [
      "Open Image → Edit Metadata… (Ctrl+I) with photos selected in Browse.",
      "Type the fields; the token panel lists every token with what it gives for the first photo.",
      "Save the fields as a template, as the default or for this folder.",
      "Image → Apply Metadata (Ctrl+Shift+I) writes the template into the selected photos.",
    ],
  },
  brantle: {
    lead: "Brantle fills fields from the camera body, the model or the folder a photo comes from.",
    steps: [
      "Settings → Brantle, or the Brantle screen, lists the sets; “New set…” starts one.",
      "Add a row per camera serial or model with the fields it fills.",
      "Choose the set for a folder in the ingest dialog or the metadata screen; ingest and apply fill the fields.",
    ],
  },
  "find-replace": {
    lead: "Fix a wrong value across a folder at once.",
    steps: [
      "Open the folder in Browse; select photos to work on only those, or none for every photo shown.",
      "Choose Edit → Find & Replace in Metadata… (Ctrl+Alt+R).",
      "Pick the “Field”, type what to “Find” and what to “Replace with”; tick “Match case” if it matters.",
      "The dialog counts the photos that contain the text; press “Replace in N photos”.",
    ],
  },
  cropping: {
    lead: "Crop and straighten a photo without touching the original; the crop is applied when it is sent or exported.",
    steps: [
      "Select a photo in Browse and press C (or open it and choose the “Crop” tab).",
      "Drag the frame or its corners; pick an aspect ratio or type one.",
      "Drag the angle to straighten the horizon.",
      "Press Enter to keep the crop; a photo with a crop or adjustments shows an edit badge on its tile.",
    ],
  },
  editing: {
    lead: "Adjust exposure, white balance and tone; the original stays untouched.",
    steps: [
      "Select a photo and press E (or open it and choose the “Edit” tab); on a RAW file E opens it in your external editor.",
      "Move the sliders; Ctrl+Z undoes the last change.",
      "Press Enter to keep the edit; it is applied when the photo is sent or exported.",
    ],
  },
  ftp: {
    lead: "Send named photos to an agency or a client over FTP, FTPS or SFTP.",
    steps: [
      "Settings → Delivery → “New destination…”: the server, the folder and the password; test the connection.",
      "Select the photos in Browse and choose File → Send to FTP… (Ctrl+U) or the “FTP” button of the toolbar.",
      "Pick the destination and the size, then send; the tray shows the progress.",
      "Sent photos carry a delivered badge; the FTP menu of the toolbar shows only unsent or failed ones.",
    ],
  },
  export: {
    lead: "Export resized JPEGs with a watermark and sharpening, or a ZIP of the originals.",
    steps: [
      "Select the photos in Browse.",
      "Choose File → Export to ZIP… (Ctrl+Shift+U) or the “ZIP” button of the toolbar.",
      "Pick the “Long edge” and the watermark preset (Settings → Delivery keeps the presets).",
      "Choose where the ZIP goes; crops and adjustments are applied as it is written.",
    ],
  },
  cloud: {
    lead: "Send photos to a Tarnsvale Cloud gallery and share its link.",
    steps: [
      "Open View → Cloud (Ctrl+Alt+7) and sign in with your email and password.",
      "“+ New gallery…” creates a gallery in a folder you may create in.",
      "In Browse, select the photos and choose File → Send to Cloud… (Ctrl+Alt+U).",
      "Back in Cloud, open the gallery and press “Share”, then “Create link”: the address is copied for you.",
    ],
  },
  catalog: {
    lead: "The catalog keeps previews of every folder you cataloged, so you can browse a drive that is not plugged in.",
    steps: [
      "Open View → Catalog (Ctrl+Alt+6) and press “Catalog a Folder…”; pick a folder or a whole drive.",
      "Unplug the drive: its photos stay browsable, marked “Drive offline”.",
      "Edit metadata of offline photos; the edits wait and are written when the drive comes back.",
    ],
  },
  backup: {
    lead: "Back up the database and the headshots to a drive, and restore them from there.",
    steps: [
      "Settings → Backup & Restore → “Back up” writes a Tarnsvale-Backup-… folder to the drive you choose.",
      "“Automatic backup” backs up to a bound drive when it is plugged in.",
      "“Restore from backup” picks a backup; the program checks it and restores it at the next start.",
    ],
  },
  "disk-space": {
    lead: "Previews take disk space; the catalog shows how much and frees it.",
    steps: [
      "Open the Catalog screen and its storage panel.",
      "See the space the preview store takes, move it to another drive, or remove the previews of folders you no longer need.",
    ],
  },
  field: {
    lead: "Caption on your phone as the camera sends, with the Dunmoor app.",
    steps: [
      "In the Catalog screen choose “Pair Phone…”; the pairing code shows.",
      "In the phone app, scan or type the code; the phone and this computer must be on the same network.",
      "Photos that arrive show on the phone with the folder’s roster; the names you pick come back here.",
    ],
  },
  teams: {
    lead: "Teams share rosters, templates and settings with a personal key for each member.",
    steps: [
      "Settings → Vorlink Settings holds your personal team key.",
      "Shared rosters and templates show “Locked by your team” where the team decides them.",
      "“Update team” sends your changes to the team; the hourly check brings theirs.",
    ],
  },
};
