// The Tag people dialog: queue players of the folder's roster, choose which
// photos get them, mark existing tags for removal, and apply — the ledger
// first, then the stamping pass writes the names into the files.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { raise } from "../../frame/bus";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { convertFileSrc } from "../../host/asset";
import { uiTrace, traceFailure } from "../../frame/activity";
import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { baseName, errorText } from "../common/text";
import { folderOf } from "./folderSets";
import { selectedPhotos } from "./MetadataScreen";
import { stampPhotos, templateForFolder } from "./stamping";
import { applyTags, markedTags, matchesQuery, photosToStamp, receives, suggestions, tagApplyToast, wrapIndex, type PhotoPlan, type QueueItem } from "./tagRules";
import { PHOTO_SIDE_TOKENS } from "./tokenCatalog";
import { tokensIn } from "./writeList";
import { loadFolderRoster } from "./captionRoster";
import type { CommonCode } from "./captionTagRules";
import { folderJob, folderSelection, loadScope, NO_SCOPE, scopeCodesWithTeams, setJobPhotoSubject } from "./tagPeopleScope";
import type { PhotoIptcTag } from "../../host/contract";
import { jsonText } from "../../host/jsonText";

type Loaded = {
  rosterId: number | null;
  versionId: number | null;
  players: QueueItem[];
  rosterCodes: QueueItem[];
  subjects: QueueItem[];
  scopeCodes: QueueItem[];
  jobPhotos: Map<string, number>;
  label: (t: PhotoIptcTag) => string;
  tags: Map<string, PhotoIptcTag[]>;
  hasPersonToken: boolean;
};

const codeItem = (c: CommonCode): QueueItem => ({ kind: "code", key: `code:${c.code}`, code: c.code, name: c.phrase || c.code, row: c.row.map((v) => v ?? "") });

async function load(paths: string[]): Promise<Loaded> {
  const folder = folderOf(paths[0]);
  const tags = new Map<string, PhotoIptcTag[]>();
  for (const p of paths) tags.set(p, await callCommand("photo_iptc_tags_list", { filePath: p }).catch(traceFailure("photo_iptc_tags_list", [])));
  const selection = folderSelection(folder, localStorage);
  const scope = selection ? await loadScope(selection).catch(traceFailure("people scope", NO_SCOPE)) : NO_SCOPE;
  const jobPhotos = (selection ? await folderJob(folder) : null)?.photos ?? new Map<string, number>();
  const roster = await loadFolderRoster(folder);
  const byName = (a: QueueItem, b: QueueItem) => a.name.localeCompare(b.name);
  const players: QueueItem[] = roster.players.map((r): QueueItem => ({ kind: "roster", key: `roster:${r.code.toLowerCase()}`, code: r.code.toLowerCase(), name: r.name, number: r.number, team: r.team })).sort(byName);
  const rosterCodes = roster.codes.map(codeItem).sort((a, b) => (a.kind === "code" && b.kind === "code" ? a.code.localeCompare(b.code) : 0));
  const subjects: QueueItem[] = scope.subjects.map((s): QueueItem => ({ kind: "subject", key: `subject:${s.id}`, id: s.id, name: s.display_name, jersey: s.jersey_number ?? "", externalId: s.external_id }));
  const scopeCodeRows = selection ? scopeCodesWithTeams(scope.codes, selection, roster.roster?.league ?? null) : [];
  const scopeCodes = scopeCodeRows.map(codeItem);
  const playerNames = new Map(roster.players.map((r) => [r.code.toLowerCase(), r.name]));
  const phrases = new Map([...scopeCodeRows, ...roster.codes].map((c) => [c.code, c.phrase]));
  const subjectNames = new Map(scope.subjects.map((s) => [s.id, s.display_name]));
  const label = (t: PhotoIptcTag) => {
    if (t.tag_kind === "vorlink_subject") return (t.subject_id !== null && subjectNames.get(t.subject_id)) || `#${t.subject_id}`;
    const code = (t.roster_code ?? "").toLowerCase();
    if (t.tag_kind === "common_code") return phrases.get(code) || t.roster_code || "";
    return playerNames.get(code) || t.roster_code || "";
  };
  const template = await templateForFolder(folder);
  const hasPersonToken = Object.values(template).some((t) => tokensIn(t).some((n) => n.split("|").some((x) => !PHOTO_SIDE_TOKENS.has(x))));
  return { rosterId: roster.rosterId, versionId: roster.versionId, players, rosterCodes, subjects, scopeCodes, jobPhotos, label, tags, hasPersonToken };
}

// A copy of the map with `value` toggled in the set under `key`.
const NO_THUMBS = new Map<string, string>();

function toggledIn<K, V>(m: ReadonlyMap<K, ReadonlySet<V>>, key: K, value: V): Map<K, ReadonlySet<V>> {
  const values = new Set(m.get(key));
  if (values.has(value)) values.delete(value);
  else values.add(value);
  return new Map(m).set(key, values);
}

// Thumbnails of the photos, one after another, each shown as it comes; a
// failed one stays empty.
function useThumbnails(paths: readonly string[]): Map<string, string> {
  return (
    usePromised<Map<string, string>>(
      async (stillAsked, show) => {
        const thumbs = new Map<string, string>();
        for (const p of paths) {
          if (!stillAsked()) break;
          const file = await callCommand("browse_thumbnail", { filePath: p }).catch(traceFailure("browse_thumbnail", null));
          if (typeof file !== "string") continue;
          thumbs.set(p, convertFileSrc(file));
          show(new Map(thumbs));
        }
        return new Map(thumbs);
      },
      [paths],
    ) ?? NO_THUMBS
  );
}

export function TagPeopleDialog({ paths, onClose }: { paths: string[]; onClose: () => void }) {
  const { showToast } = useToast();
  const [queue, setQueue] = useState<QueueItem[]>([]);
  const [leftOut, setLeftOut] = useState<Set<string>>(new Set());
  // Removal marks by photo: a tag belongs to the photo it was listed for.
  const [marked, setMarked] = useState<ReadonlyMap<string, ReadonlySet<number>>>(new Map());
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const searchRef = useRef<HTMLInputElement>(null);
  const [leftOff, setLeftOff] = useState<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
  const [busy, setBusy] = useState(false);
  const [listChoice, setListChoice] = useState<"roster" | "vorlink">("roster");
  // The hovered thumbnail and where its enlarged preview goes on the page.
  const [hovered, setHovered] = useState<{ path: string; left: number; top: number } | null>(null);
  const thumbs = useThumbnails(paths);

  const data: Loaded | null = usePromised(() => load(paths), [paths]) ?? null;

  const label = useMemo(() => data?.label ?? ((t: PhotoIptcTag) => t.roster_code ?? `#${t.subject_id}`), [data]);
  const hasRoster = data !== null && data.rosterId !== null;
  const hasSubjects = (data?.subjects.length ?? 0) > 0;
  const showSwitch = hasRoster && hasSubjects;
  const vorlinkList = hasSubjects && (!hasRoster || listChoice === "vorlink");
  const people = (vorlinkList ? data?.subjects : data?.players) ?? [];
  const codesFromScope = (vorlinkList || !hasRoster) && (data?.scopeCodes.length ?? 0) > 0;
  const codes = (codesFromScope ? data?.scopeCodes : data?.rosterCodes) ?? [];
  const plans: PhotoPlan[] = paths.map((p) => ({ path: p, leftOut: leftOut.has(p), leftOff: leftOff.get(p) ?? new Set(), marked: marked.get(p) ?? new Set(), tags: data?.tags.get(p) ?? [] }));
  const toAdd = plans.reduce((n, p) => n + receives(p, queue, label).length, 0);
  const toRemove = plans.reduce((n, p) => n + markedTags(p).length, 0);
  const stampCount = photosToStamp(plans, queue, label).length;
  const toggle = (item: QueueItem) => setQueue((q) => (q.some((x) => x.key === item.key) ? q.filter((x) => x.key !== item.key) : [...q, item]));
  const toggleLeftOff = (path: string, key: string) => setLeftOff((m) => toggledIn(m, path, key));
  const toggleMark = (path: string, id: number) => setMarked((m) => toggledIn(m, path, id));
  const nothingToTagFrom = data !== null && !hasRoster && !hasSubjects;

  const apply = async () => {
    if (!data) return;
    setBusy(true);
    let jobStepFailed = false;
    try {
      const outcome = await applyTags(plans, queue, label, {
        removeTag: (id) => callCommand("photo_iptc_tags_remove", { id }),
        addTag: async (filePath, item) => {
          if (item.kind === "roster") {
            if (data.rosterId === null) return;
            await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: data.rosterId, rosterCode: item.code, source: "user", rosterVersionId: data.versionId });
          } else if (item.kind === "code") {
            await callCommand("photo_iptc_tags_add_common_code", { filePath, code: item.code, source: "user", frozenJson: jsonText(item.row) });
          } else {
            const photoId = data.jobPhotos.get(filePath);
            // The job's own record of who is on the photo; its failures leave the tag alone.
            if (photoId !== undefined) {
              await setJobPhotoSubject(photoId, item.id, true).catch((e) => {
                if (!jobStepFailed) {
                  jobStepFailed = true;
                  showToast(`Job photo subjects: ${errorText(e)}`, "error");
                }
              });
            }
            const now = await callCommand("photo_iptc_tags_list", { filePath });
            if (!now.some((t) => t.tag_kind === "vorlink_subject" && t.subject_id === item.id)) await callCommand("photo_iptc_tags_add_subject", { filePath, subjectId: item.id, source: "vorlink_confirm" });
          }
        },
        stamp: stampPhotos,
      });
      uiTrace("tag-people", `apply: ${outcome.tagged} photo(s) added (${outcome.added} tags), ${outcome.removed} removed, ${outcome.removeFailed} removals failed, ${outcome.stamped} stamped -> written ${outcome.written}, skipped ${outcome.skipped}`);
      const t = tagApplyToast(outcome);
      showToast(t.message, t.type);
      raise("tvl:photos-tagged", outcome.written);
      onClose();
    } catch (e) {
      showToast(`Tagging failed: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const suggested = suggestions(people, codes, query);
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
  const shownPlayers = people.filter((p) => matchesQuery(p, query));
  const shownCodes = codes.filter((c) => matchesQuery(c, query));
  const itemNumber = (item: QueueItem) => (item.kind === "code" ? item.code : item.kind === "roster" ? item.number || item.code : item.jersey);
  const togglePhoto = (path: string) => setLeftOut((s) => new Set(s.has(path) ? [...s].filter((x) => x !== path) : [...s, path]));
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
          <p className="mt-2">
            Open a photo, press <strong>I</strong>, and use <strong>XMP Template ▸ Edit in editor</strong> to add tokens to this folder’s template, then come back.
          </p>
        </div>
      ) : (
        <div className="grid grid-cols-2 gap-4 text-sm">
          <div>
            <div className="mb-1 flex gap-2">
              <span>
                {plans.filter((p) => !p.leftOut).length} of {paths.length} will get the queue
              </span>
              <button type="button" className="tl-link" onClick={() => setLeftOut(new Set())}>
                Select all
              </button>
              <button type="button" className="tl-link" onClick={() => setLeftOut(new Set(paths))}>
                Deselect all
              </button>
            </div>
            {plans.map((p) => (
              <div key={p.path} className="mb-2">
                <div className="relative flex items-center gap-2">
                  <input type="checkbox" aria-label={`Include ${baseName(p.path)}`} checked={!p.leftOut} onChange={() => togglePhoto(p.path)} />
                  <button
                    type="button"
                    className="h-10 w-14 shrink-0 overflow-hidden rounded bg-black/10"
                    title="Hover to enlarge · click to include or leave out"
                    onMouseEnter={(e) => {
                      const r = e.currentTarget.getBoundingClientRect();
                      setHovered({ path: p.path, left: r.right + 8, top: Math.max(8, Math.min(r.top, window.innerHeight - 300)) });
                    }}
                    onMouseLeave={() => setHovered((h) => (h?.path === p.path ? null : h))}
                    onClick={() => togglePhoto(p.path)}
                  >
                    {thumbs.has(p.path) && <img src={thumbs.get(p.path)} alt="" className={`h-full w-full object-cover ${p.leftOut ? "opacity-40" : ""}`} />}
                  </button>
                  <button type="button" className={`text-left ${p.leftOut ? "tl-muted line-through" : ""}`} title={p.leftOut ? "Not receiving the queue — click to include" : "Click to leave this photo out"} onClick={() => togglePhoto(p.path)}>
                    {baseName(p.path)}
                  </button>
                  {hovered?.path === p.path &&
                    thumbs.has(p.path) &&
                    // Over the dialog, not clipped by its scrolling body.
                    createPortal(<img src={thumbs.get(p.path)} alt="" data-testid="thumb-preview" className="pointer-events-none fixed rounded shadow-lg" style={{ width: 380, left: hovered.left, top: hovered.top, zIndex: 10000 }} />, document.body)}
                </div>
                <div className="flex flex-wrap gap-1 pl-6">
                  {p.tags
                    .filter((t) => t.tag_kind === "csv_roster" || t.tag_kind === "common_code" || t.tag_kind === "vorlink_subject")
                    .map((t) => (
                      <button
                        key={t.id}
                        type="button"
                        className={`tl-btn tl-btn-secondary text-xs ${p.marked.has(t.id) ? "line-through" : ""}`}
                        title={p.marked.has(t.id) ? "Will be removed on Apply — click to keep it" : "Already tagged — click to remove it on Apply"}
                        onClick={() => toggleMark(p.path, t.id)}
                      >
                        {label(t)} {p.marked.has(t.id) ? "+" : "×"}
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
              placeholder={vorlinkList ? "Name, number or ID — ↑↓ and Enter" : "Name, number or shortcode — ↑↓ and Enter"}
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
                    <span className="font-mono">{itemNumber(item)}</span>
                    <span>{item.name}</span>
                    <span className="tl-muted">{item.kind === "roster" ? item.team : item.kind === "code" ? "code" : ""}</span>
                    {queue.some((q) => q.key === item.key) && <span className="tl-muted">queued</span>}
                  </li>
                ))}
              </ul>
            )}
            {showSwitch && (
              <div role="radiogroup" aria-label="List" className="mb-2 flex gap-1">
                {(
                  [
                    ["roster", "IPTC roster", "This folder's roster file"],
                    ["vorlink", "Vorlink roster", "The people indexed for this folder's Vorlink scope"],
                  ] as const
                ).map(([value, text, title]) => (
                  <button key={value} type="button" role="radio" aria-checked={listChoice === value} title={title} className={`tl-btn text-xs ${listChoice === value ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => setListChoice(value)}>
                    {text}
                  </button>
                ))}
              </div>
            )}
            <h3 className="font-semibold">
              {vorlinkList ? "Vorlink" : "Roster"} · {people.length}
            </h3>
            {shownPlayers.length === 0 && query.trim() && <p className="tl-muted">Nothing matches “{query.trim()}”.</p>}
            <ul>
              {shownPlayers.map((p) => (
                <li key={p.key}>
                  <button type="button" className="tl-link" onClick={() => toggle(p)}>
                    {itemNumber(p) ? `${itemNumber(p)} ` : ""}
                    {p.name}
                    {queue.some((q) => q.key === p.key) ? " · queued" : ""}
                  </button>
                </li>
              ))}
            </ul>
            <h3 className="mt-2 font-semibold">
              Common codes · {codes.length}
              {codesFromScope ? " · from the Vorlink scope" : ""}
            </h3>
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

// Opens the dialog for the paths of the window event "tvl:tag-people" (Browse
// raises it for Ctrl+T with one file per selected tile), else for the Browse
// selection. The key itself is Browse's, so one press opens the dialog once.
export function TagPeopleHost() {
  const [paths, setPaths] = useState<string[] | null>(null);
  useEffect(() => {
    const onEvent = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      const list = Array.isArray(detail) ? detail.filter((p): p is string => typeof p === "string") : selectedPhotos();
      // An open dialog keeps its photos and what was queued on them.
      if (list.length) setPaths((open) => open ?? [...new Set(list)]);
    };
    window.addEventListener("tvl:tag-people", onEvent);
    return () => window.removeEventListener("tvl:tag-people", onEvent);
  }, []);
  return paths ? <TagPeopleDialog paths={paths} onClose={() => setPaths(null)} /> : null;
}
