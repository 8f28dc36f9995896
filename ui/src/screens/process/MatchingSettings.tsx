// The "Vorlink Settings" tab: the application-wide settings that detection
// runs and single-photo matching read when they start — the scope of the
// people compared, the two similarity thresholds, the gates a face must pass
// and the cues that move a score.
import { Card } from "../common/ui";
import type { SettingKey } from "../../host/contract";
import FaceEngineSection from "../faceEngine/FaceEngineSection";
import { SettingChoice, SettingNumber, SettingSwitch } from "../common/settingControls";
import { disableSwitchOn, onUnlessFalse, onUnlessOff } from "../common/settingReaders";

// The boosts are stored as their "disable" switches: writing "0" turns one on.
const boostOn = (v: string | null) => !disableSwitchOn(v);
const BOOSTS: [SettingKey, string, string][] = [
  ["disable_jersey_ocr_boost_for_jobs", "Jersey number boost", "A jersey number read below a face raises the score of its wearer."],
  ["disable_team_color_boost_for_jobs", "Team colour boost", "Kit colours sampled below a face raise the scores of that team's people."],
  ["disable_color_region_model_for_jobs", "Colour-region model for kit colours", "Off: kit colours come from the colour histogram alone."],
];

// The gates a detected face passes before it is matched at all.
const FACE_GATES: { settingKey: SettingKey; label: string; hint: string; fallback: number; min: number; max?: number }[] = [
  { settingKey: "detection_quality_threshold", label: "Face detector confidence", hint: "Faces the detector is less sure of are not matched.", fallback: 0.7, min: 0, max: 1 },
  {
    settingKey: "min_bbox_pct_of_largest",
    label: "Smallest face, as a share of the largest in the photo",
    hint: "Background faces smaller than this are left out. 0 keeps every face.",
    fallback: 0,
    min: 0,
    max: 1,
  },
  { settingKey: "focus_score_threshold", label: "Sharpness gate", hint: "Faces softer than this are left out. 0 turns the gate off.", fallback: 0, min: 0 },
  {
    settingKey: "candidate_noise_floor",
    label: "Owned-photo noise floor",
    hint: "A photo counts as someone's own when their score clears this floor.",
    fallback: 0.3,
    min: 0,
    max: 1,
  },
];

export function MatchingSettings() {
  return (
    <div className="flex max-w-3xl flex-col gap-4" data-testid="matching-settings">
      <h2 className="text-lg font-semibold">Vorlink Settings</h2>
      <FaceEngineSection />
      <Card title="Scope">
        <SettingChoice
          settingKey="match_scope"
          label="Match faces against"
          hint="For jobs that do not choose for themselves. Folder's teams compares with the people assigned to the job; Everyone indexed with every person who has reference faces."
          fallback="job"
          options={[
            { value: "job", label: "Folder's teams" },
            { value: "global", label: "Everyone indexed" },
          ]}
        />
      </Card>
      <Card title="Thresholds">
        <div className="flex flex-col gap-3">
          <SettingSwitch
            settingKey="auto_approve_enabled"
            label="Approve confident matches automatically"
            hint="Off: in jobs with a confidence level every match waits for review."
            isOn={onUnlessFalse}
          />
          <SettingNumber
            settingKey="auto_stamp_threshold"
            label="Auto-approve at similarity"
            hint="A match at or above this score is approved without review, where the job sets no confidence level of its own."
            fallback={0.35}
            min={0}
            max={1.01}
          />
          <SettingNumber settingKey="match_threshold" label="Review from similarity" hint="Below this score a face stays unmatched." fallback={0.25} min={0} max={1} />
        </div>
      </Card>
      <Card title="Faces considered">
        <div className="flex flex-col gap-3">
          {FACE_GATES.map((g) => (
            <SettingNumber key={g.settingKey} {...g} />
          ))}
        </div>
      </Card>
      <Card title="Cues">
        <div className="flex flex-col gap-3">
          {BOOSTS.map(([settingKey, label, hint]) => (
            <SettingSwitch key={settingKey} settingKey={settingKey} label={label} hint={hint} isOn={boostOn} on="0" off="1" />
          ))}
          <SettingSwitch
            settingKey="references_v2_enabled"
            label="Reference guardrail"
            hint="Extra reference faces may send a match to review but never approve it on their own."
            isOn={onUnlessOff}
          />
        </div>
      </Card>
    </div>
  );
}
