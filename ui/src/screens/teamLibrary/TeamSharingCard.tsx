// The "Team sharing" row: when the team's library was last applied here, a
// button that fetches and applies it now, and the team's sharing key, which
// goes to the secrets store and is never read back.
import { useState } from "react";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { useCommand } from "../../host/useCommand";
import { errorText } from "../common/text";
import { Card } from "../common/ui";
import { applyTeamBundle, bundleMessage } from "./bundle";
import { TEAM_LAST_SYNC_KEY } from "./teamItems";

// The setting the back end keeps in the secrets store, not in the database.
export const TEAM_KEY_SETTING = "team_license_key";

export function syncedText(stamp: string | null, locale?: string): string {
  if (!stamp) return "Not synced yet";
  const t = Date.parse(stamp);
  return `Synced ${Number.isNaN(t) ? stamp : new Date(t).toLocaleDateString(locale, { dateStyle: "medium" })}`;
}

export function TeamSharingCard() {
  const { showToast } = useToast();
  const stored = useCommand("settings_get", { key: TEAM_LAST_SYNC_KEY }).data ?? null;
  // A sync in this session shows at once, without asking again.
  const [synced, setSynced] = useState<string | null>(null);
  const stamp = synced ?? stored;
  const [busy, setBusy] = useState(false);
  const [key, setKey] = useState("");
  const syncNow = async () => {
    setBusy(true);
    try {
      const counts = await applyTeamBundle();
      setSynced(new Date().toISOString());
      showToast(bundleMessage(counts), "success");
    } catch (e) {
      showToast(`Team sync failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  const storeKey = async (value: string | null) => {
    setBusy(true);
    try {
      await callCommand("settings_set", { key: TEAM_KEY_SETTING, value });
      setKey("");
      showToast(value ? "Team sharing key saved, sealed in this machine's secrets file." : "Team sharing key removed from this machine.", "success");
    } catch (e) {
      // A removal with no key stored answers why in its own words.
      showToast(value ? `Couldn't store the team sharing key: ${errorText(e)}` : errorText(e), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title="Team sharing">
      <div className="flex items-center gap-3 text-sm">
        <span data-testid="team-sharing-status">{syncedText(stamp)}</span>
        <button
          type="button"
          className="tl-btn tl-btn-secondary ml-auto"
          disabled={busy}
          title="Fetch the rosters and code sets your team has shared, now"
          onClick={() => void syncNow()}
        >
          Sync now
        </button>
      </div>
      <form
        className="mt-2 flex items-center gap-2 text-sm"
        onSubmit={(e) => {
          e.preventDefault();
          if (key.trim()) void storeKey(key.trim());
        }}
      >
        <label className="flex items-center gap-2">
          Team sharing key
          <input type="password" autoComplete="off" className="tl-input" value={key} placeholder="From your team's account" onChange={(e) => setKey(e.target.value)} />
        </label>
        <button type="submit" className="tl-btn tl-btn-secondary" disabled={busy || !key.trim()}>
          Save key
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" disabled={busy} title="Remove the stored key from this machine" onClick={() => void storeKey(null)}>
          Remove key
        </button>
      </form>
    </Card>
  );
}
