// How the back end reads the switches of the settings table, for the
// settings screen to show them as they take effect. No trimming anywhere:
// the readers compare the stored text as it is.

// On unless the text is exactly "0", "off" or "false" (missing: on).
export const onUnlessOff = (v: string | null): boolean => v !== "0" && v !== "off" && v !== "false";

// On unless the text is exactly "0" or "false" (missing: on).
export const onUnlessFalse = (v: string | null): boolean => v !== "0" && v !== "false";

// The "disable_…_for_jobs" switches: on for "1", for "true" in any case and
// when missing; any other text is off.
export const disableSwitchOn = (v: string | null): boolean => v === null || v === "1" || (v.length === 4 && v.toLowerCase() === "true");
