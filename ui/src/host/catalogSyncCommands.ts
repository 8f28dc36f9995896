// The companion server and roster-feed commands: the server's start, stop
// and status, where it listens, the pairing code, the self-test and diagnostics, the outcome
// of a phone's roster request, and the feed's leagues, teams and rows.
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;
type NoArgs = Record<string, never>;

export type CatalogSyncStatus = { running: boolean; port: number; host_ip: string; device_name: string };
export type CatalogSyncQr = { svg: string; payload: string };
// Where the server listens: every interface, one named interface, or this computer only.
export type CatalogSyncListenMode = "all" | "interface" | "loopback";
export type CatalogSyncListen = {
  mode: CatalogSyncListenMode;
  interface: string | null;
  interfaces: { interface: string; ip: string }[];
};
export type CatalogSyncProbe = { interface: string; ip: string; ok: boolean; status: number | null; detail: string; ms: number };
export type CatalogSyncAddress = { interface: string; ip: string; primary: boolean };
export type CatalogSyncRequestEntry = { at: string; client: string; path: string; status: number; ms: number };
export type CatalogSyncDiagnostics = {
  app_version: string;
  device_name: string;
  os_version: string;
  running: boolean;
  port: number;
  bind: string;
  addresses: CatalogSyncAddress[];
  token_fingerprint: string | null;
  token_minted_this_launch: boolean;
  token_regenerated_this_launch: boolean;
  firewall: string;
  firewall_app: string;
  firewall_block_all: string;
  vpn_route: string | null;
  asset_count: number;
  total_requests: number;
  unauthorized_requests: number;
  requests: CatalogSyncRequestEntry[];
};
export type SnapLeague = { value: string; label: string };
export type SnapRow = {
  jersey: string | null;
  name: string | null;
  position: string | null;
  team: string | null;
  conf: string | null;
  league: string | null;
};
export type RosterRequestOutcome =
  | { id: string; status: "done"; rosterId: number; rowCount: number }
  | { id: string; status: "error"; error: string };

export const CATALOG_SYNC_COMMANDS = {
  catalog_sync_start: command<NoArgs, CatalogSyncStatus>(),
  catalog_sync_stop: command<NoArgs, CatalogSyncStatus>(),
  catalog_sync_status: command<NoArgs, CatalogSyncStatus>(),
  catalog_sync_qr: command<NoArgs, CatalogSyncQr>(),
  catalog_sync_listen_get: command<NoArgs, CatalogSyncListen>(),
  // A running server moves to the new choice at once.
  catalog_sync_listen_set: command<{ mode: CatalogSyncListenMode; interface?: string }, CatalogSyncListen>(),
  catalog_sync_regenerate: command<NoArgs, CatalogSyncQr>(),
  catalog_sync_selftest: command<NoArgs, CatalogSyncProbe[]>(),
  catalog_sync_diagnostics: command<NoArgs, CatalogSyncDiagnostics>(),
  // True when the request was still stored and took the outcome.
  catalog_sync_roster_request_done: command<RosterRequestOutcome, boolean>(),
  roster_snap_leagues: command<NoArgs, SnapLeague[]>(),
  roster_snap_teams: command<{ league: string }, string[]>(),
  roster_snap_roster: command<{ league: string; teams: string[] }, SnapRow[]>(),
  processing_vps_health: command<NoArgs, string>(),
};
