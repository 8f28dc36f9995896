import { useEffect, useRef, useState } from "react";
import { useLocation } from "react-router-dom";
import { hostOp } from "../host/bridge";
import { callCommand, commandCaller } from "../host/callCommand";
import { frameSlots } from "../frame/slots";
import Appearance from "./Appearance";
import { getSetting, setSetting, type SecretsStorage } from "../host/contract";
import { traceFailure } from "../frame/activity";

export const SETTINGS_TABS = [
  { id: "appearance", label: "Appearance", description: "White, Navy, gray, black or your own" },
  { id: "browse", label: "Browse & Preview", description: "Preview behaviour, shortcodes, IPTC layout" },
  { id: "matching", label: "Vorlink Settings", description: "Engine, scope, tuning" },
  { id: "templates", label: "Vorlink Metadata", description: "Default XMP template for Quillet + Vorlink writes" },
  { id: "brantle", label: "Brantle", description: "Fill fields from the camera body, model or folder" },
  { id: "delivery", label: "Delivery", description: "FTP destinations and send log" },
  { id: "backup", label: "Backup & Restore", description: "Database + headshots to a drive, and back" },
  { id: "about", label: "About", description: "Version + build info" },
];

function About() {
  const [version, setVersion] = useState("…");
  const [db, setDb] = useState("…");
  const [storage, setStorage] = useState<SecretsStorage | null>(null);
  const [checkUpdates, setCheckUpdates] = useState<boolean | null>(null);
  useEffect(() => {
    getSetting(commandCaller, "update_check_enabled").then(setCheckUpdates, (e) => (traceFailure("settings_get update_check_enabled")(e), setCheckUpdates(false)));
    hostOp<string>("app.version").then(setVersion, traceFailure("app.version"));
    hostOp<string>("path.resolve_directory", { directory: "AppData", path: "tarnsvale-local.db" }).then(setDb, traceFailure("path.resolve_directory"));
    callCommand("secrets_storage_status").then(setStorage, traceFailure("secrets_storage_status"));
  }, []);
  return (
    <section className="flex flex-col gap-2 text-sm">
      <h2 className="text-lg font-semibold">Tarnsvale Veverur</h2>
      <p data-testid="about-version">Version {version}</p>
      <p>
        Database: <span className="font-mono">{db}</span>
      </p>
      {storage && (
        <p data-testid="about-secrets-storage">
          {storage.kind === "secret_service" ? (
            "Saved passwords: sealed with a key kept in the desktop keyring (the Secret Service)."
          ) : (
            <>
              Saved passwords: sealed with a key kept in a private key file in <span className="font-mono">{storage.folder}</span>
              {storage.reason ? `, because ${storage.reason}.` : "."} Only your user can read it.
            </>
          )}
        </p>
      )}
      <label className="flex items-center gap-2">
        <input
          type="checkbox"
          disabled={checkUpdates === null}
          checked={checkUpdates === true}
          onChange={(e) => {
            const on = e.target.checked;
            setCheckUpdates(on);
            setSetting(commandCaller, "update_check_enabled", on).catch((e) => {
              // The box turns back: the choice was not saved.
              traceFailure("settings_set update_check_enabled")(e);
              setCheckUpdates(!on);
            });
          }}
        />
        Check for updates
      </label>
      <p className="tl-muted text-xs">Off by default: on Linux, updates come from your package manager. When on, Tarnsvale asks the update service at start and every 6 hours.</p>
      <h3 className="mt-4 font-semibold">Third-party notices</h3>
      <p>
        The jersey-number detector and reader are built on the YOLOX and PARSeq architectures, both under the Apache
        License 2.0. The licence texts come with the application.
      </p>
    </section>
  );
}

export default function Settings() {
  const location = useLocation();
  const requested = (location.state as { tab?: unknown } | null)?.tab;
  const [tab, setTab] = useState(() =>
    typeof requested === "string" && SETTINGS_TABS.some((t) => t.id === requested) ? requested : "appearance",
  );
  const contentRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    contentRef.current?.scrollTo?.({ top: 0 });
  }, [tab]);
  const current = SETTINGS_TABS.find((t) => t.id === tab)!;
  const Section = frameSlots.settingsSections[tab];
  return (
    <div className="flex h-full min-h-0">
      <aside className="tl-rail flex w-64 shrink-0 flex-col gap-1 overflow-auto p-3">
        <h1 className="text-lg font-semibold">Settings</h1>
        <p className="tl-muted mb-2 text-xs">App-wide defaults. Per-organization and per-job overrides live on those records.</p>
        {SETTINGS_TABS.map((t) => (
          <button key={t.id} type="button" aria-current={t.id === tab ? "page" : undefined} className={`tl-rail-item rounded px-2 py-1 text-left ${t.id === tab ? "tl-rail-selected" : ""}`} onClick={() => setTab(t.id)}>
            <span className="block text-sm">{t.label}</span>
            <span className="tl-muted block text-xs">{t.description}</span>
          </button>
        ))}
      </aside>
      <div ref={contentRef} className="min-w-0 flex-1 overflow-auto p-6" data-testid="settings-content">
        {tab === "appearance" ? <Appearance /> : tab === "about" ? <About /> : Section ? <Section /> : <h2 className="text-lg font-semibold">{current.label}</h2>}
        {(frameSlots.settingsCards[tab] ?? []).map((Card, i) => (
          <div key={i} className="mt-6">
            <Card />
          </div>
        ))}
      </div>
    </div>
  );
}
