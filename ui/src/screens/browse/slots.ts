// Where the subsystems that act on photos plug into the browse screen and its
// viewers: rotation, trash, the external application, focus flags, delivery
// marks, the catalog tab, folder operations and the photo window's panels.
// An action without a provider is not offered.
import type { ComponentType } from "react";
import type { SentMark } from "./filters";
import type { ScannedFile } from "./api";

export type FocusRecord = { blur_status: string | null; frame_score: number | null; face_score: number | null };

export type WindowPanelProps = { file: ScannedFile; view: "tag" | "crop" | "edit" };

export const browseSlots = {
  rotate: null as ((paths: string[], dir: "left" | "right" | "half") => Promise<void>) | null,
  trash: null as ((paths: string[], confirm: boolean) => Promise<void>) | null,
  openExternal: null as ((paths: string[]) => Promise<void>) | null,
  focusRecords: null as ((paths: string[]) => Promise<Map<string, FocusRecord>>) | null,
  setFocusStatus: null as ((paths: string[], status: "hidden" | "kept") => Promise<void>) | null,
  sentMarks: null as ((paths: string[]) => Promise<Map<string, SentMark>>) | null,
  catalogTab: null as ComponentType | null,
  folderActions: null as ComponentType<{ path: string; onDone: () => void }> | null,
  selectionActions: {} as Record<string, (paths: string[]) => void>,
  windowPanels: {} as Partial<Record<"tag" | "crop" | "edit", ComponentType<WindowPanelProps>>>,
  // The faces panel above the tagging panel.
  windowFaces: null as ComponentType<{ file: ScannedFile }> | null,
  windowFaceBoxes: null as ComponentType<{ file: ScannedFile }> | null,
  // Narrows the photo window's stepping to the files it keeps; null keeps all.
  useWindowNarrowing: (() => null) as () => ((f: ScannedFile) => boolean) | null,
};
