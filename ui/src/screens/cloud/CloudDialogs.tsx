// The Cloud screen's dialogs: the folder picker they share, the typed
// "Delete" confirmation, the new gallery, gallery settings and new folder
// dialogs, the share links and the stop-upload prompt.
import { useMemo, useState } from "react";

import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { errorText } from "../common/text";
import { ancestorsOf, buildTree, deleteConfirmed, deleteText, expiresAt, folderName, galleryTitle, newGalleryPlace, shareAddress, sharePassword, treeRows, type DeleteTarget } from "./cloudRules";
import { ChevronDownIcon, ChevronRightIcon } from "../../frame/icons";
import type { CloudFolder, CloudGallery, CloudShareLink } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

// --- Folder picker -----------------------------------------------------------

export function FolderPicker({ folders, value, onChange, rootLabel, allowed, hint, label }: { folders: readonly CloudFolder[]; value: string | null; onChange: (id: string | null) => void; rootLabel: string; allowed: (id: string | null) => boolean; hint: string; label: string }) {
  const tree = useMemo(() => buildTree(folders, []), [folders]);
  // Top-level folders and the chosen one's ancestors open again whenever the
  // choice or the folders change.
  const opening = useMemo(() => new Set([...folders.filter((f) => !f.parent_folder_id).map((f) => f.folder_id), ...ancestorsOf(folders, value)]), [folders, value]);
  const [open, setOpen] = useState<Set<string>>(opening);
  const [openedFor, setOpenedFor] = useState(opening);
  if (openedFor !== opening) {
    setOpenedFor(opening);
    setOpen(opening);
  }
  const rows = treeRows(tree, open, false);
  const entry = (id: string | null, text: string, depth: number, arrow: React.ReactNode) => {
    const ok = allowed(id);
    return (
      <div key={id ?? ""} className="flex items-center" style={{ paddingLeft: 10 + 16 * depth }}>
        {arrow}
        <button type="button" role="radio" aria-checked={value === id} disabled={!ok} title={ok ? undefined : hint} className={`flex-1 rounded px-1 text-left ${value === id ? "bg-blue-600/20 font-medium" : ""} ${ok ? "" : "opacity-40"}`} onClick={() => ok && onChange(id)}>
          {text}
        </button>
      </div>
    );
  };
  return (
    <div className="text-sm">
      <span className="block font-medium">{label}</span>
      <div role="radiogroup" aria-label={label} className="max-h-48 overflow-auto rounded border py-1">
        {entry(null, rootLabel, 0, <span className="w-4" />)}
        {rows.map((r) =>
          r.kind === "folder"
            ? entry(
                r.folder.folder_id,
                folderName(r.folder),
                r.depth + 1,
                r.hasChildren ? (
                  <button type="button" className="w-4 text-xs" aria-label={r.expanded ? "Collapse" : "Expand"} onClick={() => setOpen((s) => toggled(s, r.folder.folder_id))}>
                    {r.expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}
                  </button>
                ) : (
                  <span className="w-4" />
                ),
              )
            : null,
        )}
        {folders.length === 0 && <p className="px-2 text-xs tl-muted">No folders yet — this will be the first.</p>}
      </div>
    </div>
  );
}

export function FolderIcon() {
  return (
    <svg aria-hidden width="14" height="12" viewBox="0 0 14 12" className="inline-block shrink-0 fill-current opacity-60">
      <path d="M0 1.5A1.5 1.5 0 0 1 1.5 0h3.6l1.4 1.6h6A1.5 1.5 0 0 1 14 3.1v7.4a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 0 10.5z" />
    </svg>
  );
}

export function toggled(s: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(s);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

// --- Shared parts ------------------------------------------------------------

// Runs one action at a time; a failure is told after its lead-in.
function useOneAtATime(): [boolean, (work: () => Promise<void>, failLead: string) => Promise<void>] {
  const { showToast } = useToast();
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<void>, failLead: string) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } catch (e) {
      showToast(`${failLead}${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };
  return [busy, run];
}

function CancelAnd({ onCancel, label, disabled, onClick, kind = "primary" }: { onCancel: () => void; label: string; disabled: boolean; onClick: () => void; kind?: "primary" | "danger" }) {
  return (
    <>
      <button type="button" className="tl-btn" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className={`tl-btn tl-btn-${kind}`} disabled={disabled} onClick={onClick}>
        {label}
      </button>
    </>
  );
}

// --- Delete confirmation -------------------------------------------------------

export function ConfirmDeleteDialog({ target, busy, onCancel, onConfirm }: { target: DeleteTarget; busy: boolean; onCancel: () => void; onConfirm: () => void }) {
  const [typed, setTyped] = useState("");
  const ok = deleteConfirmed(typed) && !busy;
  return (
    <ModalDialog
      open
      onClose={onCancel}
      title="Confirm delete"
      onEnter={() => ok && onConfirm()}
      actions={<CancelAnd onCancel={onCancel} label="Delete" kind="danger" disabled={!ok} onClick={onConfirm} />}
    >
      <p className="mb-3 text-sm">{deleteText(target)}</p>
      <label className="block text-sm">
        Type "Delete" to confirm
        <input className="tl-input mt-1 w-full" autoFocus value={typed} onChange={(e) => setTyped(e.target.value)} />
      </label>
    </ModalDialog>
  );
}

// --- New gallery ---------------------------------------------------------------

export function NewGalleryDialog({ folders, allowed, current, onClose, onCreated }: { folders: readonly CloudFolder[]; allowed: (id: string | null) => boolean; current: string | null; onClose: () => void; onCreated: (g: CloudGallery) => void }) {
  const { showToast } = useToast();
  const [title, setTitle] = useState("");
  const [date, setDate] = useState("");
  const [place, setPlace] = useState<string | null>(() => newGalleryPlace(current, folders, allowed));
  const [busy, run] = useOneAtATime();
  const create = () => {
    if (title.trim() === "") return showToast("Give the gallery a title.", "error");
    return run(async () => {
      const g = await callCommand("cloud_create_gallery", { input: { title: title.trim(), event_date: date.trim() || null, folder_id: place } });
      showToast(`Created "${g.gallery_title || title.trim()}"`, "success");
      onCreated(g);
    }, "Couldn't create gallery: ");
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title="New cloud gallery"
      actions={<CancelAnd onCancel={onClose} label="Create" disabled={busy || !allowed(place)} onClick={() => void create()} />}
    >
      <div className="space-y-3 text-sm">
        <label className="block">
          Title
          <input className="tl-input mt-1 w-full" autoFocus value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="block">
          Event date (optional)
          <input type="date" className="tl-input mt-1 w-full" value={date} onChange={(e) => setDate(e.target.value)} />
        </label>
        <FolderPicker label="Folder" folders={folders} value={place} onChange={setPlace} rootLabel="Top level (no folder)" allowed={allowed} hint="You don't have create access here" />
      </div>
    </ModalDialog>
  );
}

// --- Gallery settings ------------------------------------------------------------

export function GallerySettingsDialog({ gallery, folders, onClose, onSaved, onDelete }: { gallery: CloudGallery; folders: readonly CloudFolder[]; onClose: () => void; onSaved: () => void; onDelete: () => void }) {
  const { showToast } = useToast();
  const [title, setTitle] = useState(gallery.gallery_title ?? "");
  const [date, setDate] = useState((gallery.event_date ?? "").slice(0, 10));
  const [folder, setFolder] = useState<string | null>(gallery.folder_id ?? null);
  const [visibility, setVisibility] = useState(gallery.visibility === "public" ? "public" : "private");
  const [downloads, setDownloads] = useState(gallery.downloads_enabled === true);
  const [busy, run] = useOneAtATime();
  const save = () => {
    if (title.trim() === "") return showToast("Gallery title can't be empty.", "error");
    return run(async () => {
      await callCommand("cloud_update_gallery", {
        galleryId: gallery.gallery_id,
        input: { title: title.trim(), event_date: date, visibility, downloads_enabled: downloads, folder_id: folder, set_folder: folder !== (gallery.folder_id ?? null) },
      });
      showToast("Gallery updated", "success");
      onSaved();
    }, "Couldn't save: ");
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title="Gallery settings"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-danger mr-auto" onClick={onDelete}>
            Delete gallery…
          </button>
          <CancelAnd onCancel={onClose} label="Save" disabled={busy} onClick={() => void save()} />
        </>
      }
    >
      <div className="space-y-3 text-sm">
        <label className="block">
          Title
          <input className="tl-input mt-1 w-full" value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="block">
          Event date
          <input type="date" className="tl-input mt-1 w-full" value={date} onChange={(e) => setDate(e.target.value)} />
        </label>
        <FolderPicker label="Folder" folders={folders} value={folder} onChange={setFolder} rootLabel="Top level (no folder)" allowed={() => true} hint="" />
        <label className="block">
          Visibility
          <select className="tl-input mt-1 w-full" value={visibility} onChange={(e) => setVisibility(e.target.value)}>
            <option value="private">Private</option>
            <option value="public">Public</option>
          </select>
        </label>
        <label className="block">
          <input type="checkbox" checked={downloads} onChange={(e) => setDownloads(e.target.checked)} /> Allow visitors to download photos
        </label>
      </div>
    </ModalDialog>
  );
}

// --- New folder ------------------------------------------------------------------

export function NewFolderDialog({ folders, onClose, onCreated }: { folders: readonly CloudFolder[]; onClose: () => void; onCreated: () => void }) {
  const { showToast } = useToast();
  const [name, setName] = useState("");
  const [parent, setParent] = useState<string | null>(null);
  const [busy, run] = useOneAtATime();
  const create = () => {
    if (name.trim() === "") return showToast("Give the folder a name.", "error");
    return run(async () => {
      await callCommand("cloud_create_folder", { input: { name: name.trim(), parent_folder_id: parent } });
      showToast(`Created folder "${name.trim()}"`, "success");
      setName("");
      setParent(null);
      onCreated();
    }, "Couldn't create folder: ");
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title="New folder"
      actions={<CancelAnd onCancel={onClose} label="Create" disabled={busy} onClick={() => void create()} />}
    >
      <div className="space-y-3 text-sm">
        <label className="block">
          Folder name
          <input className="tl-input mt-1 w-full" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <FolderPicker label="Create inside" folders={folders} value={parent} onChange={setParent} rootLabel="Top level" allowed={() => true} hint="" />
      </div>
    </ModalDialog>
  );
}

// --- Share links -----------------------------------------------------------------

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function ShareLinksDialog({ gallery, onClose }: { gallery: CloudGallery; onClose: () => void }) {
  const { showToast } = useToast();
  const [links, setLinks] = useState<CloudShareLink[] | null>(null);
  const [withPassword, setWithPassword] = useState(false);
  const [password, setPassword] = useState("");
  const [expires, setExpires] = useState(false);
  const [day, setDay] = useState("");
  const [downloads, setDownloads] = useState(true);
  const [creating, setCreating] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const [revoking, setRevoking] = useState(false);
  const [now] = useState(() => Date.now());

  const listed = usePromised(
    (stillAsked) =>
      callCommand("cloud_list_shares", { galleryId: gallery.gallery_id }).catch((e: unknown) => {
        if (stillAsked()) showToast(`Couldn't load share links: ${errorText(e)}`, "error");
        return [] as CloudShareLink[];
      }),
    [gallery.gallery_id, showToast],
  );
  // Each list read shows; links made or deleted here change it in place.
  const [adopted, setAdopted] = useState(listed);
  if (listed !== adopted) {
    setAdopted(listed);
    if (listed) setLinks(listed);
  }

  const create = async () => {
    if (creating) return;
    if (withPassword && password.trim() === "") return showToast("Enter a password, or turn the password off.", "error");
    if (expires && !day) return showToast("Pick an expiration date, or turn expiry off.", "error");
    setCreating(true);
    try {
      const pw = withPassword ? password.trim() : null;
      let link = await callCommand("cloud_create_share", { input: { gallery_id: gallery.gallery_id, password: pw, allow_download: downloads, expires_at: expires ? expiresAt(day) : null } });
      // A reply without the token: the gallery's list has it.
      if (!link.share_token) {
        const listed = await callCommand("cloud_list_shares", { galleryId: gallery.gallery_id }).catch(traceFailure("cloud_list_shares", []));
        const same = listed.find((x) => x.share_id === link.share_id);
        if (same?.share_token) link = { ...link, share_token: same.share_token };
      }
      const shown = pw ? { ...link, has_password: true, password_plain: pw } : { ...link, password_plain: null };
      setLinks((l) => [shown, ...(l ?? [])]);
      setWithPassword(false);
      setPassword("");
      setExpires(false);
      setDay("");
      showToast("Share link created", "success");
      const address = shareAddress(link.share_token);
      if (address) void navigator.clipboard?.writeText(address).catch(traceFailure("writeText"));
    } catch (e) {
      showToast(`Couldn't create the share link: ${errorText(e)}`, "error");
    } finally {
      setCreating(false);
    }
  };

  const revoke = async (id: string) => {
    if (armed !== id) return setArmed(id);
    setRevoking(true);
    try {
      await callCommand("cloud_delete_share", { shareId: id });
      setLinks((l) => (l ?? []).filter((x) => x.share_id !== id));
      showToast("Share link revoked", "success");
    } catch (e) {
      showToast(`Couldn't revoke: ${errorText(e)}`, "error");
    } finally {
      setArmed(null);
      setRevoking(false);
    }
  };

  const copy = (text: string) =>
    navigator.clipboard.writeText(text).then(
      () => showToast("Share link copied", "success", { id: "share-copy" }),
      () => showToast("Couldn't copy — select the URL manually", "error", { id: "share-copy" }),
    );

  return (
    <ModalDialog open onClose={onClose} title={`Share links — ${galleryTitle(gallery)}`} widthClass="max-w-2xl" actions={<button type="button" className="tl-btn tl-btn-primary" onClick={onClose}>Done</button>}>
      <section className="mb-4 space-y-2 rounded border p-3 text-sm">
        <h3 className="font-medium">New share link</h3>
        <label className="mr-3">
          <input
            type="checkbox"
            checked={withPassword}
            onChange={(e) => {
              setWithPassword(e.target.checked);
              if (e.target.checked && password === "") setPassword(sharePassword());
            }}
          />{" "}
          Require password
        </label>
        <label className="mr-3">
          <input type="checkbox" checked={expires} onChange={(e) => setExpires(e.target.checked)} /> Expires
        </label>
        <label>
          <input type="checkbox" checked={downloads} onChange={(e) => setDownloads(e.target.checked)} /> Allow downloads
        </label>
        {withPassword && (
          <div className="flex items-end gap-2">
            <label className="flex-1">
              Password
              <input className="tl-input w-full" value={password} onChange={(e) => setPassword(e.target.value)} />
            </label>
            <button type="button" className="tl-btn" onClick={() => setPassword(sharePassword())}>
              Generate
            </button>
          </div>
        )}
        {expires && (
          <label className="block">
            Expires on
            <input type="date" className="tl-input w-full" value={day} onChange={(e) => setDay(e.target.value)} />
          </label>
        )}
        <button type="button" className="tl-btn tl-btn-primary" disabled={creating} onClick={() => void create()}>
          Create link
        </button>
      </section>
      {links === null ? (
        <p className="tl-muted">Loading share links…</p>
      ) : links.length === 0 ? (
        <p className="tl-muted">No share links yet — create one above to give clients a view-only URL for this gallery.</p>
      ) : (
        <ul className="space-y-2 text-sm">
          {links.map((l) => {
            const expired = !!l.expires_at && Date.parse(l.expires_at) < now;
            const address = shareAddress(l.share_token);
            return (
              <li key={l.share_id} className={`rounded border p-2 ${expired ? "opacity-60" : ""}`} data-testid="share-link">
                <div className="flex items-center gap-2">
                  {address ? <code className="flex-1 truncate">{address}</code> : <span className="tl-muted flex-1">The service gave no address for this link yet — open the dialog again to load it.</span>}
                  <span className="rounded border px-1 text-xs">{expired ? "Expired" : l.visibility === "password" ? "Password" : "Public"}</span>
                  <button type="button" className="tl-btn" disabled={!address} onClick={() => address && void copy(address)}>
                    Copy
                  </button>
                  <button type="button" className="tl-btn tl-btn-danger" disabled={revoking} onClick={() => void revoke(l.share_id)}>
                    {armed === l.share_id ? "Confirm revoke" : "Revoke"}
                  </button>
                </div>
                <div className="text-xs tl-muted">
                  {[
                    l.visibility === "password" ? `Password: ${l.password_plain ?? "••••••"}` : null,
                    l.allow_download === false ? "Downloads off" : "Downloads on",
                    l.expires_at ? `${expired ? "Expired" : "Expires"} ${l.expires_at.slice(0, 10)}` : null,
                    `${plural(l.view_count ?? 0, "view")} · ${plural(l.download_count ?? 0, "download")}`,
                    l.created_at ? `Created ${new Date(l.created_at).toLocaleDateString()}` : null,
                  ]
                    .filter(Boolean)
                    .join(" · ")}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </ModalDialog>
  );
}

// --- Stop an upload ----------------------------------------------------------------

export function StopDialog({ lines, onKeep, onStop }: { lines: [string, string]; onKeep: () => void; onStop: () => void }) {
  return (
    <ModalDialog
      open
      onClose={onKeep}
      title="Stop sending?"
      actions={
        <>
          <button type="button" className="tl-btn" onClick={onKeep}>
            Keep sending
          </button>
          <button type="button" className="tl-btn tl-btn-danger" onClick={onStop}>
            Stop sending
          </button>
        </>
      }
    >
      <p className="text-sm">{lines[0]}</p>
      <p className="text-sm">{lines[1]}</p>
    </ModalDialog>
  );
}
