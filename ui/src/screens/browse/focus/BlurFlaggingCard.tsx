// The "Blur flagging" card of the Browse & Preview settings: the sensitivity
// tier, which re-derives every automatic flag at once, and the switch that
// runs the focus check after each ingest.
import { useEffect, useState } from "react";
import { callCommand } from "../../../host/callCommand";
import type { CommandArgs } from "../../../host/commands";
import { useToast } from "../../../frame/toast";
import { Card } from "../../common/ui";
import { errorText } from "../../common/text";
import { switchOn } from "./focusState";
import { traceFailure } from "../../../frame/activity";

type BlurTier = CommandArgs<"blur_set_sensitivity">["tier"];

const TIERS: [BlurTier, string, string][] = [
  ["off", "Off", "Score silently, never flag"],
  ["lenient", "Lenient", "Only unmistakable blur"],
  ["moderate", "Moderate", "Catches softer misses"],
  ["strict", "Strict", "May flag low-texture keepers"],
];

export function BlurFlaggingCard() {
  const { showToast } = useToast();
  const [tier, setTier] = useState<string | null>(null);
  const [auto, setAuto] = useState(true);

  useEffect(() => {
    callCommand("blur_get_sensitivity", {}).then(setTier, (e) => (traceFailure("blur_get_sensitivity")(e), setTier("lenient")));
    callCommand("settings_get", { key: "blur_auto_after_ingest" }).then(
      (v) => setAuto(switchOn(v)),
      traceFailure("settings_get blur_auto_after_ingest"),
    );
  }, []);

  const choose = (next: BlurTier) => {
    const before = tier;
    setTier(next);
    callCommand("blur_set_sensitivity", { tier: next }).catch((e) => {
      setTier(before);
      showToast(`Blur sensitivity failed: ${errorText(e)}`, "error");
    });
  };

  return (
    <Card title="Blur flagging">
      <div className="flex flex-col gap-2 text-sm" data-testid="blur-flagging">
        <p>
          Browse scores photos for blur as thumbnails render and flags the ones with no sharp region anywhere — missed focus, camera shake (amber BLUR badge). The Check focus pass in the filter bar also detects faces and flags photos where the subject faces are out of focus even though the background is sharp (SOFT badge). It only looks at focus and never names anyone. Naming is Vorlink, which runs only when you start it. The Soft chip collects both flags for one review pass (K keeps, H hides in the cull view). Changing the level re-checks earlier scores instantly, and your Keep/Hide decisions always stick.
        </p>
        <div className="flex gap-2">
          {TIERS.map(([value, label, hint]) => (
            <button
              key={value}
              type="button"
              className={`tl-btn ${tier === value ? "tl-btn-primary" : "tl-btn-secondary"} flex flex-col items-start`}
              disabled={tier === null}
              aria-pressed={tier === value}
              onClick={() => choose(value)}
            >
              <span>{label}</span>
              <span className="text-xs opacity-75">{hint}</span>
            </button>
          ))}
        </div>
        <label className="flex flex-col">
          <span>
            <input
              type="checkbox"
              checked={auto}
              onChange={(e) => {
                setAuto(e.target.checked);
                callCommand("settings_set", { key: "blur_auto_after_ingest", value: e.target.checked ? "true" : "false" }).catch((err) =>
                  showToast(`Save failed: ${errorText(err)}`, "error"),
                );
              }}
            />{" "}
            Run Check focus automatically after ingest
          </span>
          <span className="tl-muted text-xs">
            Starts once the copy is done, so the copy stays fast. BLUR and SOFT flags fill in live while you work. The same switch is in the Ingest window and in the Check focus ▾ menu in Browse.
          </span>
        </label>
        <p className="tl-muted text-xs">Deliberate motion work: a panning shot with any sharp region won't flag. Flags are suggestions for review, never automatic deletions.</p>
      </div>
    </Card>
  );
}
