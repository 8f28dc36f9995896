// The side panel of a search tab: the name, folder and date narrowers that
// query the photo index as the user types (a first page of hits, then one
// more page each time "Show more" is pressed), and the index section that
// shows what is indexed and indexes a picked folder.
import { useCallback, useEffect, useRef, useState } from "react";
import { useToast } from "../../frame/toast";
import { errorText } from "../common/text";
import type { PathRequest } from "../common/usePathDialog";
import type { BrowseInvoke } from "./api";
import type { Listen } from "../../host/bridge";
import { countText, indexedText, indexQuery, resultFile, rootLine, statusLine } from "./search";
import type { SearchQuery, SearchTab } from "./tabs";
import { CloseIcon } from "../../frame/icons";
import type { IndexStatus, PageCursor, ScannedFile, SearchPage } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const DEBOUNCE_MS = 150;
const MESSAGE_MS = 6000;
const ROOTS_SHOWN = 4;
export const PAGE_SIZE = 200;

// What the grid shows of a search: the hits loaded so far, how many match, and where the next page starts.
export type SearchResults = { results: ScannedFile[]; total: number; totalCapped?: boolean; next: PageCursor | null };
const NO_RESULTS: SearchResults = { results: [], total: 0, totalCapped: false, next: null };

type Props = {
  tab: SearchTab;
  invoke: BrowseInvoke;
  listen: Listen;
  pick: (r: PathRequest) => Promise<string | null>;
  onQuery: (q: SearchQuery) => void;
  onResults: (found: SearchResults) => void;
  onClose: () => void;
};

export function SearchPanel({ tab, invoke, listen, pick, onQuery, onResults, onClose }: Props) {
  const { showToast } = useToast();
  const [status, setStatus] = useState<IndexStatus | null>(null);
  const [searching, setSearching] = useState(false);
  const [indexing, setIndexing] = useState(false);
  const [message, setMessage] = useState("");
  const nameRef = useRef<HTMLInputElement | null>(null);
  const requests = useRef(0);
  const query = tab.query;
  const queryRef = useRef(query);
  const shownRef = useRef<SearchResults>(tab);
  useEffect(() => {
    queryRef.current = query;
    shownRef.current = tab;
  }, [query, tab]);

  const loadStatus = useCallback(() => {
    invoke("index_status", {}).then(setStatus, traceFailure("index_status"));
  }, [invoke]);

  // One page of the current query after `after` (the first page when null),
  // answered only while no newer request has been made; `add` makes the
  // results from the page.
  const fetchPage = useCallback(
    (after: PageCursor | null, add: (page: SearchPage) => ScannedFile[]) => {
      const q = indexQuery(queryRef.current);
      const n = ++requests.current;
      if (q === null) {
        setSearching(false);
        onResults(NO_RESULTS);
        return;
      }
      setSearching(true);
      invoke("search_index_page", { query: q, after, pageSize: PAGE_SIZE }).then(
        (page) => {
          if (n !== requests.current) return;
          setSearching(false);
          onResults({ results: add(page), total: page.total, totalCapped: page.total_capped, next: page.next });
        },
        (e) => {
          if (n !== requests.current) return;
          setSearching(false);
          showToast(`Search failed: ${errorText(e)}`, "error");
        },
      );
    },
    [invoke, onResults, showToast],
  );

  const search = useCallback(() => fetchPage(null, (page) => page.rows.map(resultFile)), [fetchPage]);

  const showMore = () => {
    const { next } = shownRef.current;
    if (next === null) return;
    fetchPage(next, (page) => {
      // A photo re-indexed under an older time between two pages comes again.
      const shown = shownRef.current.results;
      const seen = new Set(shown.map((f) => f.file_path));
      return [...shown, ...page.rows.filter((p) => !seen.has(p.file_path)).map(resultFile)];
    });
  };

  useEffect(() => {
    nameRef.current?.focus();
    nameRef.current?.select();
    loadStatus();
  }, [tab.id, loadStatus]);

  // Each change of the query (and the panel's mount) searches once typing pauses.
  useEffect(() => {
    const t = setTimeout(search, DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [tab.id, query.name, query.folder, query.dateFrom, query.dateTo, search]);

  useEffect(() => {
    if (!message || indexing) return;
    const t = setTimeout(() => setMessage(""), MESSAGE_MS);
    return () => clearTimeout(t);
  }, [message, indexing]);

  const set = (patch: Partial<SearchQuery>) => onQuery({ ...query, ...patch });

  const pickFolder = () => {
    pick({ kind: "open", title: "Pick a folder to narrow the search", directory: true }).then(
      (p) => p && set({ folder: p }),
      (e) => showToast(`Pick failed: ${errorText(e)}`, "error"),
    );
  };

  const indexFolder = async () => {
    let root: string | null;
    try {
      root = await pick({ kind: "open", title: "Pick a folder to index", directory: true });
    } catch (e) {
      showToast(`Pick failed: ${errorText(e)}`, "error");
      return;
    }
    if (!root) return;
    setIndexing(true);
    setMessage(`Indexing ${root}…`);
    // A large folder takes minutes: the run says how far it is.
    const stop = listen("index-folder-progress", (p) => {
      if (p.root === root && p.total > 0) setMessage(`Indexing ${root}… ${p.done.toLocaleString()} of ${p.total.toLocaleString()}`);
    });
    try {
      const r = await invoke("index_folder", { root, recursive: true });
      setMessage(indexedText(r));
      loadStatus();
      search();
    } catch (e) {
      setMessage("");
      showToast(`Indexing failed: ${errorText(e)}`, "error");
    } finally {
      stop();
      setIndexing(false);
    }
  };

  const roots = status?.roots ?? [];
  return (
    <div className="flex h-full min-h-0 flex-col gap-3 overflow-y-auto p-3 text-sm" data-testid="search-panel">
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="text-base font-semibold">Search</h2>
          <p className="tl-muted text-xs">Type a name — searches every indexed photo. Folder + date are optional narrowers.</p>
        </div>
        <button type="button" aria-label="Close search tab" title="Close search tab — returns to your previous tab" onClick={onClose}>
          <CloseIcon />
        </button>
      </div>
      <label className="flex flex-col gap-1">
        <span>Name</span>
        <input ref={nameRef} type="text" className="tl-input" placeholder="Type a name…" value={query.name} onChange={(e) => set({ name: e.target.value })} />
        <span className="tl-muted text-xs">Finds the words that begin with what you type in persons, keywords, title, headline, and caption.</span>
      </label>
      <div className="flex flex-col gap-1">
        <span>Folder (optional)</span>
        {query.folder ? (
          <div className="flex items-center gap-2">
            <span className="min-w-0 flex-1 break-all" data-testid="search-folder">
              {query.folder}
            </span>
            <button type="button" className="tl-button" onClick={() => set({ folder: "" })}>
              Clear
            </button>
          </div>
        ) : (
          <button type="button" className="tl-button self-start" onClick={pickFolder}>
            Pick a folder to narrow…
          </button>
        )}
      </div>
      <div className="flex flex-col gap-1">
        <span>Capture date (optional)</span>
        <div className="flex gap-2">
          <label className="flex flex-col">
            <span className="text-xs">From</span>
            <input type="date" className="tl-input" value={query.dateFrom} onChange={(e) => set({ dateFrom: e.target.value })} />
          </label>
          <label className="flex flex-col">
            <span className="text-xs">To</span>
            <input type="date" className="tl-input" value={query.dateTo} onChange={(e) => set({ dateTo: e.target.value })} />
          </label>
        </div>
        <span className="tl-muted text-xs">EXIF capture, falls back to file mtime.</span>
      </div>
      {tab.next !== null && (
        <div className="flex items-center gap-2" data-testid="search-more">
          <span className="tl-muted">{`Showing ${tab.results.length.toLocaleString()} of ${countText(tab.total, tab.totalCapped ?? false)}`}</span>
          <button type="button" className="tl-button" disabled={searching} onClick={showMore}>
            Show more
          </button>
        </div>
      )}
      {searching && <div className="tl-muted">searching…</div>}
      <div className="flex flex-col gap-1 border-t border-black/10 pt-2" data-testid="index-section">
        <span className="font-semibold">Index</span>
        <span data-testid="index-status">{statusLine(status)}</span>
        {roots.length > 0 && (
          <ul className="text-xs">
            {roots.slice(0, ROOTS_SHOWN).map((r) => (
              <li key={r.root_path} className="break-all" title={rootLine(r).title}>
                {rootLine(r).text}
              </li>
            ))}
            {roots.length > ROOTS_SHOWN && <li>{`…and ${roots.length - ROOTS_SHOWN} more`}</li>}
          </ul>
        )}
        <button type="button" className="tl-button self-start" disabled={indexing} onClick={() => void indexFolder()}>
          {indexing ? "Indexing…" : "Index a folder"}
        </button>
        {message && <span data-testid="index-message">{message}</span>}
        {status?.total_photos === 0 && !indexing && (
          <p className="tl-muted text-xs">
            Search needs a one-time index pass before it can find anything. Open a folder in Browse to auto-index it on next launch, or click &quot;Index a folder&quot; above to index one right now.
          </p>
        )}
      </div>
    </div>
  );
}
