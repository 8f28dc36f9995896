import { MODELS_FOLDER, type GuidePage } from "./page";

const FACE_MODELS = `Vorlink needs the face detector and face recogniser models on this computer: put \`tvl_face_det_v1.onnx\` and \`tvl_face_rec_v0.onnx\` in \`${MODELS_FOLDER}\` (or the folder set in **Settings › Vorlink Settings › Face engine**) and restart Tarnsvale Veverur. Until then the screen says the models are missing.`;

export const NAMES_PAGES: Record<string, GuidePage> = {
  rosters: {
    intro: "A roster lists the players with their numbers, names, positions and teams. Set it on a folder and every photo in that folder can be named from it: by number in the tag box, by voice memo, or by Vorlink.",
    steps: [
      "In Browse, right-click the game's folder in the left rail and choose **Set roster…**.",
      "Pick how to get the roster: **Existing roster** (one you used before), **Build new** (type the rows), **From template** or **Import a file** (a CSV, TSV or Excel sheet from the team).",
      "For an import, check the columns the dialog found (number, name, team) before you go on.",
      "Click **Set roster** (or **Import + set**). The dialog title now reads **Edit roster — folder** and shows the roster under **Currently set**.",
      "To see or edit every roster, open **View › Rosters** (`Ctrl+Alt+4`). The **Rosters** tab lists them with **Import roster…**, **Refresh list** and **+ New Roster**; open one to edit its rows inline.",
    ],
    notes: ["**Templates**, **Custom codes**, **Code assignments** and **Defaults** on the Rosters screen hold the reusable column layouts, the fixed codes such as home / coach / ref, and the per-folder defaults."],
    shot: "The Set roster dialog of a game folder with its roster set.",
  },
  people: {
    intro: "Vorlink recognises people from reference headshots you index once per person. People belong to an organization: a team, school, studio or club.",
    steps: [
      "Open **View › Vorlink People** (`Ctrl+Alt+3`).",
      "Under **Organizations** click **+ New org** (or **+ New organization**), name it and select it in the list. **+ New category** below it adds a team or a class.",
      "Click **Add from headshots…** to index a folder of headshots in bulk, or **+ Add person** to add people one at a time.",
      "Each person's reference faces are indexed on this computer; **More actions ▾** holds the rest.",
      "Signed in to Tarnsvale Cloud? **Import from Cloud…** brings your Cloud teams' people and headshots in.",
    ],
    notes: [FACE_MODELS],
    shot: "The Vorlink People screen with its organizations and the headshot buttons.",
  },
  shortcodes: {
    intro: "A shortcode is a few characters that stand for a longer text: a player's number stands for the player, and a custom code such as `h` can stand for “home team”.",
    steps: [
      "Every roster row has a code, usually the jersey number. Set the roster on the folder first (see Set a roster on a folder).",
      "For texts that are not players, open **View › Rosters** (`Ctrl+Alt+4`) › **Custom codes** and click **+ New code set**. Add a row per code: the code and the text it stands for.",
      "Under **Code assignments**, wire the code set to the templates it should serve.",
      "In the photo window's tag box (`Ctrl+K`, “Type a code, name or common code”), type the code and press `Enter` or `Tab`: the person or the phrase is tagged and written into the caption.",
      "In the metadata editor (**Image › Edit Metadata…**, `Ctrl+I`) the **Shortcodes** tab beside **Tokens** and **Token sets** lists the codes you can put into a field.",
    ],
    shot: "The Custom codes tab of the Rosters screen.",
  },
  "photo-window": {
    intro: "Quillet writes the name from a jersey number or a shortcode while you go through the photos, one keystroke per player, using the roster set on the folder.",
    steps: [
      "Set a roster on the folder (right-click the folder › **Set roster…**).",
      "Select a photo in Browse and press `Enter` (or `I`). The photo window opens on **Tag**, with the roster's players as cards under **People**.",
      "Type the number into the tag box and press `Enter`, or click a player's card. The player shows under the photo in caption order; the arrows beside a tag move it earlier or later.",
      "Common codes (**Common · N**) add phrases such as “scores a touchdown” to the caption.",
      "Check **Persons**, **Personality** and **Title object name**, then click **Save**. **Reapply Template** refills the fields from the template; **Clear Fields** empties them.",
      "Go to the next photo with `→`, `Tab` or `Ctrl+N` (`Ctrl+B` goes back). `Esc` closes the window.",
    ],
    notes: ["Vorlink's suggestion for the photo shows at the top under **Who is this?**; **Look now** asks it for this photo."],
    shot: "The photo window on Tag, with the roster's players under People.",
  },
  "voice-memos": {
    intro: "Many cameras record a short voice memo beside a photo (`GAME_0012.WAV` beside `GAME_0012.JPG`). Tarnsvale Veverur transcribes it on this computer and offers the players it hears from the folder's roster.",
    steps: [
      `Put the speech model in \`${MODELS_FOLDER}\` and restart: either its two files, \`whisper_base_en_encoder.onnx\` and \`whisper_base_en_decoder.onnx\`, or a downloaded export folder as it comes (for example \`whisper-tiny.en/\` holding \`config.json\`, \`generation_config.json\` and \`onnx/encoder_model.onnx\` with \`onnx/decoder_model_merged.onnx\`). Until then **Settings › Browse & Preview › Voice memos** says what is missing or refused and which folders were looked in; an encoder and decoder that do not belong together are refused, naming the file that does not fit.`,
      "Set a roster on the folder (right-click the folder › **Set roster…**): the names and numbers heard are matched against it.",
      "Open a photo with a memo (`Enter`) and click **Transcribe** in its memo panel, or click **Transcribe memos · N left** in Browse's filter bar for the whole folder.",
      "The players heard appear as suggestions under **From the memo**. Confirm one to tag it (the same as clicking the roster card), or dismiss it if it is not that player.",
      "To transcribe every card automatically, tick **Transcribe voice memos after ingest** in **Settings › Browse & Preview › Voice memos**.",
    ],
    notes: ["Nothing is uploaded and nothing is tagged until you confirm it."],
    shot: "Settings › Browse & Preview with the Voice memos card.",
  },
  tagging: {
    intro: "Vorlink finds the faces in your photos and proposes the person for each one from the headshots you indexed. Nothing is written until you confirm a name.",
    steps: [
      "Index headshots first (see Index reference headshots).",
      "One photo: open it in the photo window (`Enter`). Under **Who is this?** click **Look now**.",
      "The first time in a folder, Vorlink asks whom to compare with: pick the team(s). The choice is saved against the folder, so later photos and folder runs use it too.",
      "Confirm the proposed name, or pick another: the person is tagged like a roster card, in caption order.",
      "A whole folder: on the **Processing** screen click **Pick a job…** (or **New job**, in an organization), then **Pick folder…** to scan the folder's photos into the job.",
      "Click **Find faces (N)**, review the matches that wait for you, then **Tag N photos…** and **Embed metadata (N)** to write the names into the files through the template.",
    ],
    notes: [FACE_MODELS, "Who Vorlink compares with (the folder's teams or everyone indexed) and how sure it must be are set in **Settings › Vorlink Settings**."],
    shot: "The Processing screen with its job, folder and face buttons, and the note about missing models.",
  },
  "getting-started": {
    intro: "Before the first Vorlink job, check where the face engine finds its models, whom it compares faces with and how sure it must be, then the template that writes the names.",
    steps: [
      "Open **Settings** (`Ctrl+,`) › **Vorlink Settings**.",
      `Under **Face engine**, the table shows each model with its file, folder and state. Put missing files in \`${MODELS_FOLDER}\`, or type another folder in **Your models folder** and click **Save folder**; **Check again** looks once more. A changed folder takes effect at the next start.`,
      "Under **Scope**, set **Match faces against** to **Folder's teams** (the people assigned to the job) or **Everyone indexed**.",
      "Under **Thresholds**, **Approve confident matches automatically** with **Auto-approve at similarity**; below **Review from similarity** a face stays unmatched. The auto-approve similarity is the least a name needs: a face is named automatically only when all of the person's reference faces agree, a small, blurred or turned face clears a higher bar (unless the jersey number below it confirms the player), one person is named at most once in a photo, and where the organization's people look alike the bar is raised from their own headshots. Every other face waits in **Review** with its best candidate; **Face engine** shows the bar in use.",
      "**Faces considered** leaves out small, soft or doubtful faces; **Cues** raises the score of a player whose jersey number or team colours are read below the face.",
      "Then open **Vorlink Metadata** in the same list and set the fields Quillet and Vorlink write (see Build an IPTC template with tokens).",
    ],
    shot: "Settings › Vorlink Settings with the face engine's models and the thresholds.",
  },
  templates: {
    intro: "A template says what goes into each metadata field for every tagged person: tokens such as `{person_name}` or `{team}` are replaced by the person's values when the photo is written.",
    steps: [
      "Open **Settings** (`Ctrl+,`) › **Vorlink Metadata**. It holds the one default template, for every folder, organization and job without a template of its own: the photo window's **Save** and the workspace's caption write write all of it; a job's **Embed metadata** writes its caption, keywords, people and comment fields. The metadata editor's **Save as Default** stores the same template.",
      "Edit a field: **EXIF UserComment**, **IPTC Keywords**, **IPTC Caption-Abstract** or **XMP PersonInImage**.",
      "Click a token in **Tokens (81)** to copy it and paste it into the field, e.g. `{long2}` for “Jordan Avery #9 of the Harbor Hawks” or `{sequence}` for everyone in tag order.",
      "Read the **Preview** under each field: **Subject** and **Resolves to** show what the field becomes for sample people.",
      "Click **Save templates**.",
    ],
    notes: ["In the metadata editor (**Image › Edit Metadata…**, `Ctrl+I`) the same tokens are listed beside the fields, and **Save As…** keeps a set of fields as a named template."],
    shot: "Settings › Vorlink Metadata with the fields, their preview and the tokens.",
  },
  brantle: {
    intro: "Brantle fills fields from what the photo already carries: the camera body's serial, the card folder or the folder name picks a row of a table, and the row's columns become `{brantle_b}` … `{brantle_f}` in your template.",
    steps: [
      "Open **Settings** (`Ctrl+,`) › **Brantle**, or the Brantle screen.",
      "Click **+ New Brantle Set** and choose what to match on: camera body serial, card folder or folder name.",
      "Add a row per value, e.g. each body's serial and the photographer who shot with it, or each card folder and the half it holds.",
      "Put `{brantle_b}` … `{brantle_f}` into your template's fields (see Build an IPTC template with tokens).",
      "Choose the set as **Camera set** in the Ingest dialog, or as **Brantle set** in the metadata editor, so the photos get the values when they are written.",
    ],
    shot: "The Brantle sets screen with its examples.",
  },
  "find-replace": {
    intro: "A name spelled wrong on a whole folder is fixed once: the dialog finds the text in one field of the photos and writes the right one in its place.",
    steps: [
      "Open the folder in **Browse**. Select the photos to work on only those, or none for every photo shown.",
      "Choose **Edit › Find & Replace in Metadata…** (`Ctrl+Alt+R`).",
      "Pick the **Field**, type what to **Find** and what to **Replace with**; tick **Match case** if it matters.",
      "The dialog counts the photos that contain the text; click **Replace in N photos**.",
    ],
    notes: [
      "To put one value into a field of many photos instead, select them and choose **Image › Edit Metadata…** (`Ctrl+I`); on a list field such as **Keywords** or **Persons**, click **Append** so it reads **Replace**.",
    ],
    shot: "The Find & Replace in Metadata dialog over a folder in Browse.",
  },
};
