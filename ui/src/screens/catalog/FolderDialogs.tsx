// The dialogs that start a catalog ingest: "Catalog <folder>" with the
// preview chips and the disk-space estimate, and the folder chooser that
// picks subfolders of it.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { useEachAnswer, usePromised } from "../../host/useCommand";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { catalogApi, type PreviewEstimate, type PreviewStats } from "./api";
import {
  chipSetting,
  chosenFolder,
  DEFAULT_EDGE,
  DEFAULT_QUALITY,
  EDGE_CHIPS,
  estimatedBytes,
  grouped,
  isBelow,
  plural,
  QUALITY_CHIPS,
  selectAllNamed,
  sizeText,
  toggleChosen,
} from "./rules";
import type { FolderToIngest } from "./taskRunner";
import { ChevronDownIcon, ChevronRightIcon } from "../../frame/icons";
import type { ScannedDir } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

function Chips({ label, values, value, unit, onPick }: { label: string; values: number[]; value: number; unit: (v: number) => string; onPick: (v: number) => void }) {
  return (
    <div className="flex items-center gap-2 text-sm">
      <span className="w-28 tl-muted">{label}</span>
      {values.map((v) => (
        <button key={v} type="button" aria-pressed={v === value} className={`tl-btn ${v === value ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => onPick(v)}>
          {unit(v)}
        </button>
      ))}
    </div>
  );
}

// The two preview settings as chips, loaded at opening and stored together.
export function usePreviewChips(open: boolean) {
  const { showToast } = useToast();
  const [edge, setEdge] = useState(DEFAULT_EDGE);
  const [quality, setQuality] = useState(DEFAULT_QUALITY);
  const [stats, setStats] = useState<PreviewStats | null>(null);
  const readStats = () => catalogApi.previewStats().then(setStats, (e) => (traceFailure("catalog preview stats")(e), setStats(null)));
  useEffect(() => {
    if (!open) return;
    Promise.all([callCommand("settings_get", { key: "catalog_preview_dim" }), callCommand("settings_get", { key: "catalog_preview_quality" })]).then(
      ([d, q]) => {
        setEdge(chipSetting(d, DEFAULT_EDGE));
        setQuality(chipSetting(q, DEFAULT_QUALITY));
      },
      traceFailure("preview quality setting"),
    );
    void readStats();
  }, [open]);
  const pick = async (nextEdge: number, nextQuality: number) => {
    setEdge(nextEdge);
    setQuality(nextQuality);
    try {
      await callCommand("settings_set", { key: "catalog_preview_dim", value: String(nextEdge) });
      await callCommand("settings_set", { key: "catalog_preview_quality", value: String(nextQuality) });
      await readStats();
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };
  const chips = (
    <div className="flex flex-col gap-2">
      <Chips label="Longest edge" values={EDGE_CHIPS} value={edge} unit={(v) => `${v}px`} onPick={(v) => void pick(v, quality)} />
      <Chips label="JPEG quality" values={QUALITY_CHIPS} value={quality} unit={(v) => `q${v}`} onPick={(v) => void pick(edge, v)} />
    </div>
  );
  return { edge, quality, stats, chips };
}

export function CatalogFolderDialog({
  folder,
  busy,
  onClose,
  onStart,
  onChooseSubfolders,
}: {
  folder: FolderToIngest | null;
  busy: boolean;
  onClose: () => void;
  onStart: (f: FolderToIngest) => void;
  onChooseSubfolders: (f: FolderToIngest) => void;
}) {
  const { showToast } = useToast();
  const { edge, quality, stats, chips } = usePreviewChips(folder !== null);
  const root = folder?.root ?? null;
  // The estimate of the folder shown; another folder's never stands in for it.
  const estimated = usePromised(
    root === null
      ? null
      : (stillAsked) =>
          catalogApi.estimatePreviews(root).then(
            (estimate) => ({ root, estimate }),
            (e: unknown) => {
              if (stillAsked()) showToast(errorText(e), "error");
              return { root, estimate: null };
            },
          ),
    [root, showToast],
  );
  const estimating = estimated?.root !== root;
  const estimate: PreviewEstimate | null = estimating ? null : (estimated?.estimate ?? null);

  return (
    <ModalDialog
      open={folder !== null}
      onClose={onClose}
      title={`Catalog “${folder?.label ?? ""}”`}
      widthClass="max-w-xl"
      actions={
        <>
          <button
            type="button"
            className="tl-btn tl-btn-secondary mr-auto"
            title="Pick specific subfolders — e.g. every game's Full Edited Photos — instead of the whole folder"
            onClick={() => folder && onChooseSubfolders(folder)}
          >
            Choose subfolders…
          </button>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy} onClick={() => folder && onStart(folder)}>
            Start Cataloging
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <div className="font-mono break-all tl-muted">{folder?.root}</div>
        <p>HD previews will be generated at the settings below. Adjust them now — changing later means regenerating.</p>
        {chips}
        <div className="rounded border border-[color:var(--tl-border)] p-3" data-testid="catalog-estimate">
          <div>
            {estimating
              ? "Estimating disk space… (samples ~24 photos)"
              : estimate
                ? `≈ ${sizeText(estimatedBytes(estimate, edge, quality))} of previews for ${grouped(estimate.groups)} photos at ${edge}px q${quality}`
                : "Disk-space estimate unavailable for this folder."}
          </div>
          {stats && stats.total > 0 && (
            <div className="tl-muted">
              {grouped(stats.matching)} of {grouped(stats.total)} previews already in the catalog match these settings.
            </div>
          )}
        </div>
      </div>
    </ModalDialog>
  );
}

type TreeRow = ScannedDir & { parent: string | null };

export function FolderChooser({ folder, onClose, onAdd }: { folder: FolderToIngest | null; onClose: () => void; onAdd: (folders: FolderToIngest[]) => void }) {
  const { showToast } = useToast();
  const root = folder?.root ?? null;
  const scanned = usePromised(
    root === null
      ? null
      : (stillAsked) =>
          callCommand("catalog_scan_dirs", { root, maxDepth: 5 }).then(
            (found) => ({ root, rows: found as ScannedDir[] | null }),
            (e: unknown) => {
              if (stillAsked()) showToast(`Folder scan failed: ${errorText(e)}`, "error");
              return { root, rows: null };
            },
          ),
    [root, showToast],
  );
  const rows = scanned?.root === root ? scanned.rows : null;
  const [open, setOpen] = useState<Set<string>>(new Set());
  // Each scan opens the first level.
  useEachAnswer(scanned, ({ rows: found }) => {
    if (found) setOpen(new Set(found.filter((x) => x.depth === 1).map((x) => x.rel_path)));
  });
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [offer, setOffer] = useState<{ name: string; n: number } | null>(null);

  const tree = useMemo(() => {
    const all = new Set((rows ?? []).map((r) => r.rel_path));
    const children = new Map<string | null, TreeRow[]>();
    for (const r of rows ?? []) {
      const i = r.rel_path.lastIndexOf("/");
      const parent = i > 0 && all.has(r.rel_path.slice(0, i)) ? r.rel_path.slice(0, i) : null;
      children.set(parent, [...(children.get(parent) ?? []), { ...r, parent }]);
    }
    return children;
  }, [rows]);

  const check = (r: ScannedDir) => {
    const next = toggleChosen(selected, r.rel_path);
    setSelected(next);
    const same = (rows ?? []).filter((x) => x.name.toLowerCase() === r.name.toLowerCase());
    setOffer(same.length >= 2 && same.some((x) => !next.has(x.rel_path)) ? { name: r.name, n: same.length } : null);
  };

  const render = (parent: string | null, level: number): ReactNode =>
    (tree.get(parent) ?? []).map((r) => {
      const kids = tree.get(r.rel_path);
      const expanded = open.has(r.rel_path);
      const viaParent = [...selected].some((p) => isBelow(r.rel_path, p));
      return (
        <div key={r.rel_path}>
          <div className="flex items-center gap-1 py-0.5" style={{ paddingLeft: level * 18 }}>
            {kids ? (
              <button
                type="button"
                className="w-4"
                aria-label={expanded ? "Collapse" : "Expand"}
                onClick={() => {
                  const n = new Set(open);
                  if (expanded) n.delete(r.rel_path);
                  else n.add(r.rel_path);
                  setOpen(n);
                }}
              >
                {expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}
              </button>
            ) : (
              <span className="w-4" />
            )}
            <label className="flex items-center gap-1" title={viaParent ? "Included via a selected parent folder" : undefined}>
              <input type="checkbox" checked={viaParent || selected.has(r.rel_path)} disabled={viaParent} onChange={() => check(r)} />
              {r.name}
            </label>
          </div>
          {kids && expanded && render(r.rel_path, level + 1)}
        </div>
      );
    });

  const add = () => {
    if (!folder) return;
    onAdd([...selected].sort().map((p) => chosenFolder(folder.root, p)));
  };

  return (
    <ModalDialog
      open={folder !== null}
      onClose={onClose}
      title={`Choose folders in “${folder?.label ?? ""}”`}
      widthClass="max-w-xl"
      actions={
        <>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={selected.size === 0} onClick={add}>
            Add {plural(selected.size, "folder")} to Catalog
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-2 text-sm">
        <p>
          Check the folders to catalog — each is added with everything inside it. Checking a folder that shares its name with others (every game's “Full Edited
          Photos”) offers a one-click select-all below.
        </p>
        <div className="overflow-auto" style={{ maxHeight: "50vh" }}>
          {rows === null ? "Scanning folders…" : rows.length === 0 ? "No subfolders here — use Start Cataloging to add the whole folder." : render(null, 0)}
        </div>
        {offer && (
          <button type="button" className="tl-link self-start" onClick={() => (setSelected(selectAllNamed(selected, rows ?? [], offer.name)), setOffer(null))}>
            Select all {offer.n} folders named “{offer.name}”
          </button>
        )}
      </div>
    </ModalDialog>
  );
}

// "Preview Size & Quality": the chips, an estimate for any folder, the
// regeneration of existing previews, and the search-metadata sync with its
// automatic setting.
export function PreviewQualityDialog({
  busy,
  onClose,
  onSync,
  onRegenerate,
}: {
  busy: boolean;
  onClose: () => void;
  onSync: (force: boolean) => void;
  onRegenerate: (force: boolean) => void;
}) {
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const { edge, quality, stats, chips } = usePreviewChips(true);
  const [skipCurrent, setSkipCurrent] = useState(true);
  const [sampling, setSampling] = useState(false);
  const [estimate, setEstimate] = useState<PreviewEstimate | null>(null);
  const [force, setForce] = useState(false);
  const [autoSync, setAutoSync] = useState(true);
  useEffect(() => {
    callCommand("settings_get", { key: "catalog_auto_sync" }).then(
      (v) => setAutoSync(v !== "0"),
      traceFailure("settings_get catalog_auto_sync"),
    );
  }, []);
  const chooseFolder = async () => {
    try {
      const root = await pick({ kind: "open", title: "Choose a folder or drive to estimate", directory: true });
      if (root === null) return;
      setSampling(true);
      setEstimate(await catalogApi.estimatePreviews(root));
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setSampling(false);
    }
  };
  const storeAutoSync = async (on: boolean) => {
    setAutoSync(on);
    try {
      await callCommand("settings_set", { key: "catalog_auto_sync", value: on ? "1" : "0" });
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title="Preview Size & Quality"
      widthClass="max-w-xl"
      actions={
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
          Close
        </button>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <p>Applies to previews generated from now on. Thumbnails stay at 512px.</p>
        {chips}
        <section className="rounded border border-[color:var(--tl-border)] p-3">
          <h3 className="font-semibold">Estimate storage for a drive</h3>
          <p className="tl-muted">Samples ~24 photos from the folder at real settings and extrapolates. Changing the chips above rescales the estimate. Nothing is cataloged or modified.</p>
          <button type="button" className="tl-btn tl-btn-secondary mt-2" disabled={sampling} onClick={() => void chooseFolder()}>
            {sampling ? "Sampling…" : "Choose Folder…"}
          </button>
          {estimate && (
            <p className="mt-2" data-testid="catalog-drive-estimate">
              ≈ {sizeText(estimatedBytes(estimate, edge, quality))} for {grouped(estimate.groups)} photos at {edge}px q{quality} · sampled {grouped(estimate.sampled)}
            </p>
          )}
        </section>
        <section className="rounded border border-[color:var(--tl-border)] p-3" data-testid="catalog-regenerate">
          <h3 className="font-semibold">Regenerate existing previews</h3>
          <p className="tl-muted">
            Rebuilds every preview at the settings above. Reads each source photo again. Drives that aren't connected are skipped. Runs in the background with Cancel in
            the tasks tray; sources are never modified.
          </p>
          {stats && (
            <p className="mt-1">
              {grouped(stats.matching)} of {grouped(stats.total)} existing previews already match {edge}px q{quality}.
            </p>
          )}
          <label className="mt-2 flex items-center gap-2">
            <input type="checkbox" checked={skipCurrent} onChange={(e) => setSkipCurrent(e.target.checked)} />
            Skip previews already at these settings
          </label>
          <button type="button" className="tl-btn tl-btn-primary mt-2" disabled={busy} onClick={() => onRegenerate(!skipCurrent)}>
            Regenerate Previews
          </button>
        </section>
        <section className="rounded border border-[color:var(--tl-border)] p-3">
          <h3 className="font-semibold">Sync search metadata</h3>
          <p className="tl-muted">
            Checks every cataloged photo on a connected drive and re-reads captions, headlines, titles, locations, creator, event, categories, people, and keywords —
            but only from files that changed since the last sync, so tagging in Photo Mechanic or Lightroom and re-syncing takes seconds, not a full re-read. Runs in
            the background with Cancel in the tasks tray; photos are only read, never modified.
          </p>
          <label className="mt-2 flex items-center gap-2">
            <input type="checkbox" checked={force} onChange={(e) => setForce(e.target.checked)} />
            Re-read every photo, even ones unchanged since the last sync
          </label>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={autoSync} onChange={(e) => void storeAutoSync(e.target.checked)} />
            Sync automatically when a cataloged drive connects
          </label>
          <button type="button" className="tl-btn tl-btn-primary mt-2" disabled={busy} onClick={() => onSync(force)}>
            Sync Search Metadata
          </button>
        </section>
      </div>
      {dialog}
    </ModalDialog>
  );
}
