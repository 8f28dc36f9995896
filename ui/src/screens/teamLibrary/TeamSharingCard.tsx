// The "Team sharing" row: when the team's library was last applied here, and
// a button that fetches and applies it now.
import { useEffect, useState } from "react";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { Card } from "../common/ui";
import { applyTeamBundle, bundleMessage } from "./bundle";
import { TEAM_LAST_SYNC_KEY } from "./teamItems";

export function syncedText(stamp: string | null, locale?: string): string {
  if (!stamp) return "Not synced yet";
  const t = Date.parse(stamp);
  return `Synced ${Number.isNaN(t) ? stamp : new Date(t).toLocaleDateString(locale, { dateStyle: "medium" })}`;
}

export function TeamSharingCard() {
  const { showToast } = useToast();
  const [stamp, setStamp] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    callCommand("settings_get", { key: TEAM_LAST_SYNC_KEY }).then(
      (v) => live && setStamp(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const syncNow = async () => {
    setBusy(true);
    try {
      const counts = await applyTeamBundle();
      setStamp(new Date().toISOString());
      showToast(bundleMessage(counts), "success");
    } catch (e) {
      showToast(`Team sync failed: ${errorText(e)}`, "error");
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
    </Card>
  );
}
