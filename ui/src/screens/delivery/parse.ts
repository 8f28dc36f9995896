import { callCommand } from "../../host/callCommand";
import { traceFailure } from "../../frame/activity";

// Number fields of the delivery forms: the whole number at the start of a text.
export function leadingInt(text: string): number | null {
  const m = /^\s*(-?\d+)/.exec(text);
  return m ? Number.parseInt(m[1], 10) : null;
}

export const ANCHORS: [string, string][] = [
  ["top-left", "Top left"],
  ["top-center", "Top center"],
  ["top-right", "Top right"],
  ["center-left", "Center left"],
  ["center", "Center"],
  ["center-right", "Center right"],
  ["bottom-left", "Bottom left"],
  ["bottom-center", "Bottom center"],
  ["bottom-right", "Bottom right"],
];

export function anchorLabel(position: string): string {
  return ANCHORS.find(([v]) => v === position)?.[1] ?? position;
}

export const SHARPEN_LABELS: Record<string, string> = { off: "Off", low: "Low", standard: "Standard", high: "High" };

export const SEQ_TOKEN = /\{seqn?(:[^}]*)?\}/i;

// The texts about where a password is kept: sealed in the secrets file of
// this computer, whose key the desktop keyring (the Secret Service) holds, or
// a private key file where no keyring answers.
export const PASSWORD_STORE_HINT = "Sealed in this computer's secrets file; its key is kept in the desktop keyring (the Secret Service), or in a private key file where no keyring answers (Settings › About says which). Never written to the database or the logs.";
// Where a password just saved went: the keyring, or the private key file and why.
export async function passwordSavedText(what: string): Promise<string> {
  try {
    const storage = await callCommand("secrets_storage_status");
    if (storage.kind === "key_file") {
      const why = storage.reason ? ` (the Secret Service was not used: ${storage.reason})` : "";
      return `${what} — sealed with a key kept in a private file in ${storage.folder ?? "the configuration folder"}${why}`;
    }
    return `${what} — sealed with a key kept in the desktop keyring`;
  } catch (e) {
    traceFailure("secrets_storage_status")(e);
    return what;
  }
}
export const PASSWORD_FIELD_HINT = "Sealed in the secrets file with a key from the desktop keyring or its private key file, never in the database";
