// The Tag people dialog: queue players of the folder's roster, choose which
// photos get them, mark existing tags for removal, and apply — the ledger
// first, then the stamping pass writes the names into the files.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useLocation } from "react-router-dom";
import { callCommand } from "../../host/callCommand";
import type { PhotoIptcTag } from "../../host/metadataCommands";
import type { RosterRow } from "../../host/rosterCommands";
import { uiTrace } from "../../frame/activity";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { baseName, errorText } from "../common/text";
import { folderOf } from "./applyFlow";
import { selectedPhotos } from "./MetadataScreen";
import { stampPhotos, templateForFolder } from "./stamping";
import { applyTags, matchesQuery, receives, suggestions, tagApplyToast, wrapIndex, type PhotoPlan, type QueueItem } from "./tagRules";
import { PHOTO_SIDE_TOKENS } from "./tokenCatalog";
import { tokensIn } from "./writeList";

type Loaded = { rosterId: number | null; versionId: number | null; players: QueueItem[]; codes: QueueItem[]; names: Map<string, string>; tags: Map<string, PhotoIptcTag[]>; hasPersonToken: boolean };

async function load(paths: string[]): Promise<Loaded> {
  const folder = folderOf(paths[0]);
  const tags = new Map<string, PhotoIptcTag[]>();
  for (const p of paths) tags.set(p, await callCommand("photo_iptc_tags_list", { filePath: p }).catch(() => []));
  const binding = await callCommand("roster_effective_for_folder", { folderPath: folder }).catch(() => null);
  let rows: RosterRow[] = [];
  if (binding?.roster_id) rows = await callCommand("roster_rows_list", { rosterId: binding.roster_id }).catch(() => []);
  const byName = (a: QueueItem, b: QueueItem) => a.name.localeCompare(b.name);
  const players: QueueItem[] = rows
    .filter((r) => !r.is_common_code)
    .map((r) => ({ kind: "roster" as const, key: `roster:${r.shortcode.toLowerCase()}`, code: r.shortcode.toLowerCase(), name: r.full_name || r.shortcode, number: (r.jersey ?? "").trim(), team: r.team ?? "" }))
    .sort(byName);
  const codes: QueueItem[] = rows
    .filter((r) => r.is_common_code)
    .map((r) => ({ kind: "code" as const, key: `code:${r.shortcode.toLowerCase()}`, code: r.shortcode.toLowerCase(), name: r.full_name || r.shortcode, row: [r.full_name, "", "", "", ""] }))
    .sort((a, b) => a.code.localeCompare(b.code));
  const names = new Map(rows.map((r) => [r.shortcode.toLowerCase(), r.full_name || r.shortcode]));
  const template = await templateForFolder(folder);
  const hasPersonToken = Object.values(template).some((t) => tokensIn(t).some((n) => n.split("|").some((x) => !PHOTO_SIDE_TOKENS.has(x))));
  return { rosterId: binding?.roster_id ?? null, versionId: binding?.version_id ?? null, players, codes, names, tags, hasPersonToken };
}

export function TagPeopleDialog({ paths, onClose }: { paths: string[]; onClose: () => void }) {
  const { showToast } = useToast();
  const [data, setData] = useState<Loaded | null>(null);
  const [queue, setQueue] = useState<QueueItem[]>([]);
  const [leftOut, setLeftOut] = useState<Set<string>>(new Set());
  const [marked, setMarked] = useState<Set<number>>(new Set());
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const searchRef = useRef<HTMLInputElement>(null);
  const [leftOff, setLeftOff] = useState<Map<string, Set<string>>>(new Map());
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void load(paths).then((d) => live && setData(d));
    return () => {
      live = false;
    };
  }, [paths]);

  const label = useMemo(() => (t: PhotoIptcTag) => (t.roster_code ? (data?.names.get(t.roster_code.toLowerCase()) ?? t.roster_code) : `#${t.subject_id}`), [data]);
  const plans: PhotoPlan[] = paths.map((p) => ({ path: p, leftOut: leftOut.has(p), leftOff: leftOff.get(p) ?? new Set(), marked, tags: data?.tags.get(p) ?? [] }));
  const toAdd = plans.reduce((n, p) => n + receives(p, queue, label).length, 0);
  const toRemove = plans.reduce((n, p) => n + p.tags.filter((t) => marked.has(t.id)).length, 0);
  const stampCount = plans.filter((p) => receives(p, queue, label).length > 0 || p.tags.some((t) => marked.has(t.id))).length;
  const toggle = (item: QueueItem) => setQueue((q) => (q.some((x) => x.key === item.key) ? q.filter((x) => x.key !== item.key) : [...q, item]));
  const toggleLeftOff = (path: string, key: string) =>
    setLeftOff((m) => {
      const next = new Map(m);
      const keys = new Set(next.get(path));
      if (keys.has(key)) keys.delete(key);
      else keys.add(key);
      next.set(path, keys);
      return next;
    });
  const nothingToTagFrom = data !== null && data.players.length === 0 && data.codes.length === 0;

  const apply = async () => {
    if (!data) return;
    setBusy(true);
    try {
      const outcome = await applyTags(plans, queue, label, {
        removeTag: (id) => callCommand("photo_iptc_tags_remove", { id }),
        addTag: async (filePath, item) => {
          if (item.kind === "roster") {
            if (data.rosterId === null) return;
            await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: data.rosterId, rosterCode: item.code, source: "user", rosterVersionId: data.versionId });
          } else if (item.kind === "code") {
            await callCommand("photo_iptc_tags_add_common_code", { filePath, code: item.code, source: "user", frozenJson: JSON.stringify(item.row) });
          }
        },
        stamp: stampPhotos,
      });
      uiTrace("tag-people", `apply: ${outcome.tagged} photo(s) added (${outcome.added} tags), ${outcome.removed} removed, ${outcome.removeFailed} removals failed, ${outcome.stamped} stamped -> written ${outcome.written}, skipped ${outcome.skipped}`);
      const t = tagApplyToast(outcome);
      showToast(t.message, t.type);
      window.dispatchEvent(new CustomEvent("tvl:photos-tagged", { detail: outcome.written }));
      onClose();
    } catch (e) {
      showToast(`Tagging failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const suggested = suggestions(data?.players ?? [], data?.codes ?? [], query);
  const lit = wrapIndex(highlight, suggested.length);
  const onSearchKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
    if (step && suggested.length) {
      e.preventDefault();
      setHighlight(wrapIndex(lit + step, suggested.length));
    } else if (e.key === "Enter" && suggested.length) {
      e.preventDefault();
      toggle(suggested[lit]);
      setQuery("");
      setHighlight(0);
    } else if (e.key === "Escape" && query) {
      // Escape clears the box first; the dialog stays open.
      e.preventDefault();
      e.stopPropagation();
      setQuery("");
    }
  };
  // The dialog takes Escape before the box sees it: a non-empty search box is
  // cleared instead of closing the dialog.
  const closeUnlessSearching = () => {
    if (query && document.activeElement === searchRef.current) setQuery("");
    else onClose();
  };
  const shownPlayers = (data?.players ?? []).filter((p) => matchesQuery(p, query));
  const shownCodes = (data?.codes ?? []).filter((c) => matchesQuery(c, query));
  const footer = toAdd === 0 && toRemove === 0 ? "Pick people on the right" : [toAdd ? `${toAdd} tag${toAdd === 1 ? "" : "s"} to add` : "", toRemove ? `${toRemove} to remove` : ""].filter(Boolean).join(" · ");

  return (
    <ModalDialog
      open
      onClose={closeUnlessSearching}
      title="Tag people"
      widthClass="max-w-5xl"
      actions={
        <>
          <span className="tl-muted mr-auto text-sm">{footer}</span>
          <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={busy || (toAdd === 0 && toRemove === 0) || nothingToTagFrom || !data?.hasPersonToken} onClick={() => void apply()}>
            Apply to {stampCount}
          </button>
        </>
      }
    >
      <p className="tl-muted mb-2 text-sm">
        {paths.length} photo{paths.length === 1 ? "" : "s"} selected
      </p>
      {data === null ? (
        <p className="text-sm">Loading…</p>
      ) : nothingToTagFrom ? (
        <p className="text-sm">
          Nothing to tag from. Bind a roster — right-click the folder in Browse ▸ <strong>Set roster…</strong> — or set a Vorlink scope for it, then reopen this.
        </p>
      ) : !data.hasPersonToken ? (
        <div className="text-sm">
          <h3 className="font-semibold">This folder’s template has no person tokens</h3>
          <p>
            Tagging people writes their names into whichever fields the template points at, using tokens like <code>{"{person_name}"}</code>. With no token anywhere in the template there is nothing for a name to resolve into, so this would tag the
            photos and change no metadata.
          </p>
        </div>
      ) : (
        <div className="grid grid-cols-2 gap-4 text-sm">
          <div>
            <div className="mb-1">
              {plans.filter((p) => !p.leftOut).length} of {paths.length} will get the queue
            </div>
            {plans.map((p) => (
              <div key={p.path} className="mb-2">
                <label className="flex items-center gap-2">
                  <input type="checkbox" aria-label={`Include ${baseName(p.path)}`} checked={!p.leftOut} onChange={() => setLeftOut((s) => new Set(s.has(p.path) ? [...s].filter((x) => x !== p.path) : [...s, p.path]))} />
                  {baseName(p.path)}
                </label>
                <div className="flex flex-wrap gap-1 pl-6">
                  {p.tags
                    .filter((t) => t.tag_kind === "csv_roster" || t.tag_kind === "common_code" || t.tag_kind === "vorlink_subject")
                    .map((t) => (
                      <button
                        key={t.id}
                        type="button"
                        className={`tl-btn tl-btn-secondary text-xs ${marked.has(t.id) ? "line-through" : ""}`}
                        title={marked.has(t.id) ? "Will be removed on Apply — click to keep it" : "Already tagged — click to remove it on Apply"}
                        onClick={() => setMarked((m) => new Set(m.has(t.id) ? [...m].filter((x) => x !== t.id) : [...m, t.id]))}
                      >
                        {label(t)} {marked.has(t.id) ? "+" : "×"}
                      </button>
                    ))}
                  {receives({ ...p, leftOff: new Set() }, queue, label).map((i) => {
                    const off = p.leftOff.has(i.key);
                    return (
                      <button
                        key={i.key}
                        type="button"
                        className={`rounded px-1 text-xs ${off ? "line-through opacity-60" : "bg-[var(--tl-accent-soft,#dbeafe)]"}`}
                        title={off ? "Not going on this photo — click to put it back" : i.kind === "code" ? "Click to leave this code off this photo" : "Click to leave this person off this photo"}
                        onClick={() => toggleLeftOff(p.path, i.key)}
                      >
                        {i.name}
                      </button>
                    );
                  })}
                </div>
              </div>
            ))}
          </div>
          <div>
            <input
              ref={searchRef}
              aria-label="Search people"
              placeholder="Name, number or shortcode — ↑↓ and Enter"
              className="tl-input mb-2 w-full"
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setHighlight(0);
              }}
              onKeyDown={onSearchKey}
            />
            {suggested.length > 0 && (
              <ul role="listbox" aria-label="Suggestions" className="mb-2">
                {suggested.map((item, i) => (
                  <li key={item.key} role="option" aria-selected={i === lit} className={`flex cursor-pointer gap-2 px-1 ${i === lit ? "bg-[var(--tl-accent-soft,#dbeafe)]" : ""}`} onMouseDown={(e) => (e.preventDefault(), toggle(item), setQuery(""))}>
                    <span className="font-mono">{item.kind === "code" ? item.code : item.kind === "roster" ? item.number || item.code : ""}</span>
                    <span>{item.name}</span>
                    <span className="tl-muted">{item.kind === "roster" ? item.team : item.kind === "code" ? "code" : ""}</span>
                    {queue.some((q) => q.key === item.key) && <span className="tl-muted">queued</span>}
                  </li>
                ))}
              </ul>
            )}
            <h3 className="font-semibold">Roster · {data.players.length}</h3>
            {shownPlayers.length === 0 && query.trim() && <p className="tl-muted">Nothing matches “{query.trim()}”.</p>}
            <ul>
              {shownPlayers.map((p) => (
                <li key={p.key}>
                  <button type="button" className="tl-link" onClick={() => toggle(p)}>
                    {p.kind === "roster" ? `${p.number || p.code} ` : ""}
                    {p.name}
                    {queue.some((q) => q.key === p.key) ? " · queued" : ""}
                  </button>
                </li>
              ))}
            </ul>
            <h3 className="mt-2 font-semibold">Common codes · {data.codes.length}</h3>
            <ul>
              {shownCodes.map((c) => (
                <li key={c.key}>
                  <button type="button" className="tl-link" onClick={() => toggle(c)}>
                    {c.kind === "code" ? `${c.code} ` : ""}
                    {c.name}
                    {queue.some((q) => q.key === c.key) ? " · queued" : ""}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        </div>
      )}
    </ModalDialog>
  );
}

// Opens the dialog for the Browse selection with Ctrl+T, or for the paths of
// the window event "tvl:tag-people".
export function TagPeopleHost() {
  const location = useLocation();
  const [paths, setPaths] = useState<string[] | null>(null);
  useEffect(() => {
    const onEvent = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      const list = Array.isArray(detail) ? detail.filter((p): p is string => typeof p === "string") : selectedPhotos();
      if (list.length) setPaths([...new Set(list)]);
    };
    const onKey = (e: KeyboardEvent) => {
      if (location.pathname !== "/browse" || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "t" || e.shiftKey || e.altKey) return;
      const target = e.target as HTMLElement | null;
      if (target?.closest("input, textarea, select, [contenteditable=true]") || document.querySelector("[role=dialog]")) return;
      e.preventDefault();
      onEvent(new CustomEvent("tvl:tag-people"));
    };
    window.addEventListener("tvl:tag-people", onEvent);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("tvl:tag-people", onEvent);
      window.removeEventListener("keydown", onKey);
    };
  }, [location.pathname]);
  return paths ? <TagPeopleDialog paths={paths} onClose={() => setPaths(null)} /> : null;
}
