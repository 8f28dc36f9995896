// Extension classes the image requests of the browse screen and the viewers
// go by (the lower-cased text after the last dot of the file name).

export const RAW_EXTENSIONS: ReadonlySet<string> = new Set([
  "cr2", "cr3", "nef", "nrw", "arw", "sr2", "raf", "orf", "rw2", "dng", "pef", "srw", "x3f", "iiq",
  "3fr", "crw", "mrw", "rwl", "erf", "mef", "mos", "kdc", "dcr", "dcs", "k25", "fff", "gpr", "srf",
]);

// Shown through a back-end render because the web view does not draw them.
const VIEW_FORMATS: ReadonlySet<string> = new Set([
  "ai", "avif", "indd", "gif", "bmp", "ico", "svg", "tga", "ppm", "pgm", "pbm", "pnm", "pam", "hdr", "exr", "qoi",
  "pdf", "eps", "jp2", "j2c", "j2k", "jxl",
]);
const WEBVIEW_DRAWS: ReadonlySet<string> = new Set(["gif", "bmp", "ico", "svg", "avif"]);
const PREVIEWED_RASTER: ReadonlySet<string> = new Set(["psd", "psb", "tif", "tiff", "heic", "heif"]);

export function extensionOf(fileName: string): string {
  const name = fileName.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export const isRaw = (ext: string) => RAW_EXTENSIONS.has(ext);
export const isViewFormat = (ext: string) => VIEW_FORMATS.has(ext);
export const webviewDraws = (ext: string) => WEBVIEW_DRAWS.has(ext);
export const isLayered = (ext: string) => ext === "psd" || ext === "psb";

// The main image of a viewer comes from `browse_preview` for these.
export function needsBackendPreview(ext: string): boolean {
  return (isViewFormat(ext) && !webviewDraws(ext)) || isRaw(ext) || PREVIEWED_RASTER.has(ext);
}

// Raw files, view formats and layered files never get the viewers' thumbnail
// prefetch, fit or managed previews.
export function skipsViewerExtras(ext: string): boolean {
  return isRaw(ext) || isViewFormat(ext) || isLayered(ext);
}
