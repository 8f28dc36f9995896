// The rules of the settings tabs: switches read as the back end reads them,
// sizes in 1024 steps and the thumbnail cache's reclaim report.
import { describe, expect, it } from "vitest";
import { disableSwitchOn, onUnlessFalse, onUnlessOff } from "../src/screens/common/settingReaders";
import { byteSize } from "../src/screens/common/text";
import { reclaimText } from "../src/screens/browse/BrowseSettings";

describe("stored switches", () => {
  it.each([
    { stored: null, unlessOff: true, unlessFalse: true, disable: true },
    { stored: "true", unlessOff: true, unlessFalse: true, disable: true },
    { stored: "TRUE", unlessOff: true, unlessFalse: true, disable: true },
    { stored: "1", unlessOff: true, unlessFalse: true, disable: true },
    { stored: "0", unlessOff: false, unlessFalse: false, disable: false },
    { stored: "false", unlessOff: false, unlessFalse: false, disable: false },
    { stored: "off", unlessOff: false, unlessFalse: true, disable: false },
    { stored: " 1", unlessOff: true, unlessFalse: true, disable: false },
    { stored: "true ", unlessOff: true, unlessFalse: true, disable: false },
    { stored: "", unlessOff: true, unlessFalse: true, disable: false },
  ])("$stored", ({ stored, unlessOff, unlessFalse, disable }) => {
    expect(onUnlessOff(stored)).toBe(unlessOff);
    expect(onUnlessFalse(stored)).toBe(unlessFalse);
    expect(disableSwitchOn(stored)).toBe(disable);
  });
});

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1048576, "1.0 MB"],
    [5 * 1048576 + 104858, "5.1 MB"],
    [1073741824, "1.00 GB"],
    [3.5 * 1073741824, "3.50 GB"],
  ])("%d bytes read %s", (bytes, text) => expect(byteSize(bytes)).toBe(text));
});

describe("thumbnail cache reclaim", () => {
  it.each([
    { label: "nothing at all", r: { superseded: 0, gone: 0, skipped_offline: 0, bytes_freed: 0 }, want: "Nothing to reclaim. All thumbnails match their photos." },
    { label: "nothing, some offline", r: { superseded: 0, gone: 0, skipped_offline: 2, bytes_freed: 0 }, want: "Nothing to reclaim. 2 skipped (drive not connected)." },
    { label: "one rewritten, two offline", r: { superseded: 1, gone: 0, skipped_offline: 2, bytes_freed: 2048 }, want: "Reclaimed 1 (2 KB): 1 rewritten, 0 deleted. 2 skipped (drive not connected)." },
    { label: "rewritten and deleted", r: { superseded: 2, gone: 3, skipped_offline: 0, bytes_freed: 1048576 }, want: "Reclaimed 5 (1.0 MB): 2 rewritten, 3 deleted." },
  ])("$label", ({ r, want }) => expect(reclaimText(r)).toBe(want));
});
