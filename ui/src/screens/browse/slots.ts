// Where the subsystems that act on photos plug into the browse screen and its
// viewers: rotation, trash, the external application, focus flags, delivery
// marks, the catalog tab, folder operations and the photo window's panels.
// An action without a provider is not offered.
import type { ComponentType, ReactNode, Ref } from "react";
import type { SentMark, SentView } from "./filters";
import type { Tile } from "./pairs";
import type { BrowseInvoke } from "./api";
import type { ScannedFile } from "../../host/contract";

export type FocusRecord = { blur_status: string | null; frame_score: number | null; face_score: number | null };

// What a host (the photo window, the job workspace) may ask of the caption
// panel: whether its fields hold edits not yet in the file, to write them now
// (answering whether that worked), which field has the focus, and to read the
// photo's tags again after someone else changed them.
export type CaptionPanelHandle = {
  hasUnsavedEdits: () => boolean;
  saveNow: () => Promise<boolean>;
  focusedField: () => string | null;
  refreshTags: () => Promise<void>;
  // Tags the common code on the photo, or takes it off when tagged.
  toggleCode: (code: { code: string; phrase: string; row: (string | null)[] }) => Promise<void>;
  // Tags a roster player by code with the given source (names heard in a
  // voice memo arrive as "voice_memo"); answers false for anything else.
  quickTagByCode: (code: string, source: string) => Promise<boolean>;
};

// The box of the tag ledger when a host hands the focus over.
export const TAG_BOX_FIELD = "tag-box";

// Raised with {filePath} by whoever changes a photo's tag ledger beside the
// caption panel, so the panel shows the new tags.
export const CAPTION_TAGS_CHANGED = "tvl:caption-tags-changed";

export type WindowPanelProps = {
  file: ScannedFile;
  view: "tag" | "crop" | "edit";
  handle?: Ref<CaptionPanelHandle>;
  // The roster the tagging starts on; "vorlink" shows the folder job's people.
  rosterMode?: "iptc" | "vorlink";
  // "fields" leaves out the roster region, for a host that tags on its own.
  regions?: "both" | "fields";
  // A field (or TAG_BOX_FIELD) to focus once the photo has loaded.
  focusField?: string | null;
};

// The crop and edit modes of the photo window draw over the photo as well as
// beside it, so they take the window's whole body.
export type WindowEditorProps = {
  file: ScannedFile;
  view: "crop" | "edit";
  invoke: BrowseInvoke;
  known?: { width: number | null; height: number | null };
};

const noMark = () => false;
const noDelivery = { mark: (): SentMark => "unmarked", title: () => "", bar: null };

export const browseSlots = {
  rotate: null as ((paths: string[], dir: "left" | "right" | "half") => Promise<void>) | null,
  trash: null as ((paths: string[], confirm: boolean) => Promise<void>) | null,
  openExternal: null as ((paths: string[]) => Promise<void>) | null,
  sentMarks: null as ((paths: string[]) => Promise<Map<string, SentMark>>) | null,
  catalogTab: null as ComponentType | null,
  folderActions: null as ComponentType<{ path: string; onDone: () => void }> | null,
  // Moves a folder dragged onto another in the navigator.
  moveFolder: null as ((path: string, destParent: string) => Promise<void>) | null,
  // The file name under a tile, given the files of its photo (an in-place rename).
  tileName: null as ComponentType<{ file: ScannedFile; group: readonly ScannedFile[] }> | null,
  selectionActions: {} as Record<string, (paths: string[]) => void>,
  // Further entries of the grid's menu: a label for the number of photos and
  // the selection action it runs.
  tileMenu: [] as { label: (photos: number) => string; action: string }[],
  windowPanels: {} as Partial<Record<"tag" | "crop" | "edit", ComponentType<WindowPanelProps>>>,
  windowEditor: null as ComponentType<WindowEditorProps> | null,
  // Items of the tiles' context menu, acting on the photos it was opened on.
  tileMenuItems: [] as { label: string; run: (paths: string[]) => void }[],
  // Which of the shown photos carry edits (a crop or adjustments).
  useEditMarks: ((() => noMark) as (paths: readonly string[]) => (path: string) => boolean),
  // Stores what an open crop or edit view shows and has not stored yet, so a
  // save, copy or send made meanwhile renders the edits on the screen.
  storeOpenEdits: (async () => true) as () => Promise<boolean>,
  // The faces panel above the tagging panel.
  windowFaces: null as ComponentType<{ file: ScannedFile }> | null,
  windowFaceBoxes: null as ComponentType<{ file: ScannedFile }> | null,
  // Narrows the photo window's stepping to the files it keeps; null keeps all.
  useWindowNarrowing: (() => null) as () => ((f: ScannedFile) => boolean) | null,
  // A toolbar button for the folder's job; onOpen opens the photo window on
  // the Vorlink roster.
  jobMatchButton: null as ComponentType<{ folder: string; onOpen: () => void }> | null,
  // The Vorlink panel beside the grid: the folder's roster, teams and codes,
  // then the processing of the folder.
  vorlinkPanel: null as ComponentType<{ folder: string; onClose: () => void }> | null,
  // The strip at the foot of the left rail (the frame's activity panel).
  railFoot: null as ComponentType | null,
  // The memo panel under the photo window's tagging column, for a photo with
  // a voice memo; tagByCode is the caption panel's quick tag by roster code.
  windowMemo: null as ComponentType<{ memoPath: string; tagByCode: (code: string, source: string) => Promise<boolean> }> | null,
  // The memo summaries of the listed files: the thumbnails' waiting badge and
  // the filter bar's transcription button. A hook, called on every render.
  useMemoDecorations: ((): MemoDecorations | null => null) as (files: readonly ScannedFile[], folder: string | null) => MemoDecorations | null,
  // The delivery layer: each photo's mark and its badge's tooltip, and the
  // toolbar's FTP status menu, last-send pill and watch-folder queues. A
  // hook, called on every render.
  useSentMarks: ((() => noDelivery) as (inputs: { tiles: readonly Tile[]; passing: readonly Tile[]; folder: string | null; view: SentView; setView: (v: SentView) => void; selected: number }) => {
    mark: (path: string) => SentMark;
    title: (path: string) => string;
    bar: ReactNode;
  }),
  // The send and export dialogs, given the selection in grid order on demand.
  deliveryDialogs: null as ComponentType<{ selected: () => string[]; groups: readonly { files: readonly ScannedFile[] }[]; folder: string | null }> | null,
  // Find and replace in the metadata of the given photos; onWritten after a write.
  findReplaceDialog: null as ComponentType<{ paths: string[]; onClose: () => void; onWritten: () => void }> | null,
  // The Send to Cloud dialog, given the same as the delivery dialogs.
  cloudDialogs: null as ComponentType<{ selected: () => string[]; groups: readonly { files: readonly ScannedFile[] }[]; folder: string | null }> | null,
};

export type MemoDecorations = { waiting: (memoPath: string) => boolean; button: ReactNode };
