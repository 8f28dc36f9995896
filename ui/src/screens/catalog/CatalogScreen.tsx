// The catalog page: the drives in the catalog, the folders kept for
// re-indexing on each, the folders catalogued without being kept, and the
// actions that add, re-index, check, remove and forget them. Long work goes
// through the catalog task runner; original files are never touched.
import { createElement, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Link } from "react-router-dom";
import { onBus, raise } from "../../frame/bus";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { readStored, writeStored } from "../common/storage";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { catalogApi, type PendingCounts } from "./api";
import { CatalogFolderDialog, FolderChooser, PreviewQualityDialog } from "./FolderDialogs";
import { catalogPanels, type CatalogPanel } from "./panels";
import { useCatalogIngest } from "./CatalogIngestProvider";
import { folderOnDrive, grouped, pathLabel, plural, sizeText } from "./rules";
import type { CatalogProgress, FolderToIngest } from "./taskRunner";
import { ChevronDownIcon, ChevronRightIcon } from "../../frame/icons";
import type { CatalogFolderCount, CatalogRoot, CatalogStats, CatalogSubfolder, CatalogVolume, PruneSummary } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const LAST_ROOT_KEY = "tvl-local.catalog.lastIngestRoot";
const POLL_MS = 3000;
const OFFLINE = "Connect the drive first — it's offline.";

type Data = { volumes: CatalogVolume[]; folders: CatalogFolderCount[]; roots: CatalogRoot[]; stats: CatalogStats };
type Confirm = { kind: "volume"; volume: CatalogVolume } | { kind: "folder"; volume: CatalogVolume; folder: string; label: string };
type Missing = { volume: CatalogVolume; summary: PruneSummary };

const onlineKey = (vs: CatalogVolume[]) => vs.map((v) => `${v.id}:${v.is_online ? 1 : 0}`).join(",");
const subKey = (volumeId: number, rel: string) => `${volumeId}:${rel}`;

export function progressText(p: CatalogProgress | null): string {
  if (!p) return "Starting…";
  switch (p.phase) {
    case "scan":
      return p.done > 0 ? `Scanning… ${grouped(p.done)} files found` : "Scanning…";
    case "check":
      return "Checking already-cataloged photos…";
    case "regenerate":
      return "Regenerating previews…";
    case "metadata-refresh":
      return "Refreshing search metadata…";
    case "move-store":
      return "Moving preview store…";
    case "backup":
      return "Backing up…";
    case "restore":
      return "Staging restore…";
    case "write-back":
      return "Writing edits to originals…";
    default:
      return `Cataloging ${p.current}`;
  }
}

// A catalogued folder whose every photo lies in kept folders (the kept folder
// itself sits deeper, as with a folder picked inside a drive's top folder) is
// re-indexed already and is not listed as left out.
function coveredByKept(f: CatalogFolderCount, roots: CatalogRoot[]): boolean {
  if (roots.some((r) => r.rel_path !== "" && (f.folder === r.rel_path || f.folder.startsWith(`${r.rel_path}/`)))) return true;
  const inside = roots.filter((r) => f.folder !== "" && r.rel_path.startsWith(`${f.folder}/`));
  return inside.length > 0 && inside.reduce((n, r) => n + r.asset_count, 0) >= f.asset_count;
}

export const progressPercent = (p: CatalogProgress | null) => (p && p.total > 0 ? Math.round((p.done / p.total) * 100) : 3);

function ProgressCard() {
  const { progress, cancel } = useCatalogIngest();
  return (
    <div className="rounded-lg border border-[color:var(--tl-border)] bg-[var(--tl-surface)] p-3 text-sm" data-testid="catalog-progress">
      <div className="flex items-center gap-3">
        <span className="flex-1 truncate">{progressText(progress)}</span>
        {progress && progress.total > 0 && (
          <span className="tl-muted">
            {grouped(progress.done)} / {grouped(progress.total)}
          </span>
        )}
        <button type="button" className="tl-link" title="Stop at the next photo — everything cataloged so far is kept; re-running resumes" onClick={cancel}>
          Cancel
        </button>
      </div>
      <div className="tl-progress mt-2">
        <div className="tl-progress-bar" style={{ width: `${progressPercent(progress)}%` }} />
      </div>
    </div>
  );
}

type RowAction = { label: string; title?: string; danger?: boolean; onClick: () => void };

function FolderRow({
  name,
  count,
  bytes,
  level,
  expandable,
  children,
  actions,
  expanded,
  onToggle,
}: {
  name: string;
  count: number;
  bytes: number;
  level: number;
  expandable: boolean;
  expanded: boolean;
  onToggle: () => void;
  actions: RowAction[];
  children?: ReactNode;
}) {
  return (
    <div>
      <div className="flex items-center gap-2 py-1 text-sm" style={{ paddingLeft: level * 22 }} data-testid="catalog-folder-row">
        {expandable ? (
          <button type="button" className="w-4" title={expanded ? "Collapse" : "Show subfolders"} onClick={onToggle}>
            {expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}
          </button>
        ) : (
          <span className="w-4" />
        )}
        <svg aria-hidden width="14" height="12" viewBox="0 0 14 12" className="shrink-0 fill-current opacity-60">
          <path d="M0 1.5A1.5 1.5 0 0 1 1.5 0H5l1.5 1.5h6A1.5 1.5 0 0 1 14 3v7.5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 0 10.5z" />
        </svg>
        <span className="font-medium">{name}</span>
        <span className="tl-muted">
          {plural(count, "photo")} · {sizeText(bytes)}
        </span>
        <span className="ml-auto flex gap-3">
          {actions.map((a) => (
            <button key={a.label} type="button" className={a.danger ? "tl-link tl-danger" : "tl-link"} title={a.title} onClick={a.onClick}>
              {a.label}
            </button>
          ))}
        </span>
      </div>
      {expanded && children}
    </div>
  );
}

export default function CatalogScreen() {
  const runner = useCatalogIngest();
  const { showToast } = useToast();
  const { pick, dialog: pathDialog } = usePathDialog();
  const [data, setData] = useState<Data | null>(null);
  const [pending, setPending] = useState<PendingCounts | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [subs, setSubs] = useState<Map<string, CatalogSubfolder[]>>(new Map());
  const [ingestDialog, setIngestDialog] = useState<FolderToIngest | null>(null);
  const [chooser, setChooser] = useState<FolderToIngest | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [missing, setMissing] = useState<Missing | null>(null);
  const [working, setWorking] = useState(false);
  const [qualityOpen, setQualityOpen] = useState(false);
  const [panel, setPanel] = useState<CatalogPanel | null>(null);
  const [checking, setChecking] = useState<number | null>(null);
  const expandedRef = useRef(expanded);
  useEffect(() => {
    expandedRef.current = expanded;
  }, [expanded]);

  const readSub = useCallback(async (key: string) => {
    const i = key.indexOf(":");
    try {
      const rows = await callCommand("catalog_subfolders", { volumeId: Number(key.slice(0, i)), parent: key.slice(i + 1) });
      setSubs((m) => new Map(m).set(key, rows));
    } catch (e) {
      traceFailure("catalog_subfolders")(e);
      setSubs((m) => {
        const n = new Map(m);
        n.delete(key);
        return n;
      });
    }
  }, []);

  const refresh = useCallback(async () => {
    try {
      const [volumes, folders, roots, stats] = await Promise.all([
        callCommand("catalog_volumes"),
        callCommand("catalog_folders"),
        callCommand("catalog_roots"),
        callCommand("catalog_stats"),
      ]);
      setData({ volumes, folders, roots, stats });
    } catch (e) {
      console.error("catalog refresh failed", e);
      return;
    }
    for (const key of expandedRef.current) void readSub(key);
  }, [readSub]);

  const readPending = useCallback(() => {
    catalogApi.pendingCount().then(setPending, traceFailure("catalog pending count"));
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- refresh() sets state only after its first await
    void refresh();
    readPending();
    const offs = [onBus("tvl:catalog-ingest-done", () => void refresh()), onBus("tvl:pending-edits-changed", readPending)];
    let last: string | null = null;
    const timer = setInterval(() => {
      callCommand("catalog_volumes").then(
        (volumes) => {
          const key = onlineKey(volumes);
          setData((d) => (d ? { ...d, volumes } : d));
          if (last !== null && key !== last) void refresh();
          last = key;
        },
        traceFailure("catalog listing"),
      );
    }, POLL_MS);
    return () => {
      clearInterval(timer);
      for (const off of offs) off();
    };
  }, [refresh, readPending]);

  const toggle = (key: string) => {
    const next = new Set(expanded);
    if (next.has(key)) next.delete(key);
    else {
      next.add(key);
      if (!subs.has(key)) void readSub(key);
    }
    setExpanded(next);
  };

  const mounted = (v: CatalogVolume): string | null => {
    if (!v.is_online || !v.mount_path) {
      showToast(OFFLINE, "error");
      return null;
    }
    return v.mount_path;
  };

  const reindex = (v: CatalogVolume, rel: string) => {
    const mount = mounted(v);
    if (mount !== null) void runner.start({ root: folderOnDrive(mount, rel), label: rel === "" ? v.label : rel });
  };

  const reindexAll = (v: CatalogVolume) => {
    const mount = mounted(v);
    if (mount === null || !data) return;
    const kept = data.roots.filter((r) => r.volume_id === v.id && r.rel_path !== "");
    if (kept.length === 0) {
      showToast("No folders are selected on this drive — use Add folders… first.", "info");
      return;
    }
    runner.startMany(kept.map((r) => ({ root: folderOnDrive(mount, r.rel_path), label: r.label })));
  };

  const stopReindexing = async (v: CatalogVolume, rel: string) => {
    try {
      await callCommand("catalog_root_remove", { volumeId: v.id, relPath: rel });
      showToast(`“${rel === "" ? v.label : rel}” stays in the catalog — it just won't be re-indexed`, "success");
      void refresh();
    } catch (e) {
      showToast(`Couldn't update the folder list: ${errorText(e)}`, "error");
    }
  };

  const findMissing = async (v: CatalogVolume) => {
    setChecking(v.id);
    const s = await runner.startPrune(v.id, false);
    setChecking(null);
    if (!s) return;
    if (s.cancelled) showToast("Scan cancelled — nothing changed.", "info");
    else if (s.volumes_checked === 0) showToast(s.volumes_skipped[0] ?? "Couldn't check that drive right now.", "error");
    else if (s.missing === 0) showToast(`Every cataloged photo on “${v.label}” is still on the drive.`, "success");
    else setMissing({ volume: v, summary: s });
  };

  const forgetMissing = async () => {
    if (!missing) return;
    setWorking(true);
    const s = await runner.startPrune(missing.volume.id, true);
    setWorking(false);
    if (!s) return;
    showToast(
      `Forgot ${plural(s.removed, "missing file")} on “${missing.volume.label}” — ${plural(s.assets_removed, "photo")} left the catalog. Nothing on any drive was touched.`,
      "success",
    );
    setMissing(null);
    void refresh();
  };

  const remove = async () => {
    if (!confirm) return;
    setWorking(true);
    try {
      if (confirm.kind === "volume") {
        const r = await callCommand("catalog_forget_volume", { volumeId: confirm.volume.id });
        showToast(`Forgot “${r.volume_label}” — ${plural(r.assets_removed, "photo")} left the catalog. Files on the drive are untouched.`, "success");
      } else {
        const r = await callCommand("catalog_remove_folder", { volumeId: confirm.volume.id, folder: confirm.folder });
        showToast(`Removed “${confirm.label}” — ${plural(r.assets_removed, "photo")} left the catalog. Files on the drive are untouched.`, "success");
      }
      setConfirm(null);
      void refresh();
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setWorking(false);
    }
  };

  const catalogFolder = async () => {
    let root: string | null;
    try {
      root = await pick({ kind: "open", title: "Choose a folder or drive to catalog", directory: true, defaultPath: readStored(LAST_ROOT_KEY) ?? undefined });
    } catch (e) {
      showToast(errorText(e), "error");
      return;
    }
    if (root === null) return;
    writeStored(LAST_ROOT_KEY, root);
    setIngestDialog({ root, label: pathLabel(root) });
  };

  const addFolders = async (v: CatalogVolume) => {
    const mount = mounted(v);
    if (mount !== null) setChooser({ root: mount, label: v.label });
  };

  const busy = runner.isRunning;
  const pendingSum = pending ? pending.waiting + pending.conflicts + pending.failed : 0;

  const volumeCard = (v: CatalogVolume) => {
    const rows = data!.folders.filter((f) => f.volume_id === v.id);
    const roots = data!.roots.filter((r) => r.volume_id === v.id);
    const keptPaths = new Set(roots.map((r) => r.rel_path));
    const notKept = rows.filter((f) => !keptPaths.has(f.folder) && !coveredByKept(f, roots));
    const photos = rows.reduce((n, r) => n + r.asset_count, 0);
    const bytes = rows.reduce((n, r) => n + r.bytes, 0);
    const blocked = !v.is_online || busy || checking !== null;
    const busyTitle = busy ? "A catalog task is running — watch the tasks tray" : undefined;
    const children = (volumeId: number, rel: string, level: number): ReactNode => {
      const kids = subs.get(subKey(volumeId, rel));
      if (!kids) return <div className="tl-muted py-1 text-sm" style={{ paddingLeft: level * 22 }}>Loading…</div>;
      if (kids.length === 0)
        return (
          <div className="tl-muted py-1 text-sm" style={{ paddingLeft: level * 22 }}>
            No subfolders — photos live directly in this folder.
          </div>
        );
      return kids.map((k) => (
        <FolderRow
          key={k.path}
          name={k.name}
          count={k.asset_count}
          bytes={k.bytes}
          level={level}
          expandable={k.has_children}
          expanded={expanded.has(subKey(volumeId, k.path))}
          onToggle={() => toggle(subKey(volumeId, k.path))}
          actions={[
            { label: "Re-index + keep", title: "Re-scan this folder and add it to the drive's re-index list", onClick: () => reindex(v, k.path) },
            { label: "Remove…", danger: true, onClick: () => setConfirm({ kind: "folder", volume: v, folder: k.path, label: k.path }) },
          ]}
        >
          {children(volumeId, k.path, level + 1)}
        </FolderRow>
      ));
    };
    return (
      <div key={v.id} className="rounded-lg border border-[color:var(--tl-border)] bg-[var(--tl-surface)] p-4" data-testid="catalog-volume">
        <div className="flex flex-wrap items-center gap-2">
          <span className={`inline-block h-2.5 w-2.5 rounded-full ${v.is_online ? "tl-dot-success" : "tl-dot-info"}`} title={v.is_online ? "Drive connected" : "Drive offline"} />
          <span className="font-semibold">{v.label}</span>
          <span className="tl-muted text-sm">
            {plural(photos, "photo")} · {sizeText(bytes)} on drive
            {v.mount_path ? ` · ${v.mount_path}` : ""}
            {v.is_online ? "" : " · offline — previews still browsable"}
          </span>
        </div>
        <div className="mt-2 flex flex-wrap gap-2">
          <button type="button" className="tl-btn tl-btn-secondary" disabled={blocked} title={busyTitle ?? "Re-scan the folders listed below — nothing else on the drive; unchanged files fast-skip"} onClick={() => reindexAll(v)}>
            Re-index folders
          </button>
          <button type="button" className="tl-btn tl-btn-secondary" disabled={blocked} title="Pick more folders on this drive to catalog and keep re-indexed" onClick={() => void addFolders(v)}>
            Add folders…
          </button>
          <button
            type="button"
            className="tl-btn tl-btn-secondary"
            disabled={blocked}
            title={busyTitle ?? "Check every cataloged photo on this drive and forget the ones that are no longer there — a re-index does this for you automatically"}
            onClick={() => void findMissing(v)}
          >
            {checking === v.id ? "Checking…" : "Find missing files"}
          </button>
          <button type="button" className="tl-link tl-danger ml-auto" title="Remove this drive's photos from the catalog — the drive's files are never touched" onClick={() => setConfirm({ kind: "volume", volume: v })}>
            Forget drive…
          </button>
        </div>
        <div className="mt-3">
          {roots.length === 0 ? (
            <p className="tl-muted text-sm">No folders are selected for re-indexing on this drive — click Add folders… to choose some.</p>
          ) : (
            roots.map((r) => (
              <FolderRow
                key={r.rel_path}
                name={r.rel_path === "" ? "(entire drive)" : r.rel_path}
                count={r.asset_count}
                bytes={r.bytes}
                level={0}
                expandable
                expanded={expanded.has(subKey(v.id, r.rel_path))}
                onToggle={() => toggle(subKey(v.id, r.rel_path))}
                actions={[
                  { label: "Re-index", title: "Re-scan this folder — unchanged files fast-skip", onClick: () => reindex(v, r.rel_path) },
                  { label: "Stop re-indexing", title: "Leave the photos in the catalog, but stop including this folder when the drive is re-indexed", onClick: () => void stopReindexing(v, r.rel_path) },
                  { label: "Remove…", danger: true, onClick: () => setConfirm({ kind: "folder", volume: v, folder: r.rel_path, label: r.rel_path === "" ? `${v.label} root files` : r.rel_path }) },
                ]}
              >
                {children(v.id, r.rel_path, 1)}
              </FolderRow>
            ))
          )}
        </div>
        {!keptPaths.has("") && notKept.length > 0 && (
          <div className="mt-3">
            <h3 className="tl-muted text-xs font-semibold uppercase">In the catalog, not re-indexed</h3>
            {notKept.map((f) => (
                <FolderRow
                  key={f.folder}
                  name={f.folder === "" ? "(files at drive root)" : f.folder}
                  count={f.asset_count}
                  bytes={f.bytes}
                  level={0}
                  expandable={f.folder !== ""}
                  expanded={expanded.has(subKey(v.id, f.folder))}
                  onToggle={() => toggle(subKey(v.id, f.folder))}
                  actions={[
                    { label: "Re-index + keep", title: "Re-scan this folder and add it to the drive's re-index list", onClick: () => reindex(v, f.folder) },
                    { label: "Remove…", danger: true, onClick: () => setConfirm({ kind: "folder", volume: v, folder: f.folder, label: f.folder === "" ? `${v.label} root files` : f.folder }) },
                  ]}
                >
                  {children(v.id, f.folder, 1)}
                </FolderRow>
              ))}
          </div>
        )}
      </div>
    );
  };

  return (
    <div className="h-full overflow-auto p-6" data-testid="catalog-screen">
      <div className="flex flex-wrap items-center gap-3">
        <h1 className="text-xl font-semibold" data-testid="screen-title">
          Catalog
        </h1>
        {data && (
          <span className="tl-muted text-sm" data-testid="catalog-stats">
            {grouped(data.stats.asset_count)} photos · {plural(data.stats.volume_count, "volume")} · {sizeText(data.stats.derivative_bytes)} of previews
          </span>
        )}
        <span className="ml-auto flex flex-wrap gap-2">
          <button type="button" className="tl-btn tl-btn-secondary" title="How Catalog works — open the guide" onClick={() => raise("tvl:help-open", "catalog")}>
            How it works
          </button>
          <Link to="/catalog/browser" className="tl-btn tl-btn-secondary">
            Browse Photos
          </Link>
          <button type="button" className="tl-btn tl-btn-secondary" title="Preview size & quality for the catalog's HD previews" onClick={() => setQualityOpen(true)}>
            Preview Quality…
          </button>
          {catalogPanels.storage && (
            <button type="button" className="tl-btn tl-btn-secondary" title="Preview-store location, catalog backup, and restore" onClick={() => setPanel(() => catalogPanels.storage!)}>
              Storage & Backup…
            </button>
          )}
          {pendingSum > 0 && catalogPanels.pendingEdits && (
            <button
              type="button"
              className={`tl-btn ${pending!.conflicts > 0 ? "tl-btn-danger" : "tl-btn-secondary"}`}
              onClick={() => setPanel(() => catalogPanels.pendingEdits!)}
              title={pending!.conflicts > 0 ? `${pending!.conflicts} ${pending!.conflicts === 1 ? "edit" : "edits"} held on a conflict — review needed` : "Offline metadata edits waiting to write back to the originals"}
            >
              Pending Edits ({grouped(pendingSum)})
            </button>
          )}
          {catalogPanels.pairing && (
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setPanel(() => catalogPanels.pairing!)}>
              Pair Phone…
            </button>
          )}
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => void catalogFolder()}>
            {busy ? "Cataloging…" : "Catalog a Folder…"}
          </button>
        </span>
      </div>
      <p className="tl-muted mt-1 text-sm">
        Manage the drives and folders in your catalog. Browse the photos in Browse → the Catalog tab. Originals are never modified, moved, or deleted.
      </p>
      <div className="mt-4 flex flex-col gap-4">
        {busy && <ProgressCard />}
        {data && data.volumes.length === 0 && (
          <div className="rounded-lg border border-[color:var(--tl-border)] p-6 text-sm">
            Nothing cataloged yet. Click “Catalog a Folder…” and point it at a drive — originals stay exactly where they are.
          </div>
        )}
        {data && data.volumes.length > 0 && (
          <>
            {data.volumes.map(volumeCard)}
            <p className="tl-muted text-xs">
              Re-index folders walks only the folders listed for the drive. Stop re-indexing keeps a folder's photos and just leaves it out of that walk. Removing a
              folder or forgetting a drive removes catalog entries and our cached previews — files on your drives are never modified, moved, or deleted. Photos that
              also live on another cataloged drive stay. Re-cataloging brings anything back.
            </p>
          </>
        )}
      </div>

      {ingestDialog && <CatalogFolderDialog
        key={ingestDialog.root}
        folder={ingestDialog}
        busy={busy}
        onClose={() => setIngestDialog(null)}
        onStart={(f) => {
          setIngestDialog(null);
          void runner.start(f);
        }}
        onChooseSubfolders={(f) => {
          setIngestDialog(null);
          setChooser(f);
        }}
      />}
      {chooser && <FolderChooser
        key={chooser.root}
        folder={chooser}
        onClose={() => setChooser(null)}
        onAdd={(folders) => {
          setChooser(null);
          runner.startMany(folders);
        }}
      />}
      <ModalDialog
        open={confirm !== null}
        onClose={() => !working && setConfirm(null)}
        dismissOnBackdrop={!working}
        title={confirm?.kind === "volume" ? `Forget drive “${confirm.volume.label}”?` : `Remove “${confirm?.label ?? ""}” from the catalog?`}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={working} onClick={() => setConfirm(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" disabled={working} onClick={() => void remove()}>
              {working ? "Removing…" : confirm?.kind === "volume" ? "Forget Drive" : "Remove Folder"}
            </button>
          </>
        }
      >
        <p className="text-sm">
          {confirm?.kind === "volume"
            ? "Photos whose only copy is on this drive leave the catalog (photos also cataloged on another drive stay). Files on the drive itself are never touched, and re-cataloging brings everything back. Paired phones update on their next sync."
            : "This folder's photos leave the catalog and their cached previews are deleted (photos also cataloged elsewhere stay). The files in the folder itself are never touched, and re-cataloging brings them back. Paired phones update on their next sync."}
        </p>
      </ModalDialog>
      <ModalDialog
        open={missing !== null}
        onClose={() => !working && setMissing(null)}
        dismissOnBackdrop={!working}
        title={missing ? `Forget ${plural(missing.summary.missing, "missing file")} on “${missing.volume.label}”?` : ""}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={working} onClick={() => setMissing(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" disabled={working} onClick={() => void forgetMissing()}>
              {working ? "Removing…" : "Forget Them"}
            </button>
          </>
        }
      >
        {missing && (
          <div className="flex flex-col gap-2 text-sm">
            <p>
              Checked {plural(missing.summary.instances_checked, "cataloged file")}; {grouped(missing.summary.missing)} are no longer on the drive — deleted, or moved
              somewhere the catalog now lists separately. Their catalog entries and cached previews go. Photos that also live on another cataloged drive stay. Nothing
              on any drive is modified, and re-cataloging brings anything back. Paired phones update on their next sync.
            </p>
            {missing.summary.volumes_skipped.length > 0 && <p>Skipped: {missing.summary.volumes_skipped.join("; ")}.</p>}
          </div>
        )}
      </ModalDialog>
      {qualityOpen && (
        <PreviewQualityDialog
          busy={busy}
          onClose={() => setQualityOpen(false)}
          onSync={(force) => {
            setQualityOpen(false);
            void runner.startMetaRefresh(force);
          }}
          onRegenerate={(force) => {
            setQualityOpen(false);
            void runner.startRegenerate(force);
          }}
        />
      )}
      {panel && createElement(panel, { onClose: () => setPanel(null) })}
      {pathDialog}
    </div>
  );
}
