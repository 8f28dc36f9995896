// The update check: the manifest at "/updates/latest.json" of the update
// service (the setting `update_service_url`, else the build's), which
// the program fetches (command `update_check`) only while the setting
// `update_check_enabled` is "true"; the page never reaches the network itself.
export const TRUSTED_DOWNLOAD_HOST = "downloads.tarnsvale.cloud";

export type Manifest = {
  version?: string;
  min_version?: string;
  min_version_message?: string;
  "windows-x86_64"?: { exe_url?: string };
  "darwin-aarch64"?: { dmg_url?: string };
};

// Numeric comparison of the first three dotted parts; true when a is newer.
export function isNewer(a: string, b: string): boolean {
  const parts = (s: string) => {
    const p = String(s).split(".").map((x) => (/^\d+$/.test(x.trim()) ? parseInt(x, 10) : 0));
    while (p.length < 3) p.push(0);
    return p;
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) {
    if (x[i] !== y[i]) return x[i] > y[i];
  }
  return false;
}

export function downloadUrl(m: Manifest, userAgent: string): string | null {
  const url = /Windows/i.test(userAgent) ? m["windows-x86_64"]?.exe_url : m["darwin-aarch64"]?.dmg_url;
  return typeof url === "string" && url !== "" ? url : null;
}

export function trustedDownload(url: string, host = TRUSTED_DOWNLOAD_HOST): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "https:" && u.hostname === host && u.username === "" && u.password === "";
  } catch {
    // not a URL: not trusted
    return false;
  }
}
