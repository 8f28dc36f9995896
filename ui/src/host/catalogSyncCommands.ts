// What the companion server's screens add to its commands' records
// (contract.ts): where the server listens, and the outcome of a phone's
// roster request.
// Where the server listens: every interface, one named interface, or this computer only.
export type CatalogSyncListenMode = "all" | "interface" | "loopback";
export type RosterRequestOutcome =
  | { id: string; status: "done"; rosterId: number; rowCount: number }
  | { id: string; status: "error"; error: string };
