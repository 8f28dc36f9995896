// The crop and edit modes' remembered tool choices, kept in the page's local
// storage; they are a convenience, so a storage that refuses loses nothing.
import { readStored, writeStored } from "../common/storage";

export const PREF = {
  grid: "tvl-local.preview.cropGrid",
  orientation: "tvl-local.preview.cropOrientation",
  tone: "tvl-local.preview.toneMode",
  group: "tvl-local.preview.adjustGroup.",
};

export const readPref = (key: string, fallback: string) => readStored(key) ?? fallback;

export const writePref = (key: string, value: string) => writeStored(key, value);
