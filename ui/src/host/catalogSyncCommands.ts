// The companion server and roster-feed commands: the server's start, stop
// and status, where it listens, the pairing code, the self-test and diagnostics, the outcome
// of a phone's roster request, and the feed's leagues, teams and rows.

// Where the server listens: every interface, one named interface, or this computer only.
export type CatalogSyncListenMode = "all" | "interface" | "loopback";
export type RosterRequestOutcome =
  | { id: string; status: "done"; rosterId: number; rowCount: number }
  | { id: string; status: "error"; error: string };
