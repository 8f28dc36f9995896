// What the ingest dialog reads beyond the card-ingest commands' records
// (contract.ts): the progress of a run and each landed file.
export type IngestProgress = { run_id: string; done: number; total: number; phase: "copy" };
export type IngestLanded = { run_id: string; path: string };
