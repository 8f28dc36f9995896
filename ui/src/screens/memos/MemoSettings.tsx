// The "Voice memos" card of the settings screen: what transcription does and
// the switch for the automatic sweeps after ingest.
import { useEffect, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { useToast } from "../../frame/toast";
import { errorText } from "../common/text";
import { ENGINE_UNKNOWN, SETTING_KEY, settingOn, speechUnavailableText } from "./memoText";
import type { MemoEngineStatus } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export function MemoSettings() {
  const { showToast } = useToast();
  const [on, setOn] = useState(true);
  const [engine, setEngine] = useState<MemoEngineStatus | null>(null);
  useEffect(() => {
    callCommand("settings_get", { key: SETTING_KEY }).then(
      (v) => setOn(settingOn(v)),
      (e) => (traceFailure(`settings_get ${SETTING_KEY}`)(e), setOn(true)),
    );
    callCommand("memo_engine_status").then(setEngine, (e) => (traceFailure("memo_engine_status")(e), setEngine(ENGINE_UNKNOWN)));
  }, []);
  const unavailable = engine !== null && !engine.available;
  const toggle = async (next: boolean) => {
    setOn(next);
    try {
      await callCommand("settings_set", { key: SETTING_KEY, value: next ? "true" : "false" });
    } catch (e) {
      setOn(!next);
      showToast(`Save failed: ${errorText(e)}`, "error");
    }
  };
  return (
    <section className="flex max-w-2xl flex-col gap-3" data-testid="memo-settings">
      <h2 className="text-lg font-semibold">Voice memos</h2>
      <p>
        Voice memos recorded in the camera are transcribed on this computer with the application's own speech model; nothing is uploaded. Names and jersey numbers heard in a memo
        are matched against the roster bound to the photo's folder and shown as suggestions under the Vorlink column. Nothing is tagged until you confirm it.
      </p>
      <label className="flex items-center gap-2">
        {/* Without a speech model nothing is transcribed, whatever the stored choice: the switch reads as off. */}
        <input type="checkbox" checked={on && !unavailable} disabled={unavailable} onChange={(e) => void toggle(e.target.checked)} />
        Transcribe voice memos after ingest
      </label>
      <p className="text-sm opacity-70">Runs after the Check focus pass so the copy stays fast. You can also transcribe one photo from the preview, or a whole folder from the Browse filter bar.</p>
      {unavailable && (
        <p className="text-sm" data-testid="memo-engine-line">
          {speechUnavailableText(engine)}
        </p>
      )}
    </section>
  );
}
