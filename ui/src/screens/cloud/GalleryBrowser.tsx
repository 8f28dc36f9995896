// The gallery browser of one Cloud account: the folder tree of galleries,
// the photos of the open gallery with person search and paging, selection,
// upload, download, delete, share links, gallery settings, the photo viewer
// and the match review. Built anew for every account.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore, type MouseEvent as ReactMouseEvent } from "react";
import { createPortal } from "react-dom";

import { useTasks } from "../../frame/tasks";
import { useToast } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { useCommand, useEachAnswer, usePromised } from "../../host/useCommand";
import { readStored, writeStored } from "../common/storage";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { ConfirmDeleteDialog, FolderIcon, GallerySettingsDialog, NewFolderDialog, NewGalleryDialog, ShareLinksDialog, StopDialog, toggled } from "./CloudDialogs";
import {
  OPEN_ACCESS,
  PAGE_SIZE,
  PROGRESS_TOAST_MS,
  SCROLL_PAGING_PX,
  TOKEN_CHECK_MS,
  UPLOAD_EXTENSIONS,
  accessOf,
  accountRights,
  admits,
  buildTree,
  byGallery,
  clickSelection,
  countsLine,
  deleteToast,
  emptyGridText,
  extensionOf,
  fallbackThumbUrl,
  filteredGalleries,
  focusIndex,
  folderExpandedKey,
  folderName,
  galleryRights,
  galleryTitle,
  imageUrl,
  initialExpanded,
  isAdministrator,
  lastGalleryKey,
  makeRunId,
  peopleOf,
  photoName,
  text,
  transferToastText,
  treeRows,
  type Access,
  type DeleteTarget,
  type Selection,
} from "./cloudRules";
import { MatchReview } from "./MatchReview";
import { PhotoFeed, type FeedState } from "./photoFeed";
import { PhotoViewer } from "./PhotoViewer";
import { stopLines, uploadToast } from "./uploadRules";
import { runUpload, uploadRun } from "./uploadRun";
import { ChevronDownIcon, ChevronRightIcon } from "../../frame/icons";
import type { CloudFolder, CloudFolderAccess, CloudGallery, CloudIdentity, CloudPhoto, TransferProgress } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

type Dialog = null | "newGallery" | "settings" | "newFolder" | "share" | "delete" | "stop";
const NO_SELECTION: Selection = { selected: new Set(), anchor: null };

const typing = (t: EventTarget | null) => t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);

export function GalleryBrowser({ me, slot }: { me: CloudIdentity; slot: HTMLElement | null }) {
  const { showToast } = useToast();
  const tasks = useTasks();
  const { pick, pickMany, dialog: pathDialog } = usePathDialog();
  const clientId = me.client_id;

  const [galleries, setGalleries] = useState<CloudGallery[] | null>(null);
  const [folders, setFolders] = useState<CloudFolder[]>([]);
  const [access, setAccess] = useState<Access>(OPEN_ACCESS);
  const [filter, setFilter] = useState("");
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [feed, setFeed] = useState<FeedState>({ galleryId: null, photos: [], total: null, loading: false, query: "", all: false, loadedAt: 0 });
  const [searchText, setSearchText] = useState("");
  const [allWanted, setAllWanted] = useState(false);
  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [vorlink, setVorlink] = useState(false);
  const [working, setWorking] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [deleteTarget, setDeleteTarget] = useState<DeleteTarget | null>(null);
  const [viewer, setViewer] = useState<{ index: number; forceMeta: boolean } | null>(null);
  const [reviewOpen, setReviewOpen] = useState(false);
  const run = useSyncExternalStore(uploadRun.subscribe, uploadRun.get);

  const [photoFeed] = useState(
    () =>
      new PhotoFeed(
        ({ galleryId, offset, query, all }) =>
          all ? callCommand("cloud_search_photos", { person: query, galleryId: null, limit: PAGE_SIZE, offset }) : callCommand("cloud_list_photos", { galleryId: galleryId, limit: PAGE_SIZE, offset, search: query || null }),
        setFeed,
        (m) => showToast(`Couldn't load photos: ${m}`, "error"),
      ),
  );
  useEffect(() => () => photoFeed.dispose(), [photoFeed]);

  const current = useMemo(() => galleries?.find((g) => g.gallery_id === currentId) ?? null, [galleries, currentId]);
  const rights = galleryRights(me, current, access);
  const account = accountRights(me, access);
  const busy = working || run !== null;
  const photos = useMemo(() => feed.photos.filter((p) => text(p.photo_url) !== ""), [feed.photos]);
  const ids = useMemo(() => photos.map((p) => p.photo_id), [photos]);

  // --- Loading -------------------------------------------------------------

  const loadGalleries = useCallback(
    () =>
      callCommand("cloud_list_galleries").then(setGalleries, (e: unknown) => {
        showToast(`Couldn't load galleries: ${errorText(e)}`, "error");
        setGalleries((g) => g ?? []);
      }),
    [showToast],
  );

  // The folders and what the account may do with them; a failed read shows none, open to all.
  const showFolders = useCallback((reply: CloudFolderAccess | null) => {
    setFolders(reply?.folders ?? []);
    setAccess(reply ? accessOf(reply) : OPEN_ACCESS);
    return reply?.folders ?? [];
  }, []);
  const loadFolders = useCallback(
    () => callCommand("cloud_list_folders").then(showFolders, (e) => (traceFailure("cloud_list_folders")(e), showFolders(null))),
    [showFolders],
  );

  const openGallery = useCallback(
    (id: string | null, force = false) => {
      if (id === currentId && !force) return;
      setCurrentId(id);
      setViewer(null);
      setSearchText("");
      setAllWanted(false);
      setSel(NO_SELECTION);
      setMenu(null);
      writeStored(lastGalleryKey(clientId), id);
      photoFeed.open(id);
    },
    [clientId, currentId, photoFeed],
  );

  // Opening an account: its galleries and folders, then the gallery last open.
  const opened = usePromised(
    (stillAsked) =>
      Promise.all([
        callCommand("cloud_list_galleries").catch((e: unknown) => {
          if (stillAsked()) showToast(`Couldn't load galleries: ${errorText(e)}`, "error");
          return [] as CloudGallery[];
        }),
        callCommand("cloud_list_folders").catch(traceFailure("cloud_list_folders", null)),
      ]).then(([list, reply]) => {
        const last = readStored(lastGalleryKey(clientId));
        const expanded = initialExpanded(readStored(folderExpandedKey(clientId)), reply?.folders ?? []);
        return { list, reply, expanded, last: last && list.some((g) => g.gallery_id === last) ? last : null };
      }),
    [clientId, showToast],
  );
  useEachAnswer(opened, ({ list, reply, expanded: open, last }) => {
    setGalleries(list);
    showFolders(reply);
    setExpanded(open);
    if (last) setCurrentId(last);
  });
  useEffect(() => {
    if (opened?.last) photoFeed.open(opened.last);
  }, [opened, photoFeed]);

  const changeExpanded = (next: Set<string>) => {
    setExpanded(next);
    writeStored(folderExpandedKey(clientId), JSON.stringify([...next]));
  };

  // The pending review count of the open gallery; a reply for another
  // gallery is dropped.
  const pending = useCommand("cloud_list_matches", currentId ? { galleryId: currentId, status: "pending", limit: 1, offset: 0 } : null, { fresh: true });
  const loadPending = pending.refresh;
  const pendingCount = pending.data ? (pending.data.total ?? 0) : null;

  // Person search: the feed waits before it loads.
  useEffect(() => photoFeed.search(searchText, allWanted), [photoFeed, searchText, allWanted]);

  // Image tokens: every 30 minutes, on focus and when the page shows again.
  useEffect(() => {
    const check = () => void photoFeed.refreshTokens();
    const onVisible = () => document.visibilityState === "visible" && check();
    const timer = setInterval(check, TOKEN_CHECK_MS);
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [photoFeed]);

  // Download and delete progress as toasts.
  useEffect(() => {
    const stops: (() => void)[] = [];
    const toastOf = (ev: TransferProgress) => {
      showToast(transferToastText(ev), "info", { id: `cloud-${ev.kind}`, progress: true, durationMs: PROGRESS_TOAST_MS, log: false });
    };
    try {
      stops.push(listen("cloud-download-progress", toastOf), listen("cloud-delete-progress", toastOf));
    } catch {
      // no events: the actions still run
    }
    return () => stops.forEach((s) => s());
  }, [showToast]);

  // --- Actions -------------------------------------------------------------

  const upload = async () => {
    if (!current || busy) return;
    const paths = await pickMany("Upload photos", [{ name: "Photos", extensions: UPLOAD_EXTENSIONS }]);
    if (paths.length === 0) return;
    const withVorlink = vorlink;
    setVorlink(false);
    setWorking(true);
    const runId = makeRunId();
    const gallery = current.gallery_title || "gallery";
    uploadRun.set({ runId, gallery, total: paths.length, done: 0, failed: 0, stopping: false });
    try {
      const { result } = await runUpload({ galleryId: current.gallery_id, gallery, paths, skipProcessing: !withVorlink, runId, onProgress: (p) => uploadRun.patch(runId, { done: p.done, failed: p.failed }) }, tasks);
      uploadRun.set(null);
      const t = uploadToast(result, paths.length, gallery, withVorlink);
      showToast(t.text, t.type, { durationMs: t.ms });
      openGallery(current.gallery_id, true);
      void loadGalleries();
    } catch (e) {
      uploadRun.set(null);
      showToast(`Upload failed: ${errorText(e)}`, "error");
    } finally {
      setWorking(false);
    }
  };

  const stopUpload = async () => {
    const r = uploadRun.get();
    setDialog(null);
    if (!r) return;
    uploadRun.patch(r.runId, { stopping: true });
    try {
      await callCommand("cloud_upload_cancel", { runId: r.runId });
    } catch (e) {
      uploadRun.patch(r.runId, { stopping: false });
      showToast(`Couldn't stop the upload: ${errorText(e)}`, "error");
    }
  };

  const chooseFolder = () => pick({ kind: "open", directory: true, title: "Download to folder" });

  const downloadAll = async () => {
    if (!current || busy) return;
    const dest = await chooseFolder();
    if (!dest) return;
    setWorking(true);
    try {
      const r = await callCommand("cloud_download_gallery", { galleryId: current.gallery_id, destDir: dest });
      if (r.failed.length > 0) showToast(`Downloaded ${r.downloaded} — ${r.failed.length} failed (first: ${r.failed[0]})`, "error", { id: "cloud-download", durationMs: 8000 });
      else showToast(`Downloaded ${r.downloaded} photo${r.downloaded === 1 ? "" : "s"} to ${r.dest_dir}`, "success", { id: "cloud-download", durationMs: 8000 });
    } catch (e) {
      showToast(`Download failed: ${errorText(e)}`, "error", { id: "cloud-download" });
    } finally {
      setWorking(false);
    }
  };

  const downloadSelected = async (chosen: string[]) => {
    if (!current || busy || chosen.length === 0) return;
    const dest = await chooseFolder();
    if (!dest) return;
    setWorking(true);
    let n = 0;
    const failed: string[] = [];
    let last = dest;
    try {
      for (const [galleryId, group] of byGallery(chosen, photos, current.gallery_id)) {
        const r = await callCommand("cloud_download_photos", { galleryId: galleryId, photoIds: group, destDir: dest });
        n += r.downloaded;
        failed.push(...r.failed);
        last = r.dest_dir;
      }
      if (failed.length > 0) showToast(`Downloaded ${n} — ${failed.length} failed`, "error", { id: "cloud-download", durationMs: 8000 });
      else showToast(`Downloaded ${n} photo${n === 1 ? "" : "s"} to ${last}`, "success", { id: "cloud-download", durationMs: 8000 });
    } catch (e) {
      showToast(`Download failed: ${errorText(e)}`, "error", { id: "cloud-download" });
    } finally {
      setWorking(false);
    }
  };

  const downloadOne = async (p: CloudPhoto) => {
    const dest = await chooseFolder();
    if (!dest) return;
    try {
      const r = await callCommand("cloud_download_photos", { galleryId: text(p.gallery_id) || (currentId ?? ""), photoIds: [p.photo_id], destDir: dest });
      if (r.downloaded > 0) showToast(`Saved to ${r.dest_dir}`, "success", { id: "cloud-download" });
      else showToast(`Download failed: ${r.failed[0] ?? "unknown error"}`, "error", { id: "cloud-download" });
    } catch (e) {
      showToast(`Download failed: ${errorText(e)}`, "error", { id: "cloud-download" });
    }
  };

  const askDelete = (t: DeleteTarget) => {
    setDeleteTarget(t);
    setDialog("delete");
  };

  const confirmDelete = async () => {
    const t = deleteTarget;
    if (!t || working) return;
    setWorking(true);
    try {
      if (t.kind === "photos") {
        if (!currentId) return;
        let deleted = 0;
        const failed: string[] = [];
        for (const [galleryId, group] of byGallery(t.ids, photos, currentId)) {
          const r = await callCommand("cloud_delete_photos", { galleryId: galleryId, photoIds: group });
          deleted += r.deleted;
          failed.push(...r.failed);
        }
        const told = deleteToast(deleted, failed);
        showToast(told.text, told.ok ? "success" : "error", { id: "cloud-delete", durationMs: 8000 });
        setSel(NO_SELECTION);
        if (feed.all) photoFeed.reload();
        else openGallery(currentId, true);
      } else {
        await callCommand("cloud_delete_gallery", { galleryId: t.id });
        showToast(`Deleted "${t.title}"`, "success", { id: "cloud-delete" });
        if (t.id === currentId) {
          setCurrentId(null);
          setSel(NO_SELECTION);
          photoFeed.open(null);
          writeStored(lastGalleryKey(clientId), null);
        }
      }
      void loadGalleries();
    } catch (e) {
      showToast(`Delete failed: ${errorText(e)}`, "error", { id: "cloud-delete" });
    } finally {
      setWorking(false);
      setDialog(null);
      setDeleteTarget(null);
    }
  };

  // --- Grid interaction ------------------------------------------------------

  const onCardClick = (index: number, e: ReactMouseEvent) => {
    setMenu(null);
    setSel((s) => clickSelection(s, ids, index, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }));
  };
  const onCardMenu = (index: number, e: ReactMouseEvent) => {
    e.preventDefault();
    const id = ids[index];
    if (!sel.selected.has(id)) setSel({ selected: new Set([id]), anchor: index });
    setMenu({ x: e.clientX, y: e.clientY });
  };
  const selectedIds = ids.filter((id) => sel.selected.has(id));
  const openViewer = (forceMeta: boolean) => photos.length > 0 && setViewer({ index: focusIndex(sel, ids), forceMeta });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typing(e.target) || viewer || reviewOpen || dialog || ids.length === 0) return;
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key.toLowerCase() === "a") {
        e.preventDefault();
        setSel((s) => (s.selected.size === ids.length ? NO_SELECTION : { selected: new Set(ids), anchor: s.anchor }));
      } else if (!mod && !e.altKey && !e.shiftKey && (e.key === " " || e.key === "i")) {
        e.preventDefault();
        setViewer({ index: focusIndex(sel, ids), forceMeta: false });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ids, sel, viewer, reviewOpen, dialog]);

  const onGridScroll = (e: React.UIEvent<HTMLDivElement>) => {
    if (!feed.all) return;
    const el = e.currentTarget;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= SCROLL_PAGING_PX) photoFeed.more();
  };

  // --- Sidebar ---------------------------------------------------------------

  const tree = useMemo(() => buildTree(folders, galleries ?? []), [folders, galleries]);
  const allExpanded = folders.length > 0 && folders.every((f) => expanded.has(f.folder_id));
  const galleryRow = (g: CloudGallery, depth: number) => (
    <button
      key={g.gallery_id}
      type="button"
      data-testid="gallery-row"
      className={`flex w-full items-center justify-between rounded py-0.5 pr-2 text-left text-sm ${g.gallery_id === currentId ? "bg-blue-600/20 font-medium" : "hover:bg-black/5"}`}
      style={{ paddingLeft: 30 + 14 * depth }}
      title={`${galleryTitle(g)}${g.event_date ? `\n${g.event_date.slice(0, 10)}` : ""}`}
      onClick={() => openGallery(g.gallery_id)}
    >
      <span className="truncate">{galleryTitle(g)}</span>
      {(g.photo_count ?? 0) > 0 && <span className="text-xs tl-muted">{g.photo_count}</span>}
    </button>
  );

  const sidebar = (
    <aside className="flex w-72 shrink-0 flex-col border-r pr-2" aria-label="Cloud storage">
      <div className="mb-2 flex items-center justify-between">
        <h2 className="font-semibold">Cloud storage</h2>
        <div className="flex items-center gap-2 text-xs">
          {folders.length > 0 && (
            <button type="button" className="tl-link" title={allExpanded ? "Collapse all folders" : "Expand all folders"} onClick={() => changeExpanded(allExpanded ? new Set() : new Set(folders.map((f) => f.folder_id)))}>
              {allExpanded ? "Collapse all" : "Expand all"}
            </button>
          )}
          {galleries && <span className="tl-muted" data-testid="gallery-count">{galleries.length}</span>}
        </div>
      </div>
      <input className="tl-input mb-2" placeholder="Filter galleries" aria-label="Filter galleries" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <nav className="flex-1 overflow-auto" data-testid="gallery-tree">
        {galleries === null ? (
          Array.from({ length: 9 }, (_, i) => <div key={i} className="my-1 h-5 animate-pulse rounded bg-black/10" />)
        ) : filter.trim() !== "" ? (
          (() => {
            const hits = filteredGalleries(galleries, filter);
            return hits.length === 0 ? <p className="text-sm tl-muted">No galleries match</p> : hits.map((g) => galleryRow(g, -1));
          })()
        ) : folders.length === 0 && galleries.length === 0 ? (
          <p className="text-sm tl-muted">No galleries in this account</p>
        ) : (
          treeRows(tree, expanded).map((r) =>
            r.kind === "gallery" ? (
              galleryRow(r.gallery, r.depth)
            ) : (
              <button
                key={`f-${r.folder.folder_id}`}
                type="button"
                data-testid="folder-row"
                aria-expanded={r.expanded}
                className="flex w-full items-center gap-1 rounded py-0.5 pr-2 text-left text-sm hover:bg-black/5"
                style={{ paddingLeft: 10 + 14 * r.depth }}
                onClick={() => changeExpanded(toggled(expanded, r.folder.folder_id))}
              >
                <span className="w-3 text-xs">{r.expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}</span>
                <FolderIcon />
                <span className="flex-1 truncate">{folderName(r.folder)}</span>
                {r.count > 0 && <span className="text-xs tl-muted">{r.count}</span>}
              </button>
            ),
          )
        )}
      </nav>
      <div className="mt-2 flex flex-col items-start gap-1 text-sm">
        {account.createFolders && (
          <button type="button" className="tl-link" onClick={() => setDialog("newFolder")}>
            + New folder…
          </button>
        )}
        {account.createGalleries && (
          <button type="button" className="tl-link" onClick={() => setDialog("newGallery")}>
            + New gallery…
          </button>
        )}
      </div>
    </aside>
  );

  // --- Header slot -----------------------------------------------------------

  const stopButton = run && (
    <button type="button" className="tl-btn tl-btn-danger" disabled={run.stopping} title="Stop this upload. Photos that already arrived stay in the gallery." onClick={() => setDialog("stop")}>
      {run.stopping ? "Stopping…" : "Cancel upload"}
    </button>
  );
  const actions = (
    <div className="flex items-center gap-2" data-testid="gallery-actions">
      {current && rights.manage && (
        <>
          <button type="button" className="tl-btn" onClick={() => setDialog("share")}>
            Share
          </button>
          <button type="button" className="tl-btn" onClick={() => setDialog("settings")}>
            Settings
          </button>
        </>
      )}
      {current && rights.download && (
        <button type="button" className="tl-btn" disabled={busy || feed.total === 0} onClick={() => void downloadAll()}>
          Download all
        </button>
      )}
      {current && (rights.upload || run) && (
        <>
          <button
            type="button"
            className="tl-btn"
            aria-pressed={vorlink}
            disabled={busy}
            title={vorlink ? "Next upload runs Vorlink face processing (per the gallery's Vorlink mode)" : "Next upload skips Vorlink — photos land as-is with your local tags"}
            onClick={() => setVorlink((v) => !v)}
          >
            Vorlink {vorlink ? "on" : "off"}
          </button>
          {run ? stopButton : (
            <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => void upload()}>
              Upload photos…
            </button>
          )}
        </>
      )}
      {!current && stopButton}
    </div>
  );

  // --- Grid ------------------------------------------------------------------

  let body: React.ReactNode;
  if (!current) body = <p className="p-6 tl-muted">Select a gallery to view its photos.</p>;
  else if (feed.total === 0) body = <p className="p-6 tl-muted">{emptyGridText(feed.query, feed.all)}</p>;
  else if (photos.length === 0 && feed.loading) body = <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(200px, 1fr))" }}>{Array.from({ length: 12 }, (_, i) => <div key={i} className="aspect-[4/3] animate-pulse rounded bg-black/10" />)}</div>;
  else
    body = (
      <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(200px, 1fr))" }} role="listbox" aria-multiselectable aria-label="Photos">
        {photos.map((p, i) => (
          <PhotoCard key={p.photo_id} photo={p} selected={sel.selected.has(p.photo_id)} otherGallery={feed.all && text(p.gallery_id) !== currentId ? (galleries?.find((g) => g.gallery_id === p.gallery_id) ?? null) : undefined} onClick={(e) => onCardClick(i, e)} onContextMenu={(e) => onCardMenu(i, e)} onDoubleClick={() => setViewer({ index: i, forceMeta: false })} />
        ))}
      </div>
    );

  const many = selectedIds.length > 1;
  return (
    <div className="flex min-h-0 flex-1 gap-4">
      {slot && createPortal(actions, slot)}
      {sidebar}
      <section className="flex min-w-0 flex-1 flex-col">
        {current && (
          <div className="mb-2">
            <h2 className="text-lg font-semibold" data-testid="gallery-title">
              {galleryTitle(current)}
            </h2>
            <p className="text-xs tl-muted" data-testid="photo-counts">
              {countsLine(feed.photos.length, feed.total, feed.query, feed.all)}
            </p>
          </div>
        )}
        {current && (
          <div className="mb-2 flex items-center gap-2" role="toolbar" aria-label="Photo actions">
            {selectedIds.length > 0 ? (
              <>
                <span className="text-sm">{selectedIds.length} selected</span>
                {rights.download && (
                  <button type="button" className="tl-btn" disabled={busy} onClick={() => void downloadSelected(selectedIds)}>
                    Download
                  </button>
                )}
                {rights.manage && (
                  <button type="button" className="tl-btn tl-btn-danger" disabled={busy} onClick={() => askDelete({ kind: "photos", ids: selectedIds })}>
                    Delete…
                  </button>
                )}
                <button type="button" className="tl-btn" onClick={() => setSel(NO_SELECTION)}>
                  Clear
                </button>
              </>
            ) : (
              <>
                <input className="tl-input w-64" placeholder="Search people…" aria-label="Search people" value={searchText} onChange={(e) => setSearchText(e.target.value)} />
                <div className="flex" title="Search this gallery only, or every gallery in the account">
                  <button type="button" className={`tl-btn ${!allWanted ? "tl-btn-primary" : ""}`} aria-pressed={!allWanted} onClick={() => setAllWanted(false)}>
                    Gallery
                  </button>
                  <button type="button" className={`tl-btn ${allWanted ? "tl-btn-primary" : ""}`} aria-pressed={allWanted} onClick={() => setAllWanted(true)}>
                    All
                  </button>
                </div>
                {(pendingCount ?? 0) > 0 && (
                  <button type="button" className="tl-btn" title="Review pending Vorlink matches" onClick={() => setReviewOpen(true)}>
                    Review {pendingCount}
                  </button>
                )}
              </>
            )}
          </div>
        )}
        <div className="min-h-0 flex-1 overflow-auto" onScroll={onGridScroll} data-testid="photo-grid">
          {body}
          {current && !feed.all && feed.total !== null && feed.photos.length < feed.total && (
            <button type="button" className="tl-btn mt-3" disabled={feed.loading} onClick={() => photoFeed.more()}>
              Load more ({feed.total - feed.photos.length} remaining)
            </button>
          )}
          {feed.all && feed.loading && feed.photos.length > 0 && <p className="mt-3 text-sm tl-muted">Loading more…</p>}
        </div>
      </section>

      {menu && (
        <div role="menu" className="tl-menu fixed z-50 rounded border bg-white p-1 text-sm shadow" style={{ left: menu.x, top: menu.y }} onMouseLeave={() => setMenu(null)}>
          <MenuItem label="Preview" shortcut="Space" onClick={() => (setMenu(null), openViewer(false))} />
          <MenuItem label="Edit metadata" shortcut="i" onClick={() => (setMenu(null), openViewer(true))} />
          {rights.download && <MenuItem label={`Download ${many ? `${selectedIds.length} photos` : "photo"}`} disabled={busy} onClick={() => (setMenu(null), void downloadSelected(selectedIds))} />}
          {rights.manage && (
            <>
              <hr className="my-1" />
              <MenuItem label={`Delete ${many ? `${selectedIds.length} photos` : "photo"}…`} disabled={busy} onClick={() => (setMenu(null), askDelete({ kind: "photos", ids: selectedIds }))} />
            </>
          )}
          <hr className="my-1" />
          <MenuItem label="Select all" onClick={() => (setMenu(null), setSel((s) => ({ selected: new Set(ids), anchor: s.anchor })))} />
          <MenuItem label="Deselect all" onClick={() => (setMenu(null), setSel(NO_SELECTION))} />
        </div>
      )}

      {viewer && (
        <PhotoViewer
          photos={photos}
          index={viewer.index}
          forceMeta={viewer.forceMeta}
          onClose={() => setViewer(null)}
          onNavigate={(index) => setViewer((v) => (v ? { ...v, index } : v))}
          onDownload={rights.download ? (p) => void downloadOne(p) : undefined}
          onUpdated={(p) => photoFeed.replace(p)}
        />
      )}
      {reviewOpen && current && (
        <MatchReview
          galleryId={current.gallery_id}
          title={galleryTitle(current)}
          photos={feed.photos}
          onClose={(changed) => {
            setReviewOpen(false);
            if (changed) {
              openGallery(current.gallery_id, true);
              loadPending();
              void loadGalleries();
            }
          }}
        />
      )}
      {dialog === "delete" && deleteTarget && <ConfirmDeleteDialog target={deleteTarget} busy={working} onCancel={() => (setDialog(null), setDeleteTarget(null))} onConfirm={() => void confirmDelete()} />}
      {dialog === "newGallery" && (
        <NewGalleryDialog
          folders={folders}
          current={current?.folder_id ?? null}
          allowed={(id) => isAdministrator(me) || (id !== null && admits(access.manageable, id))}
          onClose={() => setDialog(null)}
          onCreated={(g) => {
            setDialog(null);
            void loadGalleries().then(() => openGallery(g.gallery_id, true));
          }}
        />
      )}
      {dialog === "settings" && current && (
        <GallerySettingsDialog
          gallery={current}
          folders={folders}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            void loadGalleries();
          }}
          onDelete={() => askDelete({ kind: "gallery", id: current.gallery_id, title: current.gallery_title ?? "" })}
        />
      )}
      {dialog === "newFolder" && (
        <NewFolderDialog
          folders={folders}
          onClose={() => setDialog(null)}
          onCreated={() => {
            setDialog(null);
            const before = new Set(folders.map((f) => f.folder_id));
            void loadFolders().then((fs) => changeExpanded(new Set([...expanded, ...fs.filter((f) => !before.has(f.folder_id)).map((f) => f.folder_id)])));
          }}
        />
      )}
      {dialog === "share" && current && <ShareLinksDialog gallery={current} onClose={() => setDialog(null)} />}
      {dialog === "stop" && run && <StopDialog lines={stopLines(run.done, run.failed, run.total, run.gallery)} onKeep={() => setDialog(null)} onStop={() => void stopUpload()} />}
      {pathDialog}
    </div>
  );
}

function MenuItem({ label, shortcut, disabled, onClick }: { label: string; shortcut?: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" disabled={disabled} className="flex w-full justify-between gap-6 px-2 text-left disabled:opacity-40" onClick={onClick}>
      <span>{label}</span>
      {shortcut && <span className="tl-muted">{shortcut}</span>}
    </button>
  );
}

function PhotoCard({ photo, selected, otherGallery, onClick, onContextMenu, onDoubleClick }: { photo: CloudPhoto; selected: boolean; otherGallery: CloudGallery | null | undefined; onClick: (e: ReactMouseEvent) => void; onContextMenu: (e: ReactMouseEvent) => void; onDoubleClick: () => void }) {
  const key = text(photo.photo_url);
  const token = text(photo.variant_token);
  const [fails, setFails] = useState({ for: `${photo.photo_id}|${token}`, n: 0 });
  const n = fails.for === `${photo.photo_id}|${token}` ? fails.n : 0;
  const pendingCount = typeof photo.pending_matches === "number" ? photo.pending_matches : 0;
  const people = peopleOf(photo);
  const src = n === 0 ? imageUrl(key, 400, text(photo.updated_at) || null, token || null) : fallbackThumbUrl(key);
  return (
    <div role="option" aria-selected={selected} data-testid="photo-card" data-photo-id={photo.photo_id} className={`cursor-default rounded border p-1 ${selected ? "ring-2 ring-blue-600" : ""}`} onClick={onClick} onContextMenu={onContextMenu} onDoubleClick={onDoubleClick}>
      <div className="relative flex aspect-[4/3] items-center justify-center overflow-hidden rounded bg-black/10">
        {n < 2 ? (
          <img src={src} alt="" className="h-full w-full object-cover" onError={() => setFails({ for: `${photo.photo_id}|${token}`, n: n + 1 })} />
        ) : (
          <span className="text-center text-xs tl-muted">
            <span className="block font-semibold">{extensionOf(photo)}</span>preview not ready
          </span>
        )}
        {pendingCount > 0 && (
          <span className="absolute right-1 top-1 rounded bg-amber-500 px-1 text-xs text-white" title={`${pendingCount} pending Vorlink review${pendingCount > 1 ? "s" : ""}`}>
            {pendingCount} pending
          </span>
        )}
      </div>
      <div className="truncate text-sm">{photoName(photo)}</div>
      {otherGallery !== undefined && <div className="truncate text-xs tl-muted">{otherGallery ? galleryTitle(otherGallery) : "Other gallery"}</div>}
      {people.length > 0 && (
        <div className="truncate text-xs" title={people.join(", ")}>
          {people.length === 1 ? people[0] : `${people.length} named`}
        </div>
      )}
      {typeof photo.width === "number" && typeof photo.height === "number" && (
        <div className="text-xs tl-muted">
          {photo.width} × {photo.height}
        </div>
      )}
    </div>
  );
}
