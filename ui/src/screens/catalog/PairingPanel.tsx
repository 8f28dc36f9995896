// "Pair a Phone": the companion server's switch and status, where it
// listens (every interface, one, or this computer only), the Dunmoor
// inbox folder, the opt-in export of FTP passwords to paired phones, and
// the pairing code, refreshed while the dialog is open so it follows a
// change of network. "Sync Diagnostics" opens from here.
import { useCallback, useState } from "react";
import { copyText, traceFailure } from "../../frame/activity";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { useEachAnswer, usePromised, useTick } from "../../host/useCommand";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { diagnosticsText, inboxShown, listenChoice, listenOptions, listenValue, tokenChange } from "./pairingRules";
import { PhoneAppCard } from "./PhoneAppCard";
import type { CatalogSyncDiagnostics, CatalogSyncListen, CatalogSyncProbe, CatalogSyncQr, CatalogSyncStatus } from "../../host/contract";

export const INBOX_KEY = "field_inbox_dir";
export const EXPORT_PASSWORDS_KEY = "catalog_sync_export_passwords";
const REFRESH_MS = 5000;

export function PairingPanel({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [status, setStatus] = useState<CatalogSyncStatus | null>(null);
  const [qr, setQr] = useState<CatalogSyncQr | null>(null);
  const [listen, setListen] = useState<CatalogSyncListen | null>(null);
  const [inbox, setInbox] = useState<string | null>(null);
  const [home, setHome] = useState("");
  const [exportPasswords, setExportPasswords] = useState(false);
  const [busy, setBusy] = useState(false);
  const [diagnostics, setDiagnostics] = useState(false);
  // A code read again but unchanged keeps the one shown.
  const showQr = (next: CatalogSyncQr) => setQr((q) => (q?.payload === next.payload ? q : next));

  // Opening: the server's state, where it listens, its code and the settings.
  const opened = usePromised(
    (stillAsked) =>
      Promise.all([
        callCommand("catalog_sync_status"),
        callCommand("catalog_sync_qr"),
        callCommand("settings_get", { key: INBOX_KEY }),
        callCommand("browse_home_dir").catch(traceFailure("browse_home_dir", "")),
        callCommand("settings_get", { key: EXPORT_PASSWORDS_KEY }),
        callCommand("catalog_sync_listen_get"),
      ]).catch((e: unknown) => {
        if (stillAsked()) showToast(errorText(e), "error");
        throw e;
      }),
    [showToast],
  );
  useEachAnswer(opened, ([s, code, dir, homeDir, exported, where]) => {
    setStatus(s);
    setListen(where);
    showQr(code);
    setHome(String(homeDir ?? ""));
    setInbox(inboxShown(dir, String(homeDir ?? "")));
    setExportPasswords(exported === "true");
  });

  // While the server runs the code is read again, so it follows a change of network.
  const running = status?.running ?? false;
  const tick = useTick(REFRESH_MS, running);
  const polled = usePromised(running && tick > 0 ? () => callCommand("catalog_sync_qr") : null, [running, tick]);
  useEachAnswer(polled, showQr);

  // One change at a time; a failure is shown, never thrown.
  const step = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };

  const showServer = async (next: CatalogSyncStatus) => {
    setStatus(next);
    if (next.running) showQr(await callCommand("catalog_sync_qr"));
  };

  const toggle = () => step(async () => showServer(await callCommand(running ? "catalog_sync_stop" : "catalog_sync_start")));

  const regenerate = () =>
    step(async () => {
      showQr(await callCommand("catalog_sync_regenerate"));
      setStatus(await callCommand("catalog_sync_status"));
      showToast("New pairing token — previously paired phones must re-scan.", "info");
    });

  // A running server moves at once, so its address and code follow.
  const changeListen = (value: string) =>
    step(async () => {
      setListen(await callCommand("catalog_sync_listen_set", listenChoice(value)));
      await showServer(await callCommand("catalog_sync_status"));
    });

  const changeInbox = async () => {
    let dir: string | null;
    try {
      dir = await pick({ kind: "open", title: "Dunmoor inbox: where the phone's captioned frames land", directory: true });
    } catch (e) {
      showToast(errorText(e), "error");
      return;
    }
    if (dir === null) return;
    try {
      await callCommand("settings_set", { key: INBOX_KEY, value: dir });
      setInbox(dir);
      showToast("Dunmoor inbox folder set");
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  const resetInbox = async () => {
    try {
      await callCommand("settings_set", { key: INBOX_KEY, value: "" });
      setInbox(inboxShown("", home));
      showToast("Dunmoor inbox reset to the default", "info");
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  const setExport = async (on: boolean) => {
    try {
      await callCommand("settings_set", { key: EXPORT_PASSWORDS_KEY, value: on ? "true" : "false" });
      setExportPasswords(on);
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  const copyPayload = async () => {
    if (!qr) return;
    if (await copyText(qr.payload)) showToast("Pairing payload copied");
    else showToast("Copy failed", "error");
  };

  return (
    <ModalDialog open onClose={onClose} dismissOnBackdrop title="Pair a Phone" widthClass="max-w-3xl">
      {dialog}
      <p className="tl-muted text-sm">Your phone syncs this catalog directly over your wifi — nothing touches the cloud.</p>
      <PhoneAppCard />
      <div className="mt-3 grid grid-cols-1 gap-4 md:grid-cols-2">
        <div className="flex flex-col gap-3">
          <section className="rounded border border-[color:var(--tl-border)] p-3 text-sm" data-testid="pairing-server">
            <div className="flex items-center justify-between gap-2">
              <div>
                <span className="font-semibold">Sync server</span>{" "}
                {status === null ? "…" : running ? <span className="text-green-600">· on</span> : <span className="tl-muted">· off</span>}
                <div className="tl-muted text-xs">{status ? `${status.host_ip}:${status.port} · ${status.device_name}` : "…"}</div>
              </div>
              <button type="button" className="tl-btn tl-btn-secondary" disabled={busy || status === null} onClick={() => void toggle()}>
                {running ? "Turn Off" : "Turn On"}
              </button>
            </div>
            <label className="mt-2 flex items-center gap-2 text-xs">
              <span>Listen on</span>
              <select
                className="tl-input text-xs"
                value={listen ? listenValue(listen) : "all"}
                disabled={busy || listen === null}
                onChange={(e) => void changeListen(e.target.value)}
                data-testid="pairing-listen"
              >
                {(listen ? listenOptions(listen) : [{ value: "all", label: "Every network interface" }]).map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
          </section>
          <section className="rounded border border-[color:var(--tl-border)] p-3 text-sm">
            <h3 className="font-semibold">Dunmoor · inbox folder</h3>
            <p className="tl-muted text-xs">Captioned frames the phone sends land here, one subfolder per phone folder, and get cataloged in place.</p>
            <code className="mt-1 block truncate rounded bg-[color:var(--tl-surface-2)] px-2 py-1 text-xs" title={inbox ?? ""} data-testid="pairing-inbox">
              {inbox ?? "…"}
            </code>
            <div className="mt-2 flex items-center gap-3">
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void changeInbox()}>
                Change…
              </button>
              <button type="button" className="tl-link text-xs" onClick={() => void resetInbox()}>
                Reset to default
              </button>
            </div>
          </section>
          <section className="rounded border border-[color:var(--tl-border)] p-3 text-sm">
            <label className="flex items-start gap-2">
              <input
                type="checkbox"
                className="mt-1"
                checked={exportPasswords}
                onChange={(e) => void setExport(e.target.checked)}
                data-testid="pairing-export-passwords"
              />
              <span>
                <span className="font-semibold">Send FTP passwords to paired phones</span>
                <span className="tl-muted block text-xs">
                  Off by default. When on, paired phones receive each delivery destination's password, sealed with the pairing token. That token
                  travels unencrypted over your wifi, so anyone on the same network who sees a sync could open the passwords. Turn it on only on a
                  network you trust, and only if the phone uploads to your FTP servers itself.
                </span>
              </span>
            </label>
          </section>
          <button type="button" className="tl-link self-start text-sm" onClick={() => setDiagnostics(true)}>
            Phone can&apos;t connect? Open diagnostics
          </button>
        </div>
        <div className="text-sm">
          {running && qr ? (
            <div className="flex flex-col gap-2">
              <h3 className="font-semibold">Scan to pair</h3>
              <div
                className="w-[220px] overflow-hidden rounded-lg bg-white p-1 [&>svg]:h-auto [&>svg]:w-full"
                data-testid="pairing-qr"
                dangerouslySetInnerHTML={{ __html: qr.svg.replace(/^<\?xml[^>]*\?>/, "") }}
              />
              <p>In the app, scan this while on the same wifi, then tap Sync Now in the app&apos;s Sync menu.</p>
              <p className="tl-muted text-xs">
                At a stadium or arena, join this computer to the phone&apos;s hotspot first. Venue wifi usually keeps devices from seeing each other. The
                code updates when this computer changes network.
              </p>
              <p className="text-xs text-amber-600">Scan it inside the Tarnsvale app, not the phone&apos;s camera app — the camera just opens a web page.</p>
              <div className="flex gap-3">
                <button type="button" className="tl-link text-xs" onClick={() => void copyPayload()}>
                  Copy pairing info
                </button>
                <button
                  type="button"
                  className="tl-link text-xs"
                  disabled={busy}
                  title="Invalidates the old token — every paired phone must re-scan"
                  onClick={() => void regenerate()}
                >
                  Regenerate code
                </button>
              </div>
            </div>
          ) : (
            <p className="tl-muted">Turn the sync server on to show the pairing code.</p>
          )}
        </div>
      </div>
      {diagnostics && <DiagnosticsDialog onClose={() => setDiagnostics(false)} />}
    </ModalDialog>
  );
}

function DiagnosticsDialog({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  // The report read on opening, until Refresh or a self-test reads another.
  const opened = usePromised(
    (stillAsked) =>
      callCommand("catalog_sync_diagnostics").catch((e: unknown) => {
        if (stillAsked()) showToast(errorText(e), "error");
        throw e;
      }),
    [showToast],
  );
  const [reread, setReport] = useState<CatalogSyncDiagnostics | null>(null);
  const report = reread ?? opened ?? null;
  const [probes, setProbes] = useState<CatalogSyncProbe[] | null>(null);
  const [busy, setBusy] = useState(false);
  const refresh = useCallback(async () => {
    setBusy(true);
    try {
      setReport(await callCommand("catalog_sync_diagnostics"));
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  }, [showToast]);
  const selftest = async () => {
    setBusy(true);
    try {
      setProbes(await callCommand("catalog_sync_selftest"));
      setReport(await callCommand("catalog_sync_diagnostics"));
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    if (!report) return;
    if (await copyText(diagnosticsText(report, probes))) showToast("Diagnostics copied");
    else showToast("Copy failed", "error");
  };
  return (
    <ModalDialog open onClose={onClose} dismissOnBackdrop title="Sync Diagnostics" widthClass="max-w-3xl">
      {!report ? (
        <p className="text-sm">Reading…</p>
      ) : (
        <div className="flex flex-col gap-3 text-sm" data-testid="sync-diagnostics">
          {tokenChange(report) !== null && (
            <div className="rounded border border-amber-500 p-2">
              <p className="font-semibold">The pairing token changed since these phones last synced.</p>
              <p>{tokenChange(report) === "minted" ? "This launch found no stored token and made a new one." : "The pairing code was regenerated this session."}</p>
              <p>
                Every phone paired before that is now being rejected, and the phone reports it as “Veverur not reachable” rather than as a pairing problem.
                Fix: unpair on the phone and re-scan the code above.
              </p>
            </div>
          )}
          {report.vpn_route && (
            <div className="rounded border border-amber-500 p-2">
              <p className="font-semibold">A VPN is active on this computer.</p>
              <p>
                Traffic routes through {report.vpn_route}, which is not an address on your local network. The sync server is still listening on the
                addresses below, but a phone that is also on a VPN generally cannot reach this computer at all — every other check here will look
                perfectly healthy while nothing arrives. Turn the VPN off on the phone (and on this computer if it blocks local network access), then tap
                Sync Now.
              </p>
            </div>
          )}
          <section className="rounded border border-[color:var(--tl-border)] p-3">
            <h3 className="font-semibold">This computer</h3>
            <p>{`Tarnsvale Veverur ${report.app_version} · ${report.os_version} · ${report.device_name}`}</p>
            <p>
              Sync server {report.running ? <span className="text-green-600">on</span> : <span className="text-red-600">off</span>} · listening{" "}
              {report.bind} · {report.asset_count.toLocaleString()} photos
            </p>
            <p>Pairing token {report.token_fingerprint ? `${report.token_fingerprint}…` : <span className="text-red-600">none stored</span>}</p>
            <p>Firewall: {report.firewall}</p>
          </section>
          <section className="rounded border border-[color:var(--tl-border)] p-3">
            <div className="flex items-center justify-between">
              <h3 className="font-semibold">Addresses in the pairing code</h3>
              <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} onClick={() => void selftest()}>
                Test from this computer
              </button>
            </div>
            <p className="tl-muted text-xs">
              A phone paired before Veverur 1.0.46 only ever tries the first one. If that address has changed since it paired, it will never connect until
              it re-scans.
            </p>
            <ul>
              {report.addresses.map((a) => {
                const p = probes?.find((x) => x.ip === a.ip);
                return (
                  <li key={a.ip}>
                    {a.ip} ({a.interface}) {a.primary && <span className="tl-muted">primary</span>}{" "}
                    {p && (p.ok ? <span className="text-green-600">answered · {p.ms}ms</span> : <span className="text-red-600">{p.detail}</span>)}
                  </li>
                );
              })}
            </ul>
          </section>
          <section className="rounded border border-[color:var(--tl-border)] p-3">
            <h3 className="font-semibold">What has reached this computer</h3>
            <p>
              {report.total_requests.toLocaleString()} requests since the app started, {report.unauthorized_requests.toLocaleString()} of them rejected for a
              bad token. An entry from the phone&apos;s address proves the network is fine and the problem is the token; no entries at all means nothing
              is getting through. Requests from this computer&apos;s own addresses are the self-test.
            </p>
            {report.requests.length === 0 ? (
              <p className="tl-muted">Nothing yet. Have the phone tap Sync Now, then reopen this.</p>
            ) : (
              <div className="max-h-48 overflow-auto">
                <table className="w-full text-xs">
                  <thead>
                    <tr>
                      <th className="text-left">Time</th>
                      <th className="text-left">From</th>
                      <th className="text-left">Request</th>
                      <th className="text-left">Result</th>
                    </tr>
                  </thead>
                  <tbody>
                    {report.requests.map((r, i) => (
                      <tr key={i}>
                        <td>{r.at}</td>
                        <td>{r.client}</td>
                        <td>{r.path}</td>
                        <td className={r.status === 200 ? "text-green-600" : "text-red-600"}>
                          {r.status}
                          {r.status === 401 && " · token rejected"}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </section>
          <div className="flex items-center gap-3">
            <button type="button" className="tl-link" disabled={busy} onClick={() => void refresh()}>
              Refresh
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void copy()}>
              Copy Diagnostics
            </button>
          </div>
        </div>
      )}
    </ModalDialog>
  );
}
