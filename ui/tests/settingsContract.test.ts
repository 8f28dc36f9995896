// The page's typed settings read a stored text as the program does, and
// write the text the program's settings_set accepts.
import { describe, expect, it } from "vitest";
import { getSetting, readSetting, setSetting, settingText, type SettingKey } from "../src/host/contract";

describe("declared settings", () => {
  const reads: [SettingKey, string | null, unknown][] = [
    ["auto_stamp_threshold", null, 0.35],
    ["auto_stamp_threshold", "", 0.35],
    ["auto_stamp_threshold", "0.5", 0.5],
    ["auto_stamp_threshold", "high", 0.35],
    ["auto_backup_keep", "7", 7],
    ["auto_backup_keep", "+7", 7],
    ["auto_backup_keep", "2.5", 5],
    ["update_check_enabled", null, false],
    ["update_check_enabled", "true", true],
    ["update_check_enabled", "True", false],
    ["disable_team_color_boost_for_jobs", null, true],
    ["disable_team_color_boost_for_jobs", "TRUE", true],
    ["disable_team_color_boost_for_jobs", "0", false],
    ["iptc_folder_templates", '{"/a":"t"}', { "/a": "t" }],
    ["iptc_folder_templates", "{", {}],
    ["inference_mode", null, "auto"],
    ["inference_mode", "cpu", "cpu"],
    ["face_detector_applied", null, null],
  ];
  it.each(reads)("%s stored as %j reads as %j", (key, stored, want) => {
    expect(readSetting(key, stored)).toEqual(want);
  });

  it("writes the texts the program stores and reads back", async () => {
    const sent: unknown[] = [];
    const stored = new Map<string, string | null>();
    const call = (async (cmd: string, args: { key: string; value?: string | null }) => {
      sent.push([cmd, args]);
      if (cmd === "settings_set") stored.set(args.key, args.value ?? null);
      return cmd === "settings_get" ? (stored.get(args.key) ?? null) : null;
    }) as Parameters<typeof getSetting>[0];
    await setSetting(call, "update_check_enabled", true);
    await setSetting(call, "iptc_folder_templates", { "/b": "x" });
    await setSetting(call, "auto_backup_keep", 9);
    expect(sent).toEqual([
      ["settings_set", { key: "update_check_enabled", value: "true" }],
      ["settings_set", { key: "iptc_folder_templates", value: '{"/b":"x"}' }],
      ["settings_set", { key: "auto_backup_keep", value: "9" }],
    ]);
    expect(await getSetting(call, "update_check_enabled")).toBe(true);
    expect(await getSetting(call, "iptc_folder_templates")).toEqual({ "/b": "x" });
    expect(await getSetting(call, "auto_backup_keep")).toBe(9);
    expect(settingText("face_detector_applied", null)).toBeNull();
  });
});
