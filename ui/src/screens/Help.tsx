import { useEffect, useMemo, useRef, useState } from "react";
import { useLocation } from "react-router-dom";
import { GROUPS, GUIDES, VIDEOS_LABEL, VIDEOS_TAB, isHelpTab, stepsOf, type Guide } from "../help/catalogue";
import { searchGuides } from "../help/search";
import { GuideBody } from "../help/GuideBody";
import { GUIDE_PAGES } from "../help/guides";
import { VideoPlayer } from "../help/VideoPlayer";
import { registerHelpFind } from "../frame/helpFind";
import { anyModalOpen } from "../frame/modalStack";

export const SHORTCUTS: { keys: string; action: string }[] = [
  { keys: "Ctrl+O", action: "Open a folder" },
  { keys: "Ctrl+G", action: "Ingest from a card" },
  { keys: "Ctrl+Shift+R", action: "Rename files" },
  { keys: "Ctrl+U", action: "Send to FTP" },
  { keys: "Ctrl+Alt+U", action: "Send to Cloud" },
  { keys: "Ctrl+Shift+U", action: "Export to ZIP" },
  { keys: "Ctrl+Alt+F", action: "Find in this folder" },
  { keys: "Ctrl+Alt+R", action: "Find and replace in metadata" },
  { keys: "Ctrl+Alt+1 … 7", action: "Dashboard, Browse, People, Rosters, Reports, Catalog, Cloud" },
  { keys: "Ctrl+F", action: "Search" },
  { keys: "F1", action: "View all photos" },
  { keys: "F3 / F4", action: "Protected / unprotected photos" },
  { keys: "Ctrl+Shift+A", action: "Deselect all" },
  { keys: "Ctrl+J", action: "Show RAW and JPG separately" },
  { keys: "Ctrl+Shift+N", action: "Toggle the folder navigator" },
  { keys: "Ctrl+Shift+M", action: "Toggle the Vorlink panel" },
  { keys: "Space", action: "Full screen" },
  { keys: "Ctrl+I", action: "Edit metadata" },
  { keys: "Ctrl+Shift+I", action: "Apply metadata" },
  { keys: "Ctrl+0 … 5", action: "Set a rating" },
  { keys: "Ctrl+Shift+S", action: "Save as" },
  { keys: "Ctrl+R", action: "Reveal in the file manager" },
  { keys: "Ctrl+W", action: "Close the tab or photo window" },
  { keys: "Ctrl+[ / Ctrl+]", action: "Previous / next tab" },
  { keys: "Ctrl+,", action: "Settings" },
  { keys: "Ctrl+/", action: "Help" },
  { keys: "Ctrl+Q", action: "Quit" },
];

function ShortcutsPage({ filterRef }: { filterRef: React.RefObject<HTMLInputElement | null> }) {
  const [filter, setFilter] = useState("");
  const shown = SHORTCUTS.filter((s) => `${s.keys} ${s.action}`.toLowerCase().includes(filter.trim().toLowerCase()));
  return (
    <div>
      <h2 id="help-shortcuts-header" className="mb-2 text-lg font-semibold">Keyboard shortcuts</h2>
      <input ref={filterRef} aria-label="Filter shortcuts" placeholder="Filter shortcuts" className="tl-input mb-3 w-full" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <table className="w-full text-sm">
        <tbody>
          {shown.map((s) => (
            <tr key={s.keys}>
              <td className="pr-4 font-mono">{s.keys}</td>
              <td>{s.action}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function VideosPage({ open }: { open: (tab: string) => void }) {
  return (
    <div>
      <h2 className="mb-3 text-lg font-semibold">{VIDEOS_LABEL}</h2>
      {GROUPS.map((group) => {
        const guides = GUIDES.filter((g) => g.group === group && g.videos.length > 0);
        if (guides.length === 0) return null;
        return (
          <section key={group} className="mb-4">
            <h3 className="mb-2 font-semibold">{group}</h3>
            {guides.flatMap((g) =>
              g.videos.map((v) => (
                <div key={v.slug} className="mb-3">
                  <VideoPlayer video={v} />
                  <button type="button" className="tl-link text-sm" onClick={() => open(g.tab)}>
                    Read the guide: {g.label} →
                  </button>
                </div>
              )),
            )}
          </section>
        );
      })}
    </div>
  );
}

export default function Help() {
  const location = useLocation();
  const hashTab = decodeURIComponent(location.hash.replace(/^#/, ""));
  const [tab, setTab] = useState(() => (isHelpTab(hashTab) ? hashTab : "overview"));
  const [query, setQuery] = useState("");
  const contentRef = useRef<HTMLDivElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const pendingFind = useRef(false);

  // Every navigation (a new location key) to a tab's hash opens that tab,
  // even when the hash is the one already shown.
  const [navigation, setNavigation] = useState(location.key);
  if (navigation !== location.key) {
    setNavigation(location.key);
    if (isHelpTab(hashTab)) setTab(hashTab);
  }
  useEffect(() => {
    contentRef.current?.scrollTo?.({ top: 0 });
  }, [tab]);

  useEffect(() => {
    const find = () => {
      if (anyModalOpen()) return;
      pendingFind.current = true;
      setTab("shortcuts");
      setTimeout(() => {
        document.getElementById("help-shortcuts-header")?.scrollIntoView?.({ block: "start" });
        filterRef.current?.focus();
        filterRef.current?.select();
      }, 0);
    };
    const unregister = registerHelpFind(find);
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.code === "KeyF") {
        e.preventDefault();
        find();
      }
    };
    const onFind = () => find();
    window.addEventListener("keydown", onKey);
    window.addEventListener("tvl:help-find", onFind);
    return () => {
      unregister();
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("tvl:help-find", onFind);
    };
  }, []);

  const search = useMemo(() => searchGuides(query), [query]);
  const guide: Guide | undefined = GUIDES.find((g) => g.tab === tab);
  const trimmed = query.trim();

  const railButton = (g: Guide) => {
    const steps = stepsOf(g.tab);
    return (
      <button key={g.tab} type="button" aria-current={g.tab === tab ? "page" : undefined} className={`tl-rail-item w-full rounded px-2 py-1 text-left text-sm ${g.tab === tab ? "tl-rail-selected" : ""}`} onClick={() => setTab(g.tab)}>
        <span>{g.label}</span>
        {steps.length > 0 && (
          <span className="tl-muted ml-1 text-xs" title={`Step ${steps.join(", ")} of your first game`}>
            {steps.join(", ")}
          </span>
        )}
      </button>
    );
  };

  return (
    <div className="flex h-full min-h-0">
      <aside className="tl-rail flex w-[240px] shrink-0 flex-col gap-2 overflow-auto p-3">
        <h1 className="text-lg font-semibold">Help</h1>
        <p className="tl-muted text-xs">Overview, shortcuts, and how to drive every panel.</p>
        <input
          aria-label="Search guides"
          placeholder="Search guides"
          className="tl-input"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && query !== "") {
              e.preventDefault();
              e.stopPropagation();
              setQuery("");
            }
          }}
        />
        {trimmed === "" ? (
          <nav className="flex flex-col gap-1">
            <button type="button" className={`tl-rail-item w-full rounded px-2 py-1 text-left text-sm ${tab === VIDEOS_TAB ? "tl-rail-selected" : ""}`} onClick={() => setTab(VIDEOS_TAB)}>
              {VIDEOS_LABEL}
            </button>
            {GROUPS.map((group) => {
              const guides = GUIDES.filter((g) => g.group === group);
              if (guides.length === 0) return null;
              return (
                <div key={group}>
                  <h2 className="tl-muted mt-2 text-xs font-semibold uppercase">{group}</h2>
                  {guides.map(railButton)}
                </div>
              );
            })}
          </nav>
        ) : (
          <div className="flex flex-col gap-1" data-testid="help-results">
            {search.results.map((g) => (
              <button key={g.tab} type="button" className="tl-rail-item w-full rounded px-2 py-1 text-left text-sm" onClick={() => setTab(g.tab)}>
                <span className="block">{g.label}</span>
                <span className="tl-muted block text-xs">{g.group}</span>
              </button>
            ))}
            <p className="tl-muted text-xs">
              {search.exact
                ? `${search.results.length} ${search.results.length === 1 ? "guide" : "guides"}`
                : search.results.length > 0
                  ? `No guide matches “${trimmed}”. These are the closest.`
                  : `No guide matches “${trimmed}”.`}
            </p>
          </div>
        )}
      </aside>
      <div ref={contentRef} className="min-w-0 flex-1 overflow-auto p-6" data-testid="help-content" data-tab={tab}>
        {tab === VIDEOS_TAB ? (
          <VideosPage open={setTab} />
        ) : guide ? (
          <article>
            {(tab === "blur-cull" || tab === "shortcuts") && guide.videos.map((v) => <VideoPlayer key={v.slug} video={v} />)}
            {tab === "shortcuts" ? (
              <>
                <ShortcutsPage filterRef={filterRef} />
                <GuideBody tab={tab} page={GUIDE_PAGES[tab]} />
              </>
            ) : (
              <>
                <h2 className="mb-2 text-lg font-semibold">{guide.label}</h2>
                <GuideBody tab={tab} page={GUIDE_PAGES[tab]} />
                {/* The written steps come first: they read offline, where the video cannot play. */}
                {tab !== "blur-cull" && guide.videos.map((v) => <VideoPlayer key={v.slug} video={v} />)}
              </>
            )}
          </article>
        ) : null}
      </div>
    </div>
  );
}
