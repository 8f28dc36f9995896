// The card-ingest family of the command map: one chunk of a card per
// files_ingest call under one run id, its cancel mark, and the checks the
// ingest dialog makes before a run. Records keep the back end's snake_case
// keys; arguments are camelCase.
import type { WriteField } from "./contract";

export type IngestArgs = {
  paths: string[];
  targetNames: string[];
  dest: string;
  mode: "copy" | "move";
  applyXmp: boolean;
  runId: string;
  xmpOverwrite: boolean;
  stampFields?: WriteField[];
  originalNames?: string[];
  protectedFlags?: boolean[];
  captureAts?: (number | null)[];
  captureSubsecs?: (number | null)[];
  resume?: boolean;
};

export type IngestCheckArgs = { dest: string; targetNames: string[]; paths?: string[]; mode?: "copy" | "move"; applyXmp?: boolean };

export type IngestProgress = { run_id: string; done: number; total: number; phase: "copy" };
export type IngestLanded = { run_id: string; path: string };
