// The edits family of the command map: a photo's crop and adjustment records,
// the edit mode's renders over the back end's preview base, and the tilt
// measurement. Records keep the back end's snake_case keys.
type Command<Args, Result> = { args: Args; result: Result };
const command = <Args, Result>() => ({}) as Command<Args, Result>;

export type CropInput = { crop_x: number; crop_y: number; crop_w: number; crop_h: number; rotation_deg: number };
export type CropRecord = CropInput & { file_path: string };
export type CurvePoint = [number, number];
export type AdjustInput = {
  temp: number;
  tint: number;
  exposure: number;
  contrast: number;
  highlights: number;
  shadows: number;
  whites: number;
  blacks: number;
  vibrance: number;
  saturation: number;
  clarity: number;
  texture: number;
  curve: CurvePoint[];
};
// Non-finite values come back as null.
export type AdjustRecord = { [K in keyof Omit<AdjustInput, "curve">]: number | null } & { file_path: string; curve: CurvePoint[] };
export type AdjustHistogram = { r: number[]; g: number[]; b: number[]; luma: number[]; clip_lo: number[]; clip_hi: number[]; total: number };
export type AutoValues = Omit<AdjustInput, "curve"> & { curve?: CurvePoint[] | null };

type PathArg = { filePath: string };
type PathsArg = { filePaths: string[] };
type CropArg = { crop: CropInput | null };

export const EDIT_COMMANDS = {
  crops_get: command<PathArg, CropRecord | null>(),
  crops_get_batch: command<PathsArg, Record<string, CropRecord>>(),
  crops_set: command<PathArg & { crop: CropInput }, null>(),
  crops_clear: command<PathArg, null>(),
  adjust_get: command<PathArg, AdjustRecord | null>(),
  adjust_get_batch: command<PathsArg, Record<string, AdjustRecord>>(),
  adjust_set: command<PathArg & { adjust: AdjustInput }, null>(),
  adjust_set_batch: command<PathsArg & { adjust: AdjustInput }, number>(),
  adjust_clear: command<PathArg, null>(),
  adjust_clear_batch: command<PathsArg, number>(),
  adjust_warm: command<PathArg, null>(),
  adjust_preview: command<PathArg & CropArg & { adjust: AdjustInput }, { path: string; histogram: AdjustHistogram }>(),
  adjust_histogram: command<PathArg & CropArg, AdjustHistogram>(),
  adjust_before: command<PathArg & CropArg, string>(),
  adjust_sample_wb: command<PathArg & CropArg & { x: number; y: number }, { temp: number | null; tint: number | null }>(),
  adjust_auto: command<PathArg, AutoValues>(),
  crop_auto_straighten: command<PathArg, number | null>(),
};
