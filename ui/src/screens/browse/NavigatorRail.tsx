// The navigator rail: favourite and recent folders above, a watched folder
// tree over local storage below, its state kept in settings.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { onBus, raise, useBusCount } from "../../frame/bus";
import { useDismiss } from "../../frame/dismiss";
import { useEachAnswer, usePromised } from "../../host/useCommand";
import type { BrowseDeps } from "./deps";
import {
  clampSplit,
  foldersToExpand,
  isHiddenName,
  jobMarks,
  jobMarkTitle,
  NAV_KEYS,
  parseHidden,
  parsePathList,
  parseSections,
  parseSplit,
  pushRecent,
  rowName,
  DEFAULT_SECTIONS,
  type JobMark,
  type JobRecord,
  type SectionState,
} from "./navRules";
import { followPaths, isAbsolutePath, normalizePath } from "./paths";
import { browseSlots } from "./slots";
import { ChevronDownIcon, ChevronRightIcon, StarIcon, StarOutlineIcon } from "../../frame/icons";
import type { FolderEntry, MountEntry, SettingKey } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const FOCUS_WAIT_MS = 150;
const FOCUS_PARALLEL = 3;

type Tree = "local" | "fav";

const NO_MOUNTS: MountEntry[] = [];
const NO_MARKS: ReadonlyMap<string, JobMark> = new Map();

// Nodes register while expanded so that a window focus lists them again.
class FocusRefresh {
  private nodes = new Set<() => Promise<void>>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly onFocus = () => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.runAll();
    }, FOCUS_WAIT_MS);
  };
  register(relist: () => Promise<void>): () => void {
    if (this.nodes.size === 0) window.addEventListener("focus", this.onFocus);
    this.nodes.add(relist);
    return () => {
      this.nodes.delete(relist);
      if (this.nodes.size === 0) {
        window.removeEventListener("focus", this.onFocus);
        if (this.timer !== null) clearTimeout(this.timer);
        this.timer = null;
      }
    };
  }
  async runAll(): Promise<void> {
    const queue = [...this.nodes];
    const worker = async () => {
      for (let job = queue.shift(); job; job = queue.shift()) await job().catch(traceFailure("job"));
    };
    await Promise.all(Array.from({ length: FOCUS_PARALLEL }, worker));
  }
}

type RailCtx = {
  deps: BrowseDeps;
  expanded: Record<Tree, ReadonlySet<string>>;
  toggle: (tree: Tree, path: string) => void;
  favorites: readonly string[];
  toggleFavorite: (path: string) => void;
  marks: ReadonlyMap<string, JobMark>;
  current: string | null;
  open: (path: string) => void;
  menu: (path: string, x: number, y: number) => void;
  drag: (path: string, e: React.PointerEvent) => void;
  focus: FocusRefresh;
  hidden: readonly string[];
  showHidden: boolean;
  home: string;
};

const Ctx = createContext<RailCtx | null>(null);
const useRail = () => useContext(Ctx)!;

function Row({ path, name, depth, arrow, expanded, onToggle, dim }: { path: string; name: string; depth: number; arrow: boolean; expanded: boolean; onToggle?: () => void; dim?: boolean }) {
  const r = useRail();
  const fav = r.favorites.some((f) => normalizePath(f) === normalizePath(path));
  const mark = r.marks.get(path);
  const current = r.current !== null && normalizePath(r.current) === normalizePath(path);
  return (
    <div
      data-tvl-drop-path={path}
      data-testid="rail-row"
      className={`group flex cursor-default items-center gap-1 rounded px-1 text-sm ${current ? "bg-sky-600/20" : "hover:bg-black/5"} ${dim ? "opacity-50" : ""}`}
      style={{ paddingLeft: 4 + depth * 12 }}
      title={`${path}\nClick to open`}
      onClick={(e) => {
        // The arrow and the star are controls of their own.
        if (!(e.target as HTMLElement).closest("button")) r.open(path);
      }}
      onPointerDown={(e) => r.drag(path, e)}
      onContextMenu={(e) => {
        e.preventDefault();
        r.menu(path, e.clientX, e.clientY);
      }}
    >
      <button type="button" className="w-4 shrink-0 text-xs" onClick={onToggle} aria-label={expanded ? "Collapse" : "Expand"} style={{ visibility: arrow ? "visible" : "hidden" }}>
        {expanded ? <ChevronDownIcon /> : <ChevronRightIcon />}
      </button>
      <span className="truncate">{name}</span>
      {mark && <span className="h-2 w-2 shrink-0 rounded-full bg-emerald-500" title={jobMarkTitle(mark)} />}
      <button type="button" className={`ml-auto ${fav ? "" : "opacity-0 group-hover:opacity-100"}`} title={fav ? "Remove from favorites" : "Add to favorites"} onClick={() => r.toggleFavorite(path)}>
        {fav ? <StarIcon /> : <StarOutlineIcon />}
      </button>
    </div>
  );
}

// A folder's children while it is expanded, watched and refreshed on focus;
// a collapsed folder keeps the list it last had.
function useListing(path: string, active: boolean) {
  const { deps, focus } = useRail();
  const [changes, setChanges] = useState(0);
  // A focus refresh waits for the listing it asked for, so that only a few run at once.
  const waiting = useRef<(() => void)[]>([]);
  const entries =
    usePromised(
      active
        ? () =>
            deps
              .invoke("browse_list_directory", { path })
              .catch(traceFailure("browse_list_directory", [] as FolderEntry[]))
              .finally(() => waiting.current.splice(0).forEach((done) => done()))
        : null,
      [active, path, deps, changes],
    ) ?? null;
  useEffect(() => {
    if (!active) return;
    const relist = () => setChanges((n) => n + 1);
    const waits = waiting.current;
    // The first listing may be answered before the watch is in place: once it
    // is, one more listing catches a folder made in between. A folder that
    // cannot be watched keeps the listing it has, without refreshes.
    deps.call("dir_watch_subscribe", { path }).then(relist, () => {});
    const stop = deps.listen("dir-changed", (p) => {
      if (p.path === path) relist();
    });
    const unregister = focus.register(
      () =>
        new Promise<void>((done) => {
          waits.push(done);
          relist();
        }),
    );
    return () => {
      stop();
      unregister();
      waits.splice(0).forEach((done) => done());
      deps.call("dir_watch_unsubscribe", { path }).catch(traceFailure("dir_watch_unsubscribe"));
    };
  }, [active, path, deps, focus]);
  return entries;
}

function EntryRows({ entries, depth, tree }: { entries: FolderEntry[] | null; depth: number; tree: Tree }) {
  if (entries === null) return <div className="tl-muted text-xs" style={{ paddingLeft: 20 + depth * 12 }}>loading…</div>;
  return (
    <>
      {entries.map((e) => (
        <Node key={e.path} entry={e} depth={depth} tree={tree} />
      ))}
    </>
  );
}

// The home folder is shown flattened: its children without a node of its own.
function HomeChildren({ path }: { path: string }) {
  const r = useRail();
  const entries = useListing(path, true);
  if (entries === null) return <div className="tl-muted text-xs" style={{ paddingLeft: 20 }}>loading…</div>;
  if (entries.length === 0) return <div className="tl-muted text-xs" style={{ paddingLeft: 20 }}>(no subfolders)</div>;
  const visible = entries.filter((e) => r.showHidden || !isHiddenName(e.name, r.hidden));
  return (
    <>
      {visible.map((e) => (
        <Node key={e.path} entry={e} depth={0} tree="local" dim={isHiddenName(e.name, r.hidden)} />
      ))}
      <HiddenLine names={entries.filter((e) => isHiddenName(e.name, r.hidden)).map((e) => e.name)} />
    </>
  );
}

const HiddenToggle = createContext<(() => void) | null>(null);

function HiddenLine({ names }: { names: string[] }) {
  const r = useRail();
  const toggle = useContext(HiddenToggle);
  if (names.length === 0) return null;
  return (
    <div
      className="tl-muted px-2 text-xs"
      title={`${names.join(", ")}. ${r.showHidden ? "To keep one on the list, right-click it and choose Show in Local storage." : "Hidden to keep this list to your photo folders."}`}
    >
      {`${names.length} hidden · `}
      <button type="button" className="underline" onClick={() => toggle?.()}>
        {r.showHidden ? "Hide" : "Show"}
      </button>
    </div>
  );
}

function Node({ entry, depth, tree, dim }: { entry: { path: string; name: string; has_children: boolean }; depth: number; tree: Tree; dim?: boolean }) {
  const r = useRail();
  const expanded = r.expanded[tree].has(entry.path);
  const entries = useListing(entry.path, expanded);
  const arrow = entry.has_children && !(entries !== null && entries.length === 0);
  return (
    <>
      <Row path={entry.path} name={entry.name} depth={depth} arrow={arrow} expanded={expanded} onToggle={() => r.toggle(tree, entry.path)} dim={dim} />
      {expanded && <EntryRows entries={entries} depth={depth + 1} tree={tree} />}
    </>
  );
}

function Section({ title, count, open, onToggle, children }: { title: string; count?: number; open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <div>
      <button type="button" className="flex w-full items-center gap-1 px-1 text-xs font-semibold uppercase tl-muted" onClick={onToggle}>
        <span>{open ? <ChevronDownIcon /> : <ChevronRightIcon />}</span>
        <span>{title}</span>
        {count !== undefined && count > 0 && <span>{count}</span>}
      </button>
      {open && children}
    </div>
  );
}

export type RailProps = { deps: BrowseDeps; current: string | null; onOpen: (path: string) => void };

export function NavigatorRail({ deps, current, onOpen }: RailProps) {
  const [favorites, setFavorites] = useState<string[]>([]);
  const [recent, setRecent] = useState<string[]>([]);
  const [expanded, setExpanded] = useState<Record<Tree, ReadonlySet<string>>>({ local: new Set(), fav: new Set() });
  const [sections, setSections] = useState<SectionState>(DEFAULT_SECTIONS);
  const [split, setSplit] = useState(1 / 3);
  const [hidden, setHidden] = useState<string[]>([]);
  const [showHidden, setShowHidden] = useState(false);
  const [menu, setMenu] = useState<{ path: string; x: number; y: number } | null>(null);
  const [dragging, setDragging] = useState<{ path: string; x: number; y: number } | null>(null);
  const focus = useMemo(() => new FocusRefresh(), []);
  const rail = useRef<HTMLDivElement | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  useDismiss(menu !== null, closeMenu, menuRef);

  const store = useCallback((key: SettingKey, value: unknown) => {
    deps.call("settings_set", { key, value: typeof value === "string" ? value : JSON.stringify(value) }).catch(traceFailure("settings_set"));
  }, [deps]);

  // The rail's stored state, read once; the home folder starts expanded.
  const opened = usePromised(
    async (stillAsked) => {
      const h = await deps.invoke("browse_home_dir", {}).catch(traceFailure("browse_home_dir", "/"));
      const keys = Object.values(NAV_KEYS);
      const values = await Promise.all(keys.map((k) => deps.call("settings_get", { key: k }).catch(traceFailure(`settings_get ${k}`, null))));
      const v = Object.fromEntries(keys.map((k, i) => [k, values[i]])) as Record<string, string | null>;
      let local = parsePathList(v[NAV_KEYS.expanded]) ?? [];
      if (local.length === 0) {
        local = [h];
        if (stillAsked()) store(NAV_KEYS.expanded, local);
      }
      return { home: h, local, v };
    },
    [deps, store],
  );
  const loaded = opened !== undefined;
  const home = opened?.home ?? null;
  useEachAnswer(opened, ({ local, v }) => {
    setFavorites(parsePathList(v[NAV_KEYS.favorites]) ?? []);
    setRecent((parsePathList(v[NAV_KEYS.recent]) ?? []).slice(0, 8));
    setExpanded({ local: new Set(local), fav: new Set(parsePathList(v[NAV_KEYS.favExpanded]) ?? []) });
    setSections(parseSections(v[NAV_KEYS.sections]));
    setSplit(parseSplit(v[NAV_KEYS.split]));
    setHidden(parseHidden(v[NAV_KEYS.hidden]));
  });

  // The mounts, read again whenever the card watcher sees them change; a
  // failed read keeps the last list.
  const mountsChanged = useBusCount("tvl:mounts-changed");
  const mounts = usePromised(() => deps.invoke("browse_list_mounts", {}), [deps, mountsChanged]) ?? NO_MOUNTS;

  // The job marks, read again on each folder opened.
  const marks = usePromised(() => deps.call("jobs_list", {}).then((jobs) => jobMarks(Array.isArray(jobs) ? (jobs as JobRecord[]) : [])), [deps, current]) ?? NO_MARKS;

  // The current folder goes to the front of the recent list.
  const [recentFor, setRecentFor] = useState<string | null>(null);
  if (loaded && current && current !== recentFor) {
    setRecentFor(current);
    const next = pushRecent(recent, current);
    if (JSON.stringify(next) !== JSON.stringify(recent)) setRecent(next);
  }
  const storedRecent = useRef<string | null>(null);
  useEffect(() => {
    if (!loaded) return;
    const text = JSON.stringify(recent);
    if (storedRecent.current !== null && storedRecent.current !== text) store(NAV_KEYS.recent, recent);
    storedRecent.current = text;
  }, [recent, loaded, store]);

  const reveal = useCallback(
    (path: string, includeSelf: boolean) => {
      if (!home) return;
      const roots = [...mounts.map((m) => m.path), home];
      const add = foldersToExpand(path, roots, includeSelf);
      if (add.length === 0) return;
      setExpanded((e) => {
        const local = new Set(e.local);
        for (const p of add) local.add(p);
        store(NAV_KEYS.expanded, [...local]);
        return { ...e, local };
      });
      const sep = path.includes("\\") ? "\\" : "/";
      const child = path.startsWith(home + sep) ? path.slice(home.length + 1).split(sep)[0] : null;
      if (child && isHiddenName(child, hidden)) setShowHidden(true);
      scrollIntoViewSoon(rail.current, path);
    },
    [home, mounts, hidden, store],
  );

  useEffect(() => {
    if (!current || !loaded) return;
    const t = setTimeout(() => reveal(current, false), 0);
    return () => clearTimeout(t);
    // Following only a change of the current folder.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, loaded]);

  useEffect(
    () =>
      onBus("tvl:reveal-in-local", (d) => {
        const folder = (d as { folder?: unknown } | null)?.folder;
        if (typeof folder === "string" && isAbsolutePath(folder)) {
          store(NAV_KEYS.source, "local");
          reveal(folder, true);
        }
      }),
    [reveal, store],
  );

  useEffect(
    () =>
      onBus("tvl:folder-followed", (d) => {
        const r = d as { from?: unknown; to?: unknown } | null;
        if (typeof r?.from !== "string" || typeof r.to !== "string") return;
        const from = r.from;
        const to = r.to;
        setFavorites((f) => {
          const n = followPaths(f, from, to);
          if (n) store(NAV_KEYS.favorites, n);
          return n ?? f;
        });
        setRecent((f) => followPaths(f, from, to) ?? f);
        setExpanded((e) => {
          const local = followPaths([...e.local], from, to);
          const fav = followPaths([...e.fav], from, to);
          if (local) store(NAV_KEYS.expanded, local);
          if (fav) store(NAV_KEYS.favExpanded, fav);
          return { local: local ? new Set(local) : e.local, fav: fav ? new Set(fav) : e.fav };
        });
      }),
    [store],
  );

  const toggle = useCallback(
    (tree: Tree, path: string) =>
      setExpanded((e) => {
        const set = new Set(e[tree]);
        if (set.has(path)) set.delete(path);
        else set.add(path);
        store(tree === "local" ? NAV_KEYS.expanded : NAV_KEYS.favExpanded, [...set]);
        return { ...e, [tree]: set };
      }),
    [store],
  );

  const toggleFavorite = useCallback(
    (path: string) =>
      setFavorites((f) => {
        const key = normalizePath(path);
        const has = f.some((p) => normalizePath(p) === key);
        const next = has ? f.filter((p) => normalizePath(p) !== key) : [...f, path];
        if (!has) deps.invoke("index_promote_root", { rootPath: path }).catch(traceFailure("index_promote_root"));
        store(NAV_KEYS.favorites, next);
        return next;
      }),
    [deps, store],
  );

  // A folder created, renamed, moved or trashed: list the open folders again.
  useEffect(() => onBus("tvl:folders-changed", () => void focus.runAll()), [focus]);

  // A folder dragged more than 4 pixels and dropped onto another row moves
  // into that folder.
  const drag = useCallback((path: string, e: React.PointerEvent) => {
    const mover = browseSlots.moveFolder;
    if (!mover || e.button !== 0 || path === "/") return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let moving = false;
    const move = (ev: PointerEvent) => {
      if (!moving && Math.hypot(ev.clientX - x0, ev.clientY - y0) <= 4) return;
      moving = true;
      setDragging({ path, x: ev.clientX, y: ev.clientY });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDragging(null);
      if (!moving) return;
      const row = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>("[data-tvl-drop-path]");
      const target = row?.dataset.tvlDropPath;
      if (!target || !isAbsolutePath(target)) return;
      const from = normalizePath(path);
      const to = normalizePath(target);
      const parent = from.slice(0, Math.max(1, from.lastIndexOf("/")));
      // Not onto itself, into its own tree, or where it already is.
      if (to === from || to.startsWith(from + "/") || to === parent) return;
      void mover(path, target);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }, []);

  const toggleSection = (k: keyof SectionState) =>
    setSections((s) => {
      const next = { ...s, [k]: !s[k] };
      store(NAV_KEYS.sections, next);
      return next;
    });

  const ctx: RailCtx = {
    deps,
    expanded,
    toggle,
    favorites,
    toggleFavorite,
    marks,
    current,
    open: onOpen,
    menu: (path, x, y) => setMenu({ path, x, y }),
    drag,
    focus,
    hidden,
    showHidden,
    home: home ?? "/",
  };

  const dragSplit = (e: React.PointerEvent) => {
    const box = rail.current?.getBoundingClientRect();
    if (!box) return;
    const move = (ev: PointerEvent) => setSplit(clampSplit((ev.clientY - box.top) / box.height));
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      store(NAV_KEYS.split, String(clampSplit((ev.clientY - box.top) / box.height)));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    e.preventDefault();
  };

  const isHomeChild = (p: string) => home !== null && (p.slice(0, p.lastIndexOf("/")) === home || p.slice(0, p.lastIndexOf("\\")) === home);
  const setHiddenList = (next: string[]) => {
    setHidden(next);
    store(NAV_KEYS.hidden, next);
  };
  const FolderActions = browseSlots.folderActions;

  return (
    <Ctx.Provider value={ctx}>
      <HiddenToggle.Provider value={() => setShowHidden((v) => !v)}>
        <div ref={rail} className="flex h-full flex-col" data-testid="navigator-rail" onClick={() => setMenu(null)}>
          <div className="min-h-0 overflow-y-auto" style={{ height: `${split * 100}%` }}>
            <Section title="Favorites" count={favorites.length} open={sections.fav} onToggle={() => toggleSection("fav")}>
              {favorites.length === 0 && <div className="tl-muted px-2 text-xs">Right-click any folder to add</div>}
              {favorites.map((p) => (
                <Node key={p} entry={{ path: p, name: rowName(p), has_children: true }} depth={0} tree="fav" />
              ))}
            </Section>
            <Section title="Recent" count={recent.length} open={sections.recent} onToggle={() => toggleSection("recent")}>
              {recent.length === 0 && <div className="tl-muted px-2 text-xs">No recent folders yet</div>}
              {recent.map((p) => (
                <Row key={p} path={p} name={rowName(p)} depth={0} arrow={false} expanded={false} />
              ))}
            </Section>
          </div>
          <div className="h-1 shrink-0 cursor-row-resize bg-black/10" title="Drag to resize" onPointerDown={dragSplit} />
          <div className="min-h-0 flex-1 overflow-y-auto">
            <div className="tl-muted px-1 text-xs font-semibold uppercase">{`Local storage ${1 + mounts.length + 1} sources`}</div>
            <Section title="Computer" open={sections.computer} onToggle={() => toggleSection("computer")}>
              <Node entry={{ path: "/", name: "File system", has_children: true }} depth={0} tree="local" />
              {mounts.map((m) => (
                <Node key={m.path} entry={{ path: m.path, name: m.name, has_children: true }} depth={0} tree="local" />
              ))}
            </Section>
            <Section title="Home" open={sections.home} onToggle={() => toggleSection("home")}>
              {loaded && home && <HomeChildren path={home} />}
            </Section>
          </div>
          {dragging && (
            <div className="pointer-events-none fixed z-50 rounded bg-sky-600 px-2 text-xs text-white shadow" style={{ left: dragging.x + 12, top: dragging.y + 8 }} data-testid="rail-drag">
              {rowName(dragging.path)}
            </div>
          )}
          {menu && (
            <div ref={menuRef} className="tl-menu fixed z-50 rounded border bg-white p-1 text-sm shadow" style={{ left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
              <div className="tl-muted px-2 text-xs">{rowName(menu.path)}</div>
              <button type="button" className="block w-full px-2 text-left" onClick={() => (toggleFavorite(menu.path), setMenu(null))}>
                {favorites.some((f) => normalizePath(f) === normalizePath(menu.path)) ? "Remove from favorites" : "Add to favorites"}
              </button>
              {isHomeChild(menu.path) && (
                <button
                  type="button"
                  className="block w-full px-2 text-left"
                  onClick={() => {
                    const name = rowName(menu.path);
                    setHiddenList(isHiddenName(name, hidden) ? hidden.filter((h) => h.toLowerCase() !== name.toLowerCase()) : [...hidden, name]);
                    setMenu(null);
                  }}
                >
                  {isHiddenName(rowName(menu.path), hidden) ? "Show in Local storage" : "Hide from Local storage"}
                </button>
              )}
              <button type="button" className="block w-full px-2 text-left" onClick={() => (raise("tvl:bind-rosters-open", menu.path), setMenu(null))}>
                Set roster…
              </button>
              {FolderActions && <FolderActions path={menu.path} onDone={() => (setMenu(null), void focus.runAll())} />}
            </div>
          )}
        </div>
      </HiddenToggle.Provider>
    </Ctx.Provider>
  );
}

// Scrolls the last row of `path` into view, waiting up to 5 s for it to be drawn.
function scrollIntoViewSoon(root: HTMLElement | null, path: string) {
  if (!root) return;
  const find = () => {
    const rows = [...root.querySelectorAll<HTMLElement>("[data-tvl-drop-path]")].filter((r) => r.dataset.tvlDropPath === path);
    return rows[rows.length - 1] ?? null;
  };
  const show = (row: HTMLElement) => row.scrollIntoView?.({ block: "center" });
  const now = find();
  if (now) return show(now);
  if (typeof MutationObserver === "undefined") return;
  const obs = new MutationObserver(() => {
    const row = find();
    if (row) {
      obs.disconnect();
      show(row);
    }
  });
  obs.observe(root, { childList: true, subtree: true });
  setTimeout(() => obs.disconnect(), 5000);
}
