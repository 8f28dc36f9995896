// The help guides, their groups, videos and the search keywords.
export type Video = { slug: string; title: string; duration: string };
export type Guide = { tab: string; group: string; label: string; videos: Video[]; keywords: string };

export const GROUPS = [
  "Start here",
  "Bring a game in and cull it",
  "Get names onto your photos",
  "Edit photos",
  "Send and deliver your photos",
  "Find photos later and keep them safe",
  "Caption on your phone with Dunmoor",
  "Share with your team",
];

const v = (slug: string, title: string, duration: string): Video => ({ slug, title, duration });

export const GUIDES: Guide[] = [
  { tab: "overview", group: GROUPS[0], label: "How Tarnsvale Veverur works", videos: [v("help-overview", "The whole workflow in two minutes", "2:08")], keywords: "intro basics start tour workflow" },
  { tab: "first-game", group: GROUPS[0], label: "Your first game, start to finish", videos: [v("help-first-game", "Your first game", "6:40")], keywords: "walkthrough tutorial begin steps" },
  { tab: "shortcuts", group: GROUPS[0], label: "Keyboard shortcuts", videos: [v("help-shortcuts", "Working from the keyboard", "1:51")], keywords: "keys hotkeys keyboard ctrl accelerator" },
  { tab: "ingest", group: GROUPS[1], label: "Ingest from a card", videos: [v("help-ingest", "Ingest a card", "2:30")], keywords: "card sd cfexpress copy import memory" },
  { tab: "browse", group: GROUPS[1], label: "Browse your photos", videos: [v("help-browse", "Browsing a folder", "2:12")], keywords: "folder grid thumbnails preview tabs" },
  { tab: "blur-cull", group: GROUPS[1], label: "Cull out-of-focus photos", videos: [v("help-blur-cull", "Culling blurry frames", "1:45")], keywords: "blur focus sharp reject sharpness" },
  { tab: "files", group: GROUPS[1], label: "Copy, move and rename files", videos: [], keywords: "rename move copy file names" },
  { tab: "rosters", group: GROUPS[2], label: "Set a roster on a folder", videos: [v("help-rosters", "Rosters on folders", "2:05")], keywords: "team players lineup jersey numbers" },
  { tab: "people", group: GROUPS[2], label: "Index reference headshots", videos: [v("help-people", "Indexing headshots", "1:58")], keywords: "headshots faces reference subjects" },
  { tab: "shortcodes", group: GROUPS[2], label: "Type shortcodes in any field", videos: [], keywords: "codes expand abbreviations text replacement" },
  { tab: "photo-window", group: GROUPS[2], label: "Tag photos from the roster with Quillet", videos: [v("help-quillet", "Tagging with Quillet", "2:40")], keywords: "jersey number name write caption" },
  { tab: "voice-memos", group: GROUPS[2], label: "Turn camera voice memos into names", videos: [], keywords: "audio memo speech transcription wav" },
  { tab: "tagging", group: GROUPS[2], label: "Tag photos with Vorlink", videos: [v("help-vorlink", "Vorlink matching", "3:10")], keywords: "face recognition match automatic" },
  { tab: "getting-started", group: GROUPS[2], label: "Set your Vorlink settings and metadata template", videos: [], keywords: "setup configure threshold template defaults" },
  { tab: "templates", group: GROUPS[2], label: "Build an IPTC template with tokens", videos: [], keywords: "iptc xmp tokens caption keywords fields" },
  { tab: "brantle", group: GROUPS[2], label: "Fill fields from the camera with Brantle", videos: [], keywords: "camera serial body model photographer credit" },
  { tab: "find-replace", group: GROUPS[2], label: "Fix a wrong value across a folder", videos: [], keywords: "find replace fix typo batch metadata" },
  { tab: "cropping", group: GROUPS[3], label: "Crop and straighten", videos: [], keywords: "crop straighten rotate angle aspect" },
  { tab: "editing", group: GROUPS[3], label: "Adjust tone and color", videos: [], keywords: "exposure white balance tone curve adjust" },
  { tab: "ftp", group: GROUPS[4], label: "Send named files over FTP", videos: [v("help-ftp", "Sending over FTP", "1:40")], keywords: "ftp sftp server upload wire agency" },
  { tab: "export", group: GROUPS[4], label: "Export, watermark and sharpen", videos: [], keywords: "export jpeg resize watermark sharpen zip" },
  { tab: "cloud", group: GROUPS[4], label: "Send photos to Tarnsvale Cloud", videos: [], keywords: "cloud gallery online share link" },
  { tab: "catalog", group: GROUPS[5], label: "Browse an unplugged drive with Catalog", videos: [], keywords: "catalog offline drive archive search" },
  { tab: "backup", group: GROUPS[5], label: "Back up and restore", videos: [], keywords: "backup restore database safe copy" },
  { tab: "disk-space", group: GROUPS[5], label: "Free disk space taken by previews", videos: [], keywords: "disk space cache previews clean" },
  { tab: "field", group: GROUPS[6], label: "Caption on your phone as the camera sends, with Dunmoor", videos: [], keywords: "phone mobile companion pair wifi" },
  { tab: "teams", group: GROUPS[7], label: "Teams: personal keys and sharing", videos: [], keywords: "team share keys sync colleagues" },
];

export const VIDEOS_TAB = "videos";
export const VIDEOS_LABEL = "Video tutorials";

// The numbered steps of the first-game walkthrough and the guides behind them.
export const FIRST_GAME_STEPS: string[][] = [
  ["ingest"],
  ["browse", "blur-cull"],
  ["rosters"],
  ["photo-window", "tagging"],
  ["templates"],
  ["ftp"],
];

export function stepsOf(tab: string): number[] {
  const out: number[] = [];
  FIRST_GAME_STEPS.forEach((tabs, i) => {
    if (tabs.includes(tab)) out.push(i + 1);
  });
  return out;
}

export const isHelpTab = (t: string) => t === VIDEOS_TAB || GUIDES.some((g) => g.tab === t);
