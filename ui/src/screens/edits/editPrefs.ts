// The crop and edit modes' remembered tool choices, kept in the page's local
// storage; they are a convenience, so a storage that refuses loses nothing.
export const PREF = {
  grid: "tvl-local.preview.cropGrid",
  orientation: "tvl-local.preview.cropOrientation",
  tone: "tvl-local.preview.toneMode",
  group: "tvl-local.preview.adjustGroup.",
};

export const readPref = (key: string, fallback: string) => {
  try {
    return localStorage.getItem(key) ?? fallback;
  } catch {
    // storage unavailable: the default
    return fallback;
  }
};

export const writePref = (key: string, value: string) => {
  try {
    localStorage.setItem(key, value);
  } catch {
    // preferences are a convenience
  }
};
