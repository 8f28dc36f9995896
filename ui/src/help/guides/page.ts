// A written guide: what the screen is for, the numbered steps a user follows
// on this build, notes, and the screenshot of the screen. In the texts,
// **…** marks a label the user sees on screen (a button, a field, a menu
// path with "›") and `…` a file name, a key or a token.
export type GuidePage = {
  intro: string;
  steps: string[];
  notes?: string[];
  // What the screenshot shows, for its alternative text.
  shot: string;
};

// Screenshots are served from the interface's own files.
export const guideImage = (tab: string) => `/help/${tab}.png`;

// The models folder the face engine and the speech model read first.
export const MODELS_FOLDER = "~/.local/share/com.tarnsvale.local/models";

// A page as plain text, for the guide search.
export function pageText(p: GuidePage): string {
  return [p.intro, ...p.steps, ...(p.notes ?? []), p.shot].join(" ").replace(/\*\*|`/g, "");
}
