// Pure rules of the pairing dialog: the inbox folder it shows, the choices
// of where the server listens, and the plain text of the diagnostics report
// that "Copy Diagnostics" puts on the clipboard.
import type { CommandArgs } from "../../host/commands";
import type { CatalogSyncDiagnostics, CatalogSyncListen, CatalogSyncProbe } from "../../host/contract";

// The stored folder, trimmed, or the default under the home folder.
export function inboxShown(stored: string | null | undefined, home: string): string {
  const dir = (stored ?? "").trim();
  return dir !== "" ? dir : `${home}/Pictures/Tarnsvale Field`;
}

export type ListenOption = { value: string; label: string };

// The select's value of a stored choice: "all", "loopback" or "interface:<name>".
export function listenValue(l: CatalogSyncListen): string {
  return l.mode === "interface" ? `interface:${l.interface ?? ""}` : l.mode;
}

// Every interface, each interface with an address now (and the stored one
// even when it has none at the moment), and this computer only.
export function listenOptions(l: CatalogSyncListen): ListenOption[] {
  const options: ListenOption[] = [{ value: "all", label: "Every network interface" }];
  for (const i of l.interfaces) options.push({ value: `interface:${i.interface}`, label: `Only ${i.interface} (${i.ip})` });
  if (l.mode === "interface" && l.interface !== null && !l.interfaces.some((i) => i.interface === l.interface)) {
    options.push({ value: `interface:${l.interface}`, label: `Only ${l.interface} (no address now)` });
  }
  options.push({ value: "loopback", label: "This computer only (loopback)" });
  return options;
}

export function listenChoice(value: string): CommandArgs<"catalog_sync_listen_set"> {
  if (value.startsWith("interface:")) return { mode: "interface", interface: value.slice("interface:".length) };
  return { mode: value === "loopback" ? "loopback" : "all" };
}

// Why the token warning shows, or null. A token made this launch because none
// was stored is also every first launch: it counts as a change only once a
// phone has come with a token the server refused.
export function tokenChange(r: Pick<CatalogSyncDiagnostics, "token_minted_this_launch" | "token_regenerated_this_launch" | "unauthorized_requests">): "regenerated" | "minted" | null {
  if (r.token_regenerated_this_launch) return "regenerated";
  if (r.token_minted_this_launch && r.unauthorized_requests > 0) return "minted";
  return null;
}

export function diagnosticsText(r: CatalogSyncDiagnostics, probes: CatalogSyncProbe[] | null): string {
  const lines = [
    `Tarnsvale Veverur ${r.app_version} · ${r.os_version}`,
    `Computer: ${r.device_name}`,
    `Sync server: ${r.running ? "ON" : "OFF"} · listening ${r.bind}`,
    "",
    "Addresses the pairing code advertises (first = the only one older phone builds read):",
    ...r.addresses.map((a, i) => `  ${i + 1}. ${a.ip}  (${a.interface})${a.primary ? "  <- primary" : ""}`),
    "",
    `Pairing token: ${r.token_fingerprint ?? "NONE STORED"}`,
    `  minted this launch (vault was empty): ${r.token_minted_this_launch}`,
    `  regenerated this launch (user clicked): ${r.token_regenerated_this_launch}`,
  ];
  if (r.vpn_route) lines.push(`VPN: ACTIVE — this computer routes through ${r.vpn_route}, which is not a LAN address`);
  lines.push(
    `Firewall: ${r.firewall}`,
    `Firewall, this app: ${r.firewall_app}`,
    `Firewall, block all: ${r.firewall_block_all || "unknown"}`,
    `Catalog: ${r.asset_count.toLocaleString()} photos`,
    "",
    `Requests handled since launch: ${r.total_requests} (rejected tokens: ${r.unauthorized_requests})`,
  );
  if (probes) {
    lines.push("", "Self-test from this computer:");
    for (const p of probes) lines.push(`  ${p.ip} (${p.interface}) ${p.ok ? "OK" : "FAILED"} ${p.status ?? ""} ${p.detail} ${p.ms}ms`);
  }
  return lines.join("\n");
}
