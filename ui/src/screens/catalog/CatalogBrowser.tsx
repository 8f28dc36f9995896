// The catalog browser: the catalogued photos from their cached previews,
// with every drive unplugged if need be. A rail of scopes (saved searches,
// everything, drives and their folders), a search bar, a paged grid and the
// detail view of one photo.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { onBus, raise, useBusCount } from "../../frame/bus";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { callCommand } from "../../host/callCommand";
import { usePromised, useTick } from "../../host/useCommand";
import type {
  CatalogSort,
} from "../../host/catalogCommands";
import { readStored, writeStored } from "../common/storage";
import { errorText, trimOrNull } from "../common/text";
import { AssetDetail, captureDate } from "./AssetDetail";
import { ContextMenu } from "./ContextMenu";
import { ExportDialog, useSingleExport } from "./ExportDialog";
import { dateBounds, dateButtonLabel, DATE_PRESETS, type CustomRange, type DatePreset } from "./datePresets";
import { PagedQuery, PAGE_SIZE, type PagedState } from "./pagedQuery";
import { grouped, parseSavedSearches, plural, SAVED_SEARCHES_KEY, savedSearchFor, withSavedSearch, type SavedSearch } from "./rules";
import { CheckIcon, ChevronDownIcon, ChevronRightIcon, StarIcon, StarOutlineIcon } from "../../frame/icons";
import type { CatalogAssetDetail, CatalogFilter, CatalogListRow, CatalogSubfolder } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type CatalogScope = { volumeId: number | null; folderVolumeId: number | null; folder: string | null; searchText: string | null; label: string };
const ALL: CatalogScope = { volumeId: null, folderVolumeId: null, folder: null, searchText: null, label: "All" };

const SORT_KEY = "tvl-local.catalog.sort";
const SORTS: { value: CatalogSort; label: string }[] = [
  { value: "capture-desc", label: "Newest first" },
  { value: "capture-asc", label: "Oldest first" },
  { value: "filename-asc", label: "Filename A–Z" },
  { value: "filename-desc", label: "Filename Z–A" },
];
export const readSort = (v: string | null): CatalogSort => SORTS.find((s) => s.value === v)?.value ?? "capture-desc";

const ADVANCED: { key: "person" | "keyword" | "caption" | "place" | "filename" | "title" | "creator" | "event"; label: string; example: string }[] = [
  { key: "person", label: "Person", example: "e.g. Ana Alder" },
  { key: "keyword", label: "Keyword", example: "e.g. celebration" },
  { key: "caption", label: "Caption contains", example: "e.g. touchdown" },
  { key: "place", label: "City / venue", example: "e.g. Riverside Field" },
  { key: "filename", label: "Filename", example: "e.g. IMG_0042" },
  { key: "title", label: "Title / Object Name", example: "e.g. Game 3" },
  { key: "creator", label: "Creator", example: "e.g. J. Doe" },
  { key: "event", label: "Event", example: "e.g. Spring Finals" },
];
type Advanced = Record<(typeof ADVANCED)[number]["key"], string>;
const NO_ADVANCED: Advanced = { person: "", keyword: "", caption: "", place: "", filename: "", title: "", creator: "", event: "" };

const sameScope = (a: CatalogScope, b: CatalogScope) =>
  a.volumeId === b.volumeId && a.folderVolumeId === b.folderVolumeId && a.folder === b.folder && a.searchText === b.searchText;

async function readSaved(): Promise<SavedSearch[]> {
  return parseSavedSearches(await callCommand("settings_get", { key: SAVED_SEARCHES_KEY }));
}
async function writeSaved(list: SavedSearch[]) {
  await callCommand("settings_set", { key: SAVED_SEARCHES_KEY, value: JSON.stringify(list) });
  raise("tvl:saved-searches-changed");
}

function RailFolder({
  volumeId,
  path,
  name,
  count,
  expandable,
  level,
  scope,
  onScope,
}: {
  volumeId: number;
  path: string;
  name: string;
  count: number;
  expandable: boolean;
  level: number;
  scope: CatalogScope;
  onScope: (s: CatalogScope) => void;
}) {
  const [open, setOpen] = useState(false);
  const [kids, setKids] = useState<CatalogSubfolder[] | null>(null);
  useEffect(() => {
    if (!open) return;
    const read = () => callCommand("catalog_subfolders", { volumeId, parent: path }).then(setKids, traceFailure("catalog_subfolders"));
    void read();
    return onBus("tvl:catalog-ingest-done", () => void read());
  }, [open, volumeId, path]);
  const selected = scope.folderVolumeId === volumeId && scope.folder === path;
  return (
    <div>
      <div className="flex items-center" style={{ paddingLeft: 24 + 14 * level }}>
        {expandable ? (
          <button type="button" className="w-4 text-xs" title={open ? "Collapse" : "Show subfolders"} onClick={() => setOpen(!open)}>
            {open ? <ChevronDownIcon /> : <ChevronRightIcon />}
          </button>
        ) : (
          <span className="w-4" />
        )}
        <button
          type="button"
          className={`tl-rail-item block min-w-0 flex-1 truncate px-1 py-1 text-left text-sm ${selected ? "tl-rail-selected" : ""}`}
          title={`${name} · ${plural(count, "photo")}`}
          onClick={() => onScope({ ...ALL, folderVolumeId: volumeId, folder: path, label: path === "" ? "(root files)" : path.split("/").pop()! })}
        >
          {path === "" ? name : path.split("/").pop()} <span className="tl-muted">{grouped(count)}</span>
        </button>
      </div>
      {open &&
        (kids === null ? (
          <div className="tl-muted py-1 text-xs" style={{ paddingLeft: 42 + 14 * level }}>
            Loading…
          </div>
        ) : kids.length === 0 ? (
          <div className="tl-muted py-1 text-xs" style={{ paddingLeft: 42 + 14 * level }}>
            No subfolders
          </div>
        ) : (
          kids.map((k) => (
            <RailFolder key={k.path} volumeId={volumeId} path={k.path} name={k.name} count={k.asset_count} expandable={k.has_children} level={level + 1} scope={scope} onScope={onScope} />
          ))
        ))}
    </div>
  );
}

const RAIL_POLL_MS = 8000;
const NO_COUNTS: ReadonlyMap<string, number> = new Map();

function Rail({ scope, onScope }: { scope: CatalogScope; onScope: (s: CatalogScope) => void }) {
  const [open, setOpen] = useState<Set<number>>(new Set());
  const [savedOpen, setSavedOpen] = useState(true);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: SavedSearch } | null>(null);
  const [renaming, setRenaming] = useState<{ entry: SavedSearch; name: string } | null>(null);
  const { showToast } = useToast();
  useEffect(() => {
    callCommand("settings_get", { key: "catalog_saved_searches_open" }).then(
      (v) => setSavedOpen(v !== "0"),
      traceFailure("settings_get catalog_saved_searches_open"),
    );
  }, []);
  const toggleSaved = () => {
    setSavedOpen(!savedOpen);
    callCommand("settings_set", { key: "catalog_saved_searches_open", value: savedOpen ? "0" : "1" }).catch(traceFailure("settings_set"));
  };
  const rewrite = async (change: (list: SavedSearch[]) => SavedSearch[]) => {
    try {
      await writeSaved(change(await readSaved()));
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };
  const rename = async () => {
    if (!renaming) return;
    const name = renaming.name.trim();
    if (name === "") return;
    const old = renaming.entry;
    setRenaming(null);
    await rewrite((list) => list.filter((e) => e.name !== name || e.name === old.name).map((e) => (e.name === old.name ? { name, text: e.text } : e)));
  };
  // The rail's lists, read again every few seconds (a catalog run adds to
  // them without saying so) and after a saved search changed.
  const tick = useTick(RAIL_POLL_MS);
  const savedChanged = useBusCount("tvl:saved-searches-changed");
  const data =
    usePromised(
      () =>
        Promise.all([callCommand("catalog_volumes"), callCommand("catalog_folders"), callCommand("catalog_stats"), readSaved()]).then(([volumes, folders, stats, saved]) => ({
          volumes,
          folders,
          stats,
          saved,
        })),
      [tick, savedChanged],
    ) ?? null;
  // Each saved search's count, read again after a catalog run; a count that
  // failed stays blank.
  const texts = (data?.saved ?? []).map((s) => s.text).join("\u0000");
  const ingested = useBusCount("tvl:catalog-ingest-done");
  const counts =
    usePromised(
      async (stillAsked) => {
        const next = new Map<string, number>();
        for (const text of new Set(texts === "" ? [] : texts.split("\u0000"))) {
          if (!stillAsked()) break;
          const filter = emptyFilter();
          filter.text = text;
          try {
            next.set(text, await callCommand("catalog_count", { filter }));
          } catch {
            // a count that fails is left blank
          }
        }
        return next;
      },
      [texts, ingested],
    ) ?? NO_COUNTS;

  const item = (selected: boolean) => `tl-rail-item block w-full truncate px-3 py-1 text-left text-sm ${selected ? "tl-rail-selected" : ""}`;
  return (
    <nav className="tl-rail w-64 shrink-0 overflow-auto border-r border-[color:var(--tl-border)] py-3" data-testid="catalog-rail">
      <div className="px-3">
        <div className="font-semibold">Catalog</div>
        {data && <div className="tl-muted text-xs">{plural(data.stats.asset_count, "photo")}</div>}
        <div className="tl-muted mt-1 text-xs">Offline archive — browses cached previews, drives can be unplugged.</div>
      </div>
      {!data && <div className="tl-muted px-3 py-2 text-sm">Loading catalog…</div>}
      {data && data.saved.length > 0 && (
        <div className="mt-3" data-testid="saved-searches">
          <button
            type="button"
            className="tl-muted px-3 text-xs font-semibold uppercase"
            title={savedOpen ? "Collapse saved searches" : "Show saved searches"}
            onClick={toggleSaved}
          >
            {savedOpen ? <ChevronDownIcon /> : <ChevronRightIcon />} Saved searches{savedOpen ? "" : ` (${data.saved.length})`}
          </button>
          {savedOpen && data.saved.map((s) => (
            <button
              key={s.name}
              type="button"
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, entry: s });
              }}
              className={item(scope.searchText === s.text && scope.label === s.name)}
              title={`Search catalog for "${s.text}"`}
              onClick={() => onScope({ ...ALL, searchText: s.text, label: s.name })}
            >
              {s.name} <span className="tl-muted">{counts.has(s.text) ? grouped(counts.get(s.text)!) : ""}</span>
            </button>
          ))}
        </div>
      )}
      {data && (
        <div className="mt-3">
          <button type="button" className={item(sameScope(scope, ALL))} onClick={() => onScope(ALL)}>
            All cataloged photos
          </button>
          {data.volumes.length === 0 && <div className="tl-muted px-3 py-2 text-sm">Nothing cataloged yet — add folders on the Catalog page.</div>}
          {data.volumes.map((v) => (
            <div key={v.id}>
              <div className="flex items-center">
                <button
                  type="button"
                  className="w-6 pl-2"
                  title={open.has(v.id) ? "Collapse" : "Expand folders"}
                  onClick={() => {
                    const n = new Set(open);
                    if (n.has(v.id)) n.delete(v.id);
                    else n.add(v.id);
                    setOpen(n);
                  }}
                >
                  {open.has(v.id) ? <ChevronDownIcon /> : <ChevronRightIcon />}
                </button>
                <button
                  type="button"
                  className={item(scope.volumeId === v.id)}
                  title={v.is_online ? `${v.label} — connected, full-res available` : `${v.label} — offline, previews only`}
                  onClick={() => onScope({ ...ALL, volumeId: v.id, label: v.label })}
                >
                  <span className={`mr-1 inline-block h-2 w-2 rounded-full ${v.is_online ? "tl-dot-success" : "tl-dot-info"}`} />
                  {v.label}
                  {!v.is_online && <span className="tl-muted ml-1 text-xs">offline</span>}
                </button>
              </div>
              {open.has(v.id) &&
                (data.folders.some((f) => f.volume_id === v.id) ? (
                  data.folders
                    .filter((f) => f.volume_id === v.id)
                    .map((f) => (
                      <RailFolder
                        key={f.folder}
                        volumeId={v.id}
                        path={f.folder}
                        name={f.folder === "" ? "(root files)" : f.folder}
                        count={f.asset_count}
                        expandable={f.folder !== ""}
                        level={0}
                        scope={scope}
                        onScope={onScope}
                      />
                    ))
                ) : (
                  <div className="tl-muted py-1 pl-6 text-sm">No folders cataloged yet.</div>
                ))}
            </div>
          ))}
        </div>
      )}
      {menu && (
        <ContextMenu
          at={menu}
          header={menu.entry.name}
          onClose={() => setMenu(null)}
          entries={[
            { label: "Rename…", onClick: () => setRenaming({ entry: menu.entry, name: menu.entry.name }) },
            { label: "Remove Saved Search", danger: true, onClick: () => void rewrite((list) => list.filter((e) => e.name !== menu.entry.name)) },
          ]}
        />
      )}
      <ModalDialog
        open={renaming !== null}
        onClose={() => setRenaming(null)}
        title="Rename saved search"
        onEnter={() => void rename()}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setRenaming(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" onClick={() => void rename()}>
              Rename
            </button>
          </>
        }
      >
        <div className="flex flex-col gap-2 text-sm">
          <p>Searches for “{renaming?.entry.text}”</p>
          <input className="tl-input" placeholder="New name" autoFocus value={renaming?.name ?? ""} onChange={(e) => renaming && setRenaming({ ...renaming, name: e.target.value })} />
        </div>
      </ModalDialog>
    </nav>
  );
}

function emptyFilter(): CatalogFilter {
  return {
    text: null,
    volume_id: null,
    folder_volume_id: null,
    folder: null,
    person: null,
    keyword: null,
    caption: null,
    place: null,
    filename: null,
    title: null,
    creator: null,
    event: null,
    date_from: null,
    date_to: null,
    limit: 0,
    offset: 0,
  };
}

type Query = Omit<CatalogFilter, "limit" | "offset">;

function Grid({ scope, onScopeSearch }: { scope: CatalogScope; onScopeSearch: (text: string) => void }) {
  const { showToast } = useToast();
  const [search, setSearch] = useState(scope.searchText ?? "");
  const [advanced, setAdvanced] = useState<Advanced>(NO_ADVANCED);
  const [showAdvanced, setShowAdvanced] = useState(false);
  const [preset, setPreset] = useState<DatePreset>("any");
  const [custom, setCustom] = useState<CustomRange>({});
  const [sort, setSort] = useState<CatalogSort>(() => readSort(readStored(SORT_KEY)));
  const [state, setState] = useState<PagedState<CatalogListRow>>({ rows: [], page: 0, more: false, loading: true });
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [anchor, setAnchor] = useState<number | null>(null);
  const [broken, setBroken] = useState<Set<number>>(new Set());
  const [detailIndex, setDetailIndex] = useState<number | null>(null);
  const [shown, setShown] = useState<CatalogAssetDetail | null>(null);
  const [saved, setSaved] = useState<SavedSearch[]>([]);
  const [saveName, setSaveName] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [removeIds, setRemoveIds] = useState<number[] | null>(null);
  const [exportIds, setExportIds] = useState<number[] | null>(null);
  const { exportFile, dialog: exportFileDialog } = useSingleExport();
  const [removing, setRemoving] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; ids: number[]; index: number } | null>(null);
  const [resets, setResets] = useState(0);
  const gridRef = useRef<HTMLDivElement>(null);
  // A new first page starts at the top.
  useEffect(() => {
    if (gridRef.current) gridRef.current.scrollTop = 0;
  }, [resets]);
  const markerRef = useRef<HTMLDivElement>(null);

  const query = useMemo(
    () =>
      new PagedQuery<Query, CatalogListRow>(
        (f, offset, limit) => callCommand("catalog_list", { filter: { ...f, limit, offset } }),
        (s, reset) => {
          setState(s);
          if (reset) setResets((n) => n + 1);
        },
        (e) => showToast(`Catalog query failed: ${errorText(e)}`, "error"),
      ),
    [showToast],
  );
  useEffect(() => () => query.stop(), [query]);

  const filter = useMemo<Query>(() => {
    const bounds = dateBounds(preset, new Date(), custom);
    return {
      ...emptyFilter(),
      text: trimOrNull(search),
      volume_id: scope.volumeId,
      folder_volume_id: scope.folderVolumeId,
      folder: scope.folder,
      person: trimOrNull(advanced.person),
      keyword: trimOrNull(advanced.keyword),
      caption: trimOrNull(advanced.caption),
      place: trimOrNull(advanced.place),
      filename: trimOrNull(advanced.filename),
      title: trimOrNull(advanced.title),
      creator: trimOrNull(advanced.creator),
      event: trimOrNull(advanced.event),
      ...bounds,
      sort,
    };
  }, [search, advanced, preset, custom, sort, scope]);
  useEffect(() => {
    query.setFilter(filter);
  }, [query, filter]);

  const rows = state.rows;
  const openRow = detailIndex === null ? null : (rows[detailIndex] ?? null);
  const readDetail = useCallback(
    (assetId: number, quiet = false) =>
      callCommand("catalog_asset_detail", { assetId }).then(setShown, (e) => !quiet && showToast(errorText(e), "error")),
    [showToast],
  );
  const openId = openRow?.asset_id ?? null;
  // The answer of another asset is not shown while this one loads.
  const detail = shown && shown.asset.id === openId ? shown : null;
  useEffect(() => {
    if (openId !== null) void readDetail(openId);
  }, [openId, readDetail]);

  // Drives that come or go reload the loaded pages and the open detail.
  const openAsset = useRef<number | null>(null);
  useEffect(() => {
    openAsset.current = openId;
  }, [openId]);
  useEffect(() => {
    let last: string | null = null;
    const again = () => {
      void query.reloadLoaded();
      if (openAsset.current !== null) void readDetail(openAsset.current, true);
    };
    const t = setInterval(() => {
      callCommand("catalog_volumes").then(
        (vs) => {
          const key = vs.map((v) => `${v.id}:${v.is_online}`).join(",");
          if (last !== null && key !== last) again();
          last = key;
        },
        traceFailure("catalog listing"),
      );
    }, 3000);
    const offs = [onBus("tvl:pending-edits-changed", again), onBus("tvl:catalog-ingest-done", again)];
    return () => {
      clearInterval(t);
      for (const off of offs) off();
    };
  }, [query, readDetail]);

  useEffect(() => {
    const load = () => readSaved().then(setSaved, traceFailure("catalog saved searches"));
    load();
    return onBus("tvl:saved-searches-changed", load);
  }, []);

  // The next page when the marker nears the visible area.
  useEffect(() => {
    const marker = markerRef.current;
    if (!marker) return;
    const io = new IntersectionObserver((es) => es.some((e) => e.isIntersecting) && void query.next(), { root: gridRef.current, rootMargin: "600px" });
    io.observe(marker);
    return () => io.disconnect();
  }, [query, rows.length]);

  const click = (e: React.MouseEvent, row: CatalogListRow, index: number) => {
    const id = row.asset_id;
    if (e.ctrlKey || e.metaKey) {
      const n = new Set(selected);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      setSelected(n);
      setAnchor(id);
    } else if (e.shiftKey && anchor !== null) {
      const a = rows.findIndex((r) => r.asset_id === anchor);
      const [lo, hi] = a < index ? [a, index] : [index, a];
      setSelected(new Set([...selected, ...rows.slice(lo, hi + 1).map((r) => r.asset_id)]));
    } else {
      setSelected(selected.size === 1 && selected.has(id) ? new Set() : new Set([id]));
      setAnchor(id);
    }
  };

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (detailIndex !== null || removeIds || saveName !== null) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable)) return;
      if (e.key === " " && !e.repeat) {
        const i = anchor === null ? 0 : rows.findIndex((r) => r.asset_id === anchor);
        if (rows[i]) setDetailIndex(i);
      } else if (e.key === "a" && (e.ctrlKey || e.metaKey)) {
        setSelected(new Set(rows.map((r) => r.asset_id)));
      } else if (e.key === "Escape") {
        setSelected(new Set());
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [detailIndex, removeIds, saveName, anchor, rows]);

  const move = (by: number) => {
    if (detailIndex === null) return;
    const i = detailIndex + by;
    if (i < 0 || i >= rows.length) return;
    setDetailIndex(i);
    if (state.more && i >= rows.length - 5) void query.next();
  };

  const trimmed = search.trim();
  const match = trimmed === "" ? null : savedSearchFor(saved, trimmed);
  const toggleStar = async () => {
    if (!match) {
      setSaveName(trimmed);
      return;
    }
    try {
      await writeSaved((await readSaved()).filter((s) => s.name !== match.name));
      showToast(`Removed saved search “${match.name}”`, "success");
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };
  const save = async () => {
    const name = (saveName ?? "").trim();
    if (name === "") return;
    setSaving(true);
    try {
      await writeSaved(withSavedSearch(await readSaved(), { name, text: trimmed }));
      showToast(`Saved search “${name}”`, "success");
      setSaveName(null);
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    if (!removeIds) return;
    setRemoving(true);
    try {
      const r = await callCommand("catalog_remove_assets", { assetIds: removeIds });
      showToast(`Removed ${plural(r.assets_removed, "photo")} from the catalog — originals untouched.`, "success");
      setRemoveIds(null);
      setSelected(new Set());
      void query.first();
    } catch (e) {
      showToast(errorText(e), "error");
    } finally {
      setRemoving(false);
    }
  };

  // Full-resolution actions need a connected original.
  const withOriginal = async (assetId: number, act: (path: string, filename: string) => Promise<unknown>) => {
    try {
      const d = await callCommand("catalog_asset_detail", { assetId });
      const x = d.instances.find((i) => i.absolute_path);
      if (!x?.absolute_path) {
        showToast("Drive offline — connect it to use full-res actions.", "error");
        return;
      }
      await act(x.absolute_path, x.filename);
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };
  const revealOriginal = (assetId: number) => withOriginal(assetId, (path) => callCommand("shell_reveal_in_finder", { path }));
  const copyOriginal = (assetId: number) => withOriginal(assetId, (path, filename) => exportFile(path, filename, null));

  const filled = ADVANCED.filter((f) => advanced[f.key].trim() !== "").length + (preset === "any" ? 0 : 1);

  return (
    <div className="flex min-h-0 min-w-0 flex-1 flex-col">
      <div className="flex flex-wrap items-center gap-2 border-b border-[color:var(--tl-border)] p-3">
        <div className="font-semibold" data-testid="catalog-scope">
          Catalog · {scope.label === "All" && sameScope(scope, ALL) ? "All cataloged photos" : scope.label}
        </div>
        <span className="tl-muted ml-auto text-xs">Removing from the catalog never touches files on your drives.</span>
      </div>
      <div className="flex flex-wrap items-center gap-2 p-3">
        <input className="tl-input w-80" placeholder="Search filename, person, keyword…" value={search} onChange={(e) => setSearch(e.target.value)} aria-label="Search catalog" />
        {trimmed !== "" && (
          <button type="button" className="tl-icon-button" title={match ? `Remove saved search “${match.name}”` : "Save search"}
            aria-label={match ? `Remove saved search “${match.name}”` : "Save search"} aria-pressed={match !== null} onClick={() => void toggleStar()}>
            {match ? <StarIcon /> : <StarOutlineIcon />}
          </button>
        )}
        <button
          type="button"
          className="tl-btn tl-btn-secondary"
          title="Column-scoped search — person, keyword, caption, place, and date range, all ANDed"
          onClick={() => setShowAdvanced(!showAdvanced)}
        >
          Advanced{filled > 0 ? ` · ${filled}` : ""}
        </button>
        <select className="tl-input" aria-label="Sort" value={sort} onChange={(e) => (setSort(e.target.value as CatalogSort), writeStored(SORT_KEY, e.target.value))}>
          {SORTS.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
        {selected.size > 0 && (
          <>
            <span className="text-sm">{grouped(selected.size)} selected</span>
            <button type="button" className="tl-btn tl-btn-secondary" title="Copy the selected photos to a folder — HD previews or full-res originals" onClick={() => setExportIds([...selected])}>
              Export ({grouped(selected.size)})…
            </button>
            <button type="button" className="tl-btn tl-btn-danger" onClick={() => setRemoveIds([...selected])}>
              Remove ({selected.size})…
            </button>
            <button type="button" className="tl-link" onClick={() => setSelected(new Set())}>
              Clear
            </button>
          </>
        )}
      </div>
      {showAdvanced && (
        <div className="grid grid-cols-3 gap-2 px-3 pb-3 text-sm" data-testid="catalog-advanced">
          <div className="col-span-3 flex items-center gap-3">
            <span className="font-semibold">Advanced search · fields combine (AND)</span>
            {filled > 0 && (
              <button type="button" className="tl-link" onClick={() => (setAdvanced(NO_ADVANCED), setPreset("any"), setCustom({}))}>
                Clear fields
              </button>
            )}
          </div>
          {ADVANCED.map((f) => (
            <label key={f.key} className="flex flex-col gap-1">
              {f.label}
              <input className="tl-input" placeholder={f.example} value={advanced[f.key]} onChange={(e) => setAdvanced({ ...advanced, [f.key]: e.target.value })} />
            </label>
          ))}
          <label className="flex flex-col gap-1">
            Date
            <select className="tl-input" value={preset} onChange={(e) => setPreset(e.target.value as DatePreset)} title={dateButtonLabel(preset, custom)}>
              {DATE_PRESETS.map((p) => (
                <option key={p.value} value={p.value}>
                  {p.value === preset ? dateButtonLabel(preset, custom) : p.label}
                </option>
              ))}
            </select>
          </label>
          {preset === "custom" && (
            <div className="col-span-3 flex gap-3">
              <label className="flex items-center gap-1">
                From
                <input type="date" className="tl-input" value={custom.from ?? ""} onChange={(e) => setCustom({ ...custom, from: e.target.value })} />
              </label>
              <label className="flex items-center gap-1">
                To
                <input type="date" className="tl-input" value={custom.to ?? ""} onChange={(e) => setCustom({ ...custom, to: e.target.value })} />
              </label>
            </div>
          )}
        </div>
      )}
      <div ref={gridRef} className="min-h-0 flex-1 overflow-auto p-3">
        <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(190px, 1fr))" }} data-testid="catalog-grid">
          {rows.map((r, i) => (
            <div
              key={r.asset_id}
              className={`cursor-pointer rounded border p-1 ${selected.has(r.asset_id) ? "border-[color:var(--tl-accent)] ring-2 ring-[color:var(--tl-accent)]" : "border-[color:var(--tl-border)]"}`}
              title="Click to select · double-click to preview · right-click for actions"
              data-testid="catalog-card"
              onClick={(e) => click(e, r, i)}
              onDoubleClick={() => setDetailIndex(i)}
              onContextMenu={(e) => {
                e.preventDefault();
                const ids = selected.has(r.asset_id) ? [...selected] : [r.asset_id];
                if (!selected.has(r.asset_id)) {
                  setSelected(new Set([r.asset_id]));
                  setAnchor(r.asset_id);
                }
                setMenu({ x: e.clientX, y: e.clientY, ids, index: i });
              }}
            >
              <div className="relative flex aspect-[4/3] items-center justify-center overflow-hidden bg-black/10 text-xs">
                {r.thumb_path && !broken.has(r.asset_id) ? (
                  <img src={convertFileSrc(r.thumb_path)} alt="" loading="lazy" className="h-full w-full object-cover" onError={() => setBroken(new Set(broken).add(r.asset_id))} />
                ) : r.thumb_path ? (
                  <span title="The cached preview for this photo is missing. Re-index its folder (or Regenerate Previews) with the drive connected to rebuild it.">
                    Preview missing · re-index to rebuild
                  </span>
                ) : (
                  <span>{r.filename || "No preview"}</span>
                )}
                <span
                  className={`absolute top-1 right-1 inline-block h-2 w-2 rounded-full ${r.online ? "tl-dot-success" : "tl-dot-info"}`}
                  title={r.online ? "Original drive connected — full-res available" : "Original offline — preview available"}
                />
                {r.pending_edits > 0 && (
                  <span className="tl-dot-error absolute top-1 right-4 inline-block h-2 w-2 rounded-full" title={`${plural(r.pending_edits, "edit")} waiting to write back to the original`} />
                )}
                {selected.has(r.asset_id) && <span className="absolute top-1 left-1"><CheckIcon /></span>}
              </div>
              <div className="truncate text-sm font-medium">{r.filename}</div>
              <div className="tl-muted truncate text-xs">{captureDate(r.capture_at)}</div>
              <div className="tl-muted truncate text-xs">{r.volumes.join(", ")}</div>
              {r.people && <div className="truncate text-xs">{r.people.join(", ")}</div>}
            </div>
          ))}
        </div>
        {rows.length === 0 && !state.loading && <p className="tl-muted p-6 text-sm">Nothing here — this scope has no cataloged photos.</p>}
        {rows.length > 0 && state.loading && <p className="tl-muted p-3 text-sm">Loading more…</p>}
        <div ref={markerRef} data-testid="catalog-more" data-rows={rows.length} data-page-size={PAGE_SIZE} />
      </div>
      {menu && (
        <ContextMenu
          at={menu}
          header={menu.ids.length === 1 ? "Catalog item" : `${grouped(menu.ids.length)} catalog items`}
          onClose={() => setMenu(null)}
          entries={[
            { label: "Open Preview", disabled: menu.ids.length !== 1, onClick: () => setDetailIndex(menu.index) },
            { label: "Reveal in the file manager", disabled: menu.ids.length !== 1, onClick: () => void revealOriginal(menu.ids[0]) },
            { label: menu.ids.length === 1 ? "Export…" : `Export (${grouped(menu.ids.length)})…`, onClick: () => setExportIds(menu.ids) },
            { label: "Copy Full-Res…", disabled: menu.ids.length !== 1, onClick: () => void copyOriginal(menu.ids[0]) },
            {
              label: menu.ids.length === 1 ? "Remove from Catalog…" : `Remove from Catalog (${menu.ids.length})…`,
              danger: true,
              onClick: () => setRemoveIds(menu.ids),
            },
          ]}
        />
      )}
      {openRow && (
        <AssetDetail
          row={openRow}
          detail={detail}
          hasPrev={detailIndex! > 0}
          hasNext={detailIndex! < rows.length - 1 || state.more}
          onPrev={() => move(-1)}
          onNext={() => move(1)}
          onClose={() => setDetailIndex(null)}
          onPerson={(name) => {
            setDetailIndex(null);
            setSearch(name);
            onScopeSearch(name);
          }}
          onRemove={() => {
            setDetailIndex(null);
            setRemoveIds([openRow.asset_id]);
          }}
        />
      )}
      {exportIds && (
        <ExportDialog
          ids={exportIds}
          preferVolumeId={scope.folderVolumeId ?? scope.volumeId ?? null}
          preferFolder={scope.folder ?? null}
          onClose={() => setExportIds(null)}
          onDone={() => {
            setExportIds(null);
            setSelected(new Set());
          }}
        />
      )}
      {exportFileDialog}
      <ModalDialog
        open={saveName !== null}
        onClose={() => setSaveName(null)}
        title="Save search"
        onEnter={() => void save()}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setSaveName(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" disabled={saving || (saveName ?? "").trim() === ""} onClick={() => void save()}>
              {saving ? "Saving…" : "Save Search"}
            </button>
          </>
        }
      >
        <div className="flex flex-col gap-2 text-sm">
          <p>Shows under Saved searches in the sidebar’s Catalog view and runs the same filename / person / keyword filter.</p>
          <input className="tl-input" placeholder="Name" autoFocus value={saveName ?? ""} onChange={(e) => setSaveName(e.target.value)} />
        </div>
      </ModalDialog>
      <ModalDialog
        open={removeIds !== null}
        onClose={() => !removing && setRemoveIds(null)}
        dismissOnBackdrop={!removing}
        title={`Remove ${plural(removeIds?.length ?? 0, "photo")} from the catalog?`}
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={removing} onClick={() => setRemoveIds(null)}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-danger" disabled={removing} onClick={() => void remove()}>
              {removing ? "Removing…" : "Remove from Catalog"}
            </button>
          </>
        }
      >
        <p className="text-sm">
          This forgets the photos and deletes their cached previews. The original files on your drives are never touched, and re-cataloging the folder brings them
          back. Paired phones update on their next sync.
        </p>
      </ModalDialog>
    </div>
  );
}

export default function CatalogBrowser() {
  const [scope, setScope] = useState<CatalogScope>(ALL);
  const [railOpen, setRailOpen] = useState(true);
  // The grid starts afresh with each scope.
  const key = `${scope.volumeId}|${scope.folderVolumeId}|${scope.folder}|${scope.searchText}|${scope.label}`;
  return (
    <div className="flex h-full min-h-0" data-testid="catalog-browser">
      {railOpen && <Rail scope={scope} onScope={setScope} />}
      <div className="flex min-w-0 flex-1 flex-col">
        <button type="button" className="tl-link self-start px-3 pt-2 text-xs" title={railOpen ? "Hide catalog list" : "Show catalog list"} onClick={() => setRailOpen(!railOpen)}>
          {railOpen ? "‹ Hide list" : "› Show list"}
        </button>
        <Grid key={key} scope={scope} onScopeSearch={() => {}} />
      </div>
    </div>
  );
}
