import type { GuidePage } from "./page";

export const EDIT_PAGES: Record<string, GuidePage> = {
  cropping: {
    intro: "Crop and straighten in the photo window's **Crop** view. The original file is never changed: the crop is stored and applied when you export or send.",
    steps: [
      "Select a photo in Browse and press `C` (or open the photo window and click **Crop**). RAW, PSD and video files have no crop tool.",
      "Drag the frame's corners and edges, or drag inside it to move it. **Aspect** holds it to **Original**, **1:1**, **5:4**, **3:2**, **4:3**, **16:9** or **Custom**, or leaves it **Freeform**; **Landscape** and `X` flip it to portrait and back.",
      "Drag **Straighten** to turn the photo, or click **Auto-straighten** to level it from its lines, or **Level line** and draw along the horizon.",
      "**Grid** shows **Thirds** or **Fine** lines over the photo while you work; `\\` shows the photo before and after.",
      "Click **Apply** (or press `Enter`). **Clear** removes the crop, **Undo** (`Ctrl+Z`) steps back.",
    ],
    shot: "The photo window's Crop view with the Straighten slider, aspect and grid choices.",
  },
  editing: {
    intro: "Adjust exposure, white balance and tone in the photo window's **Edit** view. Like crops, adjustments are stored beside the photo and applied on export and send; the original stays as it was.",
    steps: [
      "Select a photo in Browse and press `E` (or click **Edit** in the photo window). RAW, PSD and video files have no Edit view.",
      "Click **Auto** for a starting point, or the **White balance picker** and then a neutral grey in the photo.",
      "Under **TONE** use the **Sliders** (**Exposure**, **Contrast**, **Highlights**, **Shadows**, **Whites**, **Blacks**) or switch to **Curve**; under **COLOR**, **Temp** and **Tint**; under **PRESENCE**, **Texture**, **Clarity**, **Vibrance** and **Saturation**.",
      "**Compare** (or `\\`) shows the photo before and after; **Show cropped** shows it inside its crop.",
      "The adjustments are kept when you leave the view; **Undo** (`Ctrl+Z`) steps back and **Remove adjustments** starts again.",
      "**Copy edits** and **Paste edits** carry the look to other photos of the same light. **Presets** › **Choose a preset…** applies a saved look; **Save** keeps the current one.",
    ],
    shot: "The photo window's Edit view with the tone, colour and presence sliders.",
  },
};
