// The file-operation family of the command map: renaming photos in place,
// copying or moving them into a folder, the trash and its sidecars. Records
// keep the back end's snake_case keys; arguments are camelCase.
export type TransferArgs = {
  paths: string[];
  dest: string;
  mode: "copy" | "move";
  applyCrops?: boolean;
  applyAdjustments?: boolean;
  maxLongEdge?: number;
  dontEnlarge?: boolean;
  jpegQuality?: number;
  maxFileSizeKb?: number;
  embedMetadata?: boolean;
  onConflict?: "rename" | "skip" | "overwrite";
  format?: string;
  watermarkPresetId?: number | null;
  sharpen?: string;
  targetStems?: string[];
  // Names the run, so that a cancel stops this one.
  runId?: string;
};
