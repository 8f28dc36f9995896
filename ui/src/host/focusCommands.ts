// The focus family of the command map: the focus check (frame step and face
// scan), the sensitivity and review statuses, the scan's pause hints and the
// blur calibration lab. Records keep the back end's snake_case keys.

export type FocusProgress = { done: number; total: number; stopped?: boolean };
export type BlurTier = "off" | "lenient" | "moderate" | "strict";
