// The edits family of the command map: a photo's crop and adjustment records,
// the edit mode's renders over the back end's preview base, and the tilt
// measurement. Records keep the back end's snake_case keys.

export type CurvePoint = [number, number];
