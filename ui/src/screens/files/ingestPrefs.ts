// The ingest dialog's choices kept between runs in the page's storage, and
// the roster chosen in this window.
import { readStored, readStoredList, writeStored } from "../common/storage";

const PREF = "tvl-local.browse.";

export const boolPref = (key: string, dflt: boolean) => {
  const v = readStored(PREF + key);
  return v === null ? dflt : v === "true";
};

export const listPref = (key: string): string[] => readStoredList(PREF + key);

export const textPref = (key: string) => readStored(PREF + key);
export const setPref = (key: string, value: string) => writeStored(PREF + key, value);

const ROSTER_PREF = "tvl-local.browse.ingestRosterId";

// The roster chosen in this window; it does not outlive the window.
export function sessionRoster(): number | null {
  try {
    const n = Number(sessionStorage.getItem(ROSTER_PREF) ?? "");
    return Number.isInteger(n) && n > 0 ? n : null;
  } catch {
    // storage unavailable: the default
    return null;
  }
}

export function storeSessionRoster(id: number | null) {
  try {
    if (id === null) sessionStorage.removeItem(ROSTER_PREF);
    else sessionStorage.setItem(ROSTER_PREF, String(id));
  } catch {
    // no session storage: the choice lasts while the dialog is open
  }
}
