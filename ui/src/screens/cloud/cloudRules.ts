// The gallery browser's rules apart from its screen: the folder tree, the
// rights of the signed-in user, image addresses on the image host, the
// grid's texts and selection, deletes and downloads grouped by gallery.
//
// Ids and names come from the service; they are only ever keys of a Map or
// a Set here, never of a plain object, so an id such as "constructor" or
// "__proto__" cannot reach an object's prototype.
import { localeBase } from "../common/text";
import type { CloudFolder, CloudFolderAccess, CloudGallery, CloudIdentity, CloudPhoto } from "../../host/contract";

export const PAGE_SIZE = 100;
export const SEARCH_WAIT_MS = 350;
export const SCROLL_PAGING_PX = 600;
export const TOKEN_CHECK_MS = 30 * 60_000;
export const TOKEN_REFRESH_AGE_MS = 12 * 3600_000;
export const PROGRESS_TOAST_MS = 60_000;
export const UPLOAD_EXTENSIONS = ["jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "tif", "tiff", "cr2", "cr3", "nef", "arw", "raf", "orf", "rw2", "dng"];

// The image host and the web host of the online gallery service: the
// build's until the program has said which ones it uses (setCloudHosts).
export const IMAGE_HOST = "https://photos.tarnsvale.cloud";
export const WEB_HOST = "https://tarnsvale.cloud";
const hosts = { web: WEB_HOST, photo: IMAGE_HOST };
export function setCloudHosts(web: string, photo: string): void {
  if (/^https?:\/\//.test(web)) hosts.web = web.replace(/\/+$/, "");
  if (/^https?:\/\//.test(photo)) hosts.photo = photo.replace(/\/+$/, "");
}

export const lastGalleryKey = (clientId: string) => `tvl-local.cloud.lastGallery.${clientId}`;
export const folderExpandedKey = (clientId: string) => `tvl-local.cloud.folderExpanded.${clientId}`;

// A name the service sent that must never become a key of a plain object.
export function refusedKey(key: string): boolean {
  return key === "__proto__";
}

// A plain object built from entries whose keys may come from outside: no
// prototype, and "__proto__" refused.
export function keyedObject<V>(entries: Iterable<readonly [string, V]>): Record<string, V> {
  const out = Object.create(null) as Record<string, V>;
  for (const [k, v] of entries) {
    if (refusedKey(k)) throw new Error(`Refused the key "${k}"`);
    out[k] = v;
  }
  return out;
}

// --- Access ----------------------------------------------------------------

export type FolderSet = ReadonlySet<string> | null;
export type Access = { uploadable: FolderSet; managed: FolderSet; manageable: FolderSet; folderAdmin: FolderSet; downloadable: FolderSet };
export const OPEN_ACCESS: Access = { uploadable: null, managed: null, manageable: null, folderAdmin: null, downloadable: null };

const asSet = (ids: string[] | null | undefined): FolderSet => (ids == null ? null : new Set(ids));
export function accessOf(reply: CloudFolderAccess): Access {
  return {
    uploadable: asSet(reply.uploadable_folder_ids),
    managed: asSet(reply.managed_folder_ids),
    manageable: asSet(reply.manageable_folder_ids),
    folderAdmin: asSet(reply.folder_admin_folder_ids),
    downloadable: asSet(reply.downloadable_folder_ids),
  };
}

// A restricting set never admits the top level.
export function admits(set: FolderSet, folderId: string | null | undefined): boolean {
  if (set === null) return true;
  return !!folderId && set.has(folderId);
}

export function isAdministrator(me: Pick<CloudIdentity, "role" | "can_manage_galleries">): boolean {
  // The service also answers a plain "admin" for an account's administrator.
  return me.role === "site_admin" || me.role === "client_admin" || me.role === "admin" || me.can_manage_galleries === true;
}

export type GalleryRights = { upload: boolean; manage: boolean; download: boolean };
export function galleryRights(me: CloudIdentity, gallery: CloudGallery | null, access: Access): GalleryRights {
  if (!gallery) return { upload: false, manage: false, download: false };
  const boss = isAdministrator(me) || (!!gallery.photographer_id && gallery.photographer_id === me.user_id);
  const f = gallery.folder_id;
  return {
    upload: boss || (me.can_upload === true && admits(access.uploadable, f)),
    manage: boss || admits(access.managed, f),
    download: boss || (me.can_download_originals !== false && admits(access.downloadable, f)),
  };
}

export function accountRights(me: CloudIdentity, access: Access): { createGalleries: boolean; createFolders: boolean } {
  const boss = isAdministrator(me);
  return {
    createGalleries: boss || access.manageable === null || access.manageable.size > 0,
    createFolders: boss || access.folderAdmin === null || access.folderAdmin.size > 0,
  };
}

// --- Folder tree -----------------------------------------------------------

export const folderName = (f: CloudFolder) => f.folder_name || "Untitled folder";
export const galleryTitle = (g: Pick<CloudGallery, "gallery_title">) => g.gallery_title || "Untitled gallery";
const byFolderName = (a: CloudFolder, b: CloudFolder) => localeBase(a.folder_name ?? "", b.folder_name ?? "");
export const byGalleryTitle = (a: CloudGallery, b: CloudGallery) => localeBase(a.gallery_title ?? "", b.gallery_title ?? "");

export type Tree = {
  // Folders by parent (null: top level), galleries by folder (null: top level).
  folders: Map<string | null, CloudFolder[]>;
  galleries: Map<string | null, CloudGallery[]>;
  // Galleries in each folder and all its subfolders.
  counts: Map<string, number>;
};

function push<K, V>(m: Map<K, V[]>, k: K, v: V) {
  const list = m.get(k);
  if (list) list.push(v);
  else m.set(k, [v]);
}

export function buildTree(folders: readonly CloudFolder[], galleries: readonly CloudGallery[]): Tree {
  const known = new Set(folders.map((f) => f.folder_id));
  const byParent = new Map<string | null, CloudFolder[]>();
  // A folder whose parent is not listed (or is itself) shows at the top level.
  for (const f of folders) {
    const p = f.parent_folder_id && known.has(f.parent_folder_id) && f.parent_folder_id !== f.folder_id ? f.parent_folder_id : null;
    push(byParent, p, f);
  }
  const byFolder = new Map<string | null, CloudGallery[]>();
  for (const g of galleries) push(byFolder, g.folder_id && known.has(g.folder_id) ? g.folder_id : null, g);
  for (const list of byParent.values()) list.sort(byFolderName);
  for (const list of byFolder.values()) list.sort(byGalleryTitle);

  const counts = new Map<string, number>();
  const countOf = (id: string, seen: Set<string>): number => {
    const done = counts.get(id);
    if (done !== undefined) return done;
    if (seen.has(id)) return 0;
    seen.add(id);
    let n = byFolder.get(id)?.length ?? 0;
    for (const child of byParent.get(id) ?? []) n += countOf(child.folder_id, seen);
    counts.set(id, n);
    return n;
  };
  for (const f of folders) countOf(f.folder_id, new Set());
  return { folders: byParent, galleries: byFolder, counts };
}

export type TreeRow =
  | { kind: "folder"; folder: CloudFolder; depth: number; count: number; expanded: boolean; hasChildren: boolean }
  | { kind: "gallery"; gallery: CloudGallery; depth: number };

// The visible rows: at each level the folders, then the galleries; a folder
// that sits in a loop of parents is shown once.
export function treeRows(tree: Tree, expanded: ReadonlySet<string>, withGalleries = true): TreeRow[] {
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const folder of tree.folders.get(parent) ?? []) {
      if (seen.has(folder.folder_id)) continue;
      seen.add(folder.folder_id);
      const open = expanded.has(folder.folder_id);
      const hasChildren = (tree.folders.get(folder.folder_id)?.length ?? 0) > 0 || (withGalleries && (tree.galleries.get(folder.folder_id)?.length ?? 0) > 0);
      rows.push({ kind: "folder", folder, depth, count: tree.counts.get(folder.folder_id) ?? 0, expanded: open, hasChildren });
      if (open) walk(folder.folder_id, depth + 1);
    }
    if (withGalleries) for (const gallery of tree.galleries.get(parent) ?? []) rows.push({ kind: "gallery", gallery, depth });
  };
  walk(null, 0);
  return rows;
}

export function filteredGalleries(galleries: readonly CloudGallery[], filter: string): CloudGallery[] {
  const q = filter.trim().toLowerCase();
  return galleries.filter((g) => (g.gallery_title ?? "").toLowerCase().includes(q)).sort(byGalleryTitle);
}

// The stored expanded folders that still exist; with nothing stored, every
// top-level folder.
export function initialExpanded(stored: string | null, folders: readonly CloudFolder[]): Set<string> {
  const ids = new Set(folders.map((f) => f.folder_id));
  if (stored !== null) {
    try {
      const list: unknown = JSON.parse(stored);
      if (Array.isArray(list)) return new Set(list.filter((x): x is string => typeof x === "string" && ids.has(x)));
    } catch {
      // unreadable: as if nothing was stored
    }
  }
  return new Set(folders.filter((f) => !f.parent_folder_id).map((f) => f.folder_id));
}

// The chosen folder and its ancestors, for a folder picker to open.
export function ancestorsOf(folders: readonly CloudFolder[], id: string | null): string[] {
  const parent = new Map(folders.map((f) => [f.folder_id, f.parent_folder_id] as const));
  const out: string[] = [];
  let at = id;
  while (at && parent.has(at) && !out.includes(at)) {
    out.push(at);
    at = parent.get(at) ?? null;
  }
  return out;
}

// The place a new gallery starts in: the current gallery's folder when
// allowed, else the top level when allowed, else the first allowed folder.
export function newGalleryPlace(current: string | null, folders: readonly CloudFolder[], allowed: (id: string | null) => boolean): string | null {
  if (allowed(current)) return current;
  if (allowed(null)) return null;
  return folders.find((f) => allowed(f.folder_id))?.folder_id ?? null;
}

// --- Image addresses -------------------------------------------------------

const isAbsolute = (key: string) => /^[a-z][a-z0-9+.-]*:\/\//i.test(key);

function versionSuffix(updatedAt: string | null | undefined): string {
  if (!updatedAt) return "";
  const ms = Date.parse(updatedAt);
  return Number.isFinite(ms) ? `?v=${Math.trunc(ms / 1000)}` : "";
}

function rendition(width: number): string | null {
  if (width <= 300) return "thumb";
  if (width <= 700) return "card";
  if (width <= 1300) return "preview";
  if (width <= 1800) return "large";
  if (width <= 2400) return "xlarge";
  return null;
}

function withRendition(key: string, name: string): string {
  const slash = key.lastIndexOf("/");
  return slash < 0 ? `_v/${name}/${key}` : `${key.slice(0, slash + 1)}_v/${name}/${key.slice(slash + 1)}`;
}

export function imageUrl(key: string, width = 400, updatedAt?: string | null, variantToken?: string | null, host = hosts.photo): string {
  if (isAbsolute(key)) return key;
  const suffix = versionSuffix(updatedAt);
  const at = (path: string) => `${host}/${path}`;
  if (key.startsWith("galleries/") || key.startsWith("live-uploads/")) {
    const r = rendition(width);
    if (r) {
      let url = at(withRendition(key, r)) + suffix;
      if (variantToken) url += `${url.includes("?") ? "&" : "?"}vt=${encodeURIComponent(variantToken)}`;
      return url;
    }
  } else if (key.startsWith("people/") && !key.startsWith("people/references/") && key !== "pending" && width <= 600) {
    return at(withRendition(key, "headshot")) + suffix;
  }
  return at(`cdn-cgi/image/width=${width},quality=80,fit=cover/${key}`) + suffix;
}

export const fullSizeUrl = (key: string, updatedAt?: string | null, host = hosts.photo) => (isAbsolute(key) ? key : `${host}/${key}${versionSuffix(updatedAt)}`);
export const fallbackThumbUrl = (key: string, host = hosts.photo) => (isAbsolute(key) ? key : `${host}/cdn-cgi/image/width=400,quality=80,fit=cover/${key}`);

// --- Photo texts -----------------------------------------------------------

export const text = (v: unknown): string => (typeof v === "string" ? v : "");
export const photoName = (p: CloudPhoto) => text(p.display_name) || text(p.photo_filename) || text(p.original_filename);

export function nameList(v: unknown): string[] {
  return text(v)
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

export function peopleOf(p: CloudPhoto): string[] {
  const all = new Set([...nameList(p.approved_people), ...nameList(p.persons_shown), ...nameList(p.xmp_persons)]);
  return [...all].sort(localeBase);
}

export function extensionOf(p: CloudPhoto): string {
  const name = text(p.original_filename) || text(p.photo_filename) || text(p.photo_url);
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toUpperCase() : "";
}

export function countsLine(loaded: number, total: number | null, query: string, all: boolean): string {
  if (total === null) return "Loading…";
  return `${loaded} of ${total}${query ? ` matching "${query}"` : ""}${all ? " across all galleries" : ""} loaded`;
}

export function emptyGridText(query: string, all: boolean): string {
  return query ? `No photos match "${query}"${all ? " in any gallery" : ""}.` : "This gallery has no photos yet.";
}

// --- Selection -------------------------------------------------------------

export type Mods = { ctrl: boolean; shift: boolean };
export type Selection = { selected: Set<string>; anchor: number | null };

export function clickSelection(s: Selection, ids: readonly string[], index: number, mods: Mods): Selection {
  const id = ids[index];
  if (id === undefined) return s;
  if (mods.shift && s.anchor !== null) {
    const [lo, hi] = s.anchor < index ? [s.anchor, index] : [index, s.anchor];
    const range = ids.slice(lo, hi + 1);
    return { selected: new Set(mods.ctrl ? [...s.selected, ...range] : range), anchor: s.anchor };
  }
  if (mods.ctrl) {
    const next = new Set(s.selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { selected: next, anchor: index };
  }
  return { selected: new Set([id]), anchor: index };
}

export function focusIndex(s: Selection, ids: readonly string[]): number {
  if (s.anchor !== null && s.anchor < ids.length) return s.anchor;
  const first = ids.findIndex((id) => s.selected.has(id));
  return first >= 0 ? first : 0;
}

// --- Deletes and downloads -------------------------------------------------

// The chosen photos by gallery, in the order of the chosen ids; a photo
// without a gallery belongs to the open one.
export function byGallery(ids: readonly string[], photos: readonly CloudPhoto[], current: string): Map<string, string[]> {
  const galleryOf = new Map(photos.map((p) => [p.photo_id, text(p.gallery_id) || current] as const));
  const out = new Map<string, string[]>();
  for (const id of ids) push(out, galleryOf.get(id) ?? current, id);
  return out;
}

export const deleteConfirmed = (typed: string) => typed.trim().toLowerCase() === "delete";

export type DeleteTarget = { kind: "photos"; ids: string[] } | { kind: "gallery"; id: string; title: string };
export function deleteText(t: DeleteTarget): string {
  const what = t.kind === "photos" ? `${t.ids.length} photo${t.ids.length === 1 ? "" : "s"}` : `the gallery "${t.title}" and ALL its photos`;
  return `This permanently deletes ${what} from Tarnsvale Cloud, including face-match data. This cannot be undone.`;
}

// A delete failure names its photo first; the toast shows the reason alone.
export const withoutPhotoId = (failure: string) => failure.replace(/^[0-9a-fA-F-]{32,36}:\s*/, "");

export function deleteToast(deleted: number, failed: readonly string[]): { text: string; ok: boolean } {
  if (failed.length > 0) {
    const first = failed[0] ? `: ${withoutPhotoId(failed[0])}` : "";
    return { text: `Deleted ${deleted} — ${failed.length} failed${first}`, ok: false };
  }
  return { text: `Deleted ${deleted} photo${deleted === 1 ? "" : "s"}`, ok: true };
}

export type Progress = { kind: string; done: number; total: number; failed: number; filename?: string | null; note?: string | null };
export function transferToastText(p: Progress): string {
  if (p.note) return `${p.note}…`;
  const verb = p.kind === "delete" ? "Deleting " : "Downloading ";
  return `${verb}${p.done}/${p.total}${p.failed > 0 ? ` (${p.failed} failed)` : ""}${p.filename ? ` — ${p.filename}` : ""}`;
}

// --- Share links -----------------------------------------------------------

const PASSWORD_ALPHABET = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ23456789";
export function sharePassword(random: (n: number) => Uint32Array = (n) => crypto.getRandomValues(new Uint32Array(n))): string {
  return [...random(10)].map((r) => PASSWORD_ALPHABET[r % PASSWORD_ALPHABET.length]).join("");
}
// A link's public address; null while the service has given it no token.
export const shareAddress = (token: string | null) => (token ? `${hosts.web}/s/${token}` : null);
// The end of the chosen day in local time, as UTC.
export const expiresAt = (day: string) => new Date(`${day}T23:59:59`).toISOString();

// A random UUID, or the time and eight random base-36 characters.
export function makeRunId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now()}-${Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("")}`;
}
