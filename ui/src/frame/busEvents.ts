// Every event of the interface bus, with the detail it carries. A name that
// is not here cannot be raised or listened to (see bus.ts), and the bus test
// checks that each one raised has a listener somewhere in the interface.

// What a screen with unsaved edits shows before it is left (frame/leaveGuard).
export type LeavePrompt = {
  title?: string;
  body?: string;
  stayLabel?: string;
  leaveLabel?: string;
  onLeave?: () => void;
};
export type ConfirmLeaveDetail = { label: string; proceed: () => void; prompt?: LeavePrompt };

type Paths = { paths?: string[] } | null | undefined;
type FolderOpenDetail = string | { path: string; background?: boolean } | null | undefined;
type ColorDetail = "green" | "red" | "orange" | "yellow" | "purple" | "cyan" | "blue" | "trash" | null;

export type BusEvents = {
  // frame
  "tvl:confirm-leave": ConfirmLeaveDetail;
  "tvl:help-open": string | undefined;
  "tvl:help-find": undefined;
  "tvl:surface-changed": undefined;
  "tvl:menu-context": { folderOpen: boolean; selection: number; tabs: number };
  "tvl:apply-metadata": undefined;
  // the menu's actions on the browse screen
  "tvl:open-folder": FolderOpenDetail;
  "tvl:open-folder-tab": FolderOpenDetail;
  "tvl:toggle-navigator": undefined;
  "tvl:toggle-vorlink": undefined;
  "tvl:toggle-separate-pairs": undefined;
  "tvl:preview-toggle": undefined;
  "tvl:cull-toggle": undefined;
  "tvl:reveal-in-finder": undefined;
  "tvl:send-to-subjects": undefined;
  "tvl:toggle-protect": undefined;
  "tvl:close-tab": undefined;
  "tvl:next-tab": undefined;
  "tvl:prev-tab": undefined;
  "tvl:rename": undefined;
  "tvl:copy-to-folder": undefined;
  "tvl:save-as": undefined;
  "tvl:move-to-folder": undefined;
  "tvl:adjust-capture-time": Paths;
  "tvl:new-search-tab": undefined;
  "tvl:find-open": undefined;
  "tvl:find-replace-open": Paths;
  "tvl:apply-filter": string | undefined;
  "tvl:set-rating": number;
  "tvl:set-color": ColorDetail;
  "tvl:rotate": "left" | "right" | "half";
  "tvl:reveal-in-local": { folder: string; files?: string[]; file?: string };
  // delivery and the cloud
  "tvl:send-to-ftp": Paths;
  "tvl:export-zip": Paths;
  "tvl:send-to-ftp-set": { both: string[]; raw: string[]; jpeg: string[] };
  "tvl:send-to-cloud": Paths;
  // files, folders, cards and ingest
  "tvl:ingest-open": { source?: string } | undefined;
  "tvl:ingest-chunk": { folder: string; phase: "start" | "chunk" | "done"; ready?: string[] };
  "tvl:ingest-profiles-changed": { runId: string | null };
  "tvl:roster-binding-changed": { folder: string };
  "tvl:vorlink-selection-changed": { folder: string };
  "tvl:bind-rosters-open": string | { folder: string; toggle: true };
  "tvl:mounts-changed": { added?: string[]; left?: string[] };
  "tvl:volumes-changed": unknown;
  "tvl:folder-followed": { from: string; to: string };
  "tvl:folders-changed": Record<string, never>;
  "tvl:folder-action": { kind: string; path: string };
  "tvl:photos-renamed": { moves?: [string, string][] };
  "tvl:photos-trashed": { paths: string[]; folders: string[] };
  "tvl:transcribe-folder": string | { folder: string; paths?: unknown[] };
  // metadata and tagging
  "tvl:tag-people": string[];
  // How many photos were written.
  "tvl:photos-tagged": number;
  "tvl:caption-tags-changed": { filePath: string };
  "tvl:window-edit-action": string;
  // catalog
  "tvl:catalog-ingest-done": undefined;
  "tvl:pending-edits-changed": { reason: string } | undefined;
  "tvl:saved-searches-changed": undefined;
};

export type BusName = keyof BusEvents;
