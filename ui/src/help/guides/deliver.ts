import type { GuidePage } from "./page";

export const DELIVER_PAGES: Record<string, GuidePage> = {
  ftp: {
    intro: "Send the named photos to an agency, a wire or the team's server over FTP, FTPS or SFTP. A destination is set up once and used for every game.",
    steps: [
      "Open **Settings** (`Ctrl+,`) › **Delivery** and click **+ New destination**.",
      "Fill in **Name**, **Host**, **Port**, **Username** and **Password**, and pick the **Transport**: **SFTP**, **FTPS** (encrypted) or **FTP** (not encrypted). The password is sealed in this computer's secrets file with a key from the desktop keyring (the Secret Service), never in the database.",
      "Set the **Remote path**; tokens such as `{year4}`, `{month}`, `{day}` or `{folder}` build a folder per game, and missing folders are created on send. Optionally **Rename files on send**, a **Max long edge (px)**, **JPEG quality**, **Sharpen on upload** and a **Watermark**.",
      "Click **Add destination**, then **Test** beside it before your first send.",
      "In Browse, select the photos and click **FTP** in the filter bar, or choose **File › Send to FTP…** (`Ctrl+U`).",
      "In **Send N files to FTP**, pick the **Destination**, check the **Folder on the server** and click **Send N files**. Progress shows in **Background tasks**.",
    ],
    notes: [
      "Every send is listed in **Settings › Delivery › Delivery log**, with **Export filtered CSV…**.",
      "A send that fails part-way can be sent again: the photos that went through are marked as sent.",
    ],
    shot: "The New FTP destination dialog in Settings › Delivery.",
  },
  export: {
    intro: "Export resized JPEGs, with sharpening and a watermark if you like, into a ZIP archive you can hand over or upload anywhere.",
    steps: [
      "Select the photos in Browse and click **ZIP** in the filter bar, or choose **File › Export to ZIP…** (`Ctrl+Shift+U`).",
      "In **Export N photos to ZIP**, pick the **Long edge** (**Original**, **800 px** … **3200 px**, **Custom…**); **Don't enlarge** keeps small photos as they are.",
      "Choose **Sharpen** (**Off**, **Low**, **Standard**, **High**) and a **Watermark**. Watermarks are added in **Settings › Delivery › Watermarks** with **Add watermark**.",
      "**File size limit (KB)** and **JPEG quality** cap the size; with none of these set, every photo goes into the archive byte for byte.",
      "Tick **Include .xmp sidecars for RAW files** when you send RAW files with their captions.",
      "Click **Choose location…** and pick where the ZIP file goes.",
    ],
    notes: ["Saved crops and adjustments are applied to the exported copies; the originals are not touched."],
    shot: "The Export to ZIP dialog with its size, sharpening and watermark choices.",
  },
  cloud: {
    intro: "Send photos to a gallery on Tarnsvale Cloud, the online gallery service, and share its link with the team or the parents.",
    steps: [
      "Open **View › Cloud** (`Ctrl+Alt+7`) and sign in with your **Email** and **Password**, then **Sign in**. The session is kept in this computer's secrets store.",
      "In Browse, select the photos and choose **File › Send to Cloud…** (`Ctrl+Alt+U`).",
      "Pick the **Cloud account** and the **Destination gallery**, or type a title under **Or create a new gallery**; tokens such as `{year4}-{month}-{day}` or `{folder}` work in the title.",
      "Choose **JPEG only**, **RAW only** or **Both**, and click **Send N →**. **Stop sending** stops the send.",
      "On the Cloud screen, open the gallery to see its photos and copy its share link.",
    ],
    notes: ["Sending needs an internet connection; everything else in Tarnsvale Veverur works offline."],
    shot: "The Cloud screen's sign-in form.",
  },
};
