// The caption panel's tagging in the photo window: the badge strip in caption
// order and the tag box with completion. Every change goes to the photo's tag
// ledger at once.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { callCommand } from "../../host/callCommand";
import type { PhotoIptcTag } from "../../host/metadataCommands";
import { useToast } from "../../frame/toast";
import type { WindowPanelProps } from "../browse/slots";
import { folderOf } from "./applyFlow";
import { additiveTag, badgeFor, chosenQualifier, QUALIFIERS, badgeGroups, candidates, completion, delimitedTarget, moveBadge, PLACEHOLDER_ID, savedOrder, shortcodeDelimiter, spaceTakes, tagQuery, type Badge, type BadgeLookups, type Candidate, type CommonCode, type Player } from "./captionTagRules";
import { catalogueReadTags } from "./fieldCatalog";
import { templateForFolder } from "./stamping";
import { staleRosterTags } from "./tagRules";

type RosterData = { rosterId: number | null; versionId: number | null; players: Player[]; codes: CommonCode[] };
const NO_ROSTER: RosterData = { rosterId: null, versionId: null, players: [], codes: [] };

async function loadRoster(folder: string): Promise<RosterData> {
  const binding = await callCommand("roster_effective_for_folder", { folderPath: folder }).catch(() => null);
  if (!binding?.roster_id) return NO_ROSTER;
  const rows = await callCommand("roster_rows_list", { rosterId: binding.roster_id }).catch(() => []);
  return {
    rosterId: binding.roster_id,
    versionId: binding.version_id,
    players: rows.filter((r) => !r.is_common_code).map((r) => ({ code: r.shortcode, name: r.full_name || r.shortcode, position: r.position ?? "", team: r.team ?? "" })),
    codes: rows.filter((r) => r.is_common_code).map((r) => ({ code: r.shortcode, phrase: r.full_name, row: [r.full_name, null, null, null, null] })),
  };
}

const placeholder = (filePath: string, fields: Partial<PhotoIptcTag>): PhotoIptcTag => ({
  id: PLACEHOLDER_ID,
  file_path: filePath,
  tag_kind: "csv_roster",
  roster_id: null,
  roster_code: null,
  subject_id: null,
  source: "quick_tag",
  created_at: "",
  sort_order: 0,
  roster_version_id: null,
  frozen_json: null,
  hide_number: false,
  qualifier: null,
  ...fields,
});

const shortPosition = (p: string) => (p.length > 14 ? `${p.slice(0, 13)}…` : p);

export function CaptionPanel({ file }: WindowPanelProps) {
  const { showToast } = useToast();
  const filePath = file.file_path;
  // The list belongs to the photo it was loaded for: another photo starts empty.
  const [tagState, setTagState] = useState<{ path: string; list: PhotoIptcTag[] }>({ path: filePath, list: [] });
  const tags = tagState.path === filePath ? tagState.list : [];
  const setTags = useCallback((next: PhotoIptcTag[] | ((old: PhotoIptcTag[]) => PhotoIptcTag[])) => setTagState((s) => ({ path: filePath, list: typeof next === "function" ? next(s.path === filePath ? s.list : []) : next })), [filePath]);
  const [roster, setRoster] = useState<RosterData>(NO_ROSTER);
  const [delimiter, setDelimiter] = useState("\\");
  const [sequence, setSequence] = useState(false);
  const [typed, setTyped] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [hideCompletion, setHideCompletion] = useState(false);
  // The tag whose position menu is open; tags keep their identity across renders.
  const [menuFor, setMenuFor] = useState<PhotoIptcTag | null>(null);
  const boxRef = useRef<HTMLInputElement>(null);

  // Tags, roster and the stored field values load together; the stale clean-up
  // runs once per photo on that first load only.
  useEffect(() => {
    let live = true;
    const folder = folderOf(filePath);
    void (async () => {
      const [list, data, template, delim, stored] = await Promise.all([
        callCommand("photo_iptc_tags_list", { filePath }).catch(() => [] as PhotoIptcTag[]),
        loadRoster(folder),
        templateForFolder(folder).catch(() => ({}) as Record<string, string>),
        callCommand("settings_get", { key: "shortcode_delimiter" }).catch(() => null),
        callCommand("metadata_read_for_photos", { filePaths: [filePath], tags: catalogueReadTags() }).catch(() => null),
      ]);
      if (!live) return;
      setRoster(data);
      setDelimiter(shortcodeDelimiter(typeof delim === "string" ? delim : null));
      setSequence(Object.values(template).some((t) => t.includes("{sequence}")));
      const names = new Map(data.players.map((p) => [p.code.toLowerCase(), p.name]));
      // Without the stored values nothing is known to be edited out.
      const stale = stored ? staleRosterTags(list, (code) => names.get(code) ?? null, Object.values(stored[0]?.tags ?? {}), file.modified_at === null ? null : file.modified_at * 1000) : [];
      const staleIds = new Set(stale.map((t) => t.id));
      setTags(list.filter((t) => !staleIds.has(t.id)));
      for (const t of stale) await callCommand("photo_iptc_tags_remove", { id: t.id }).catch(() => {});
    })();
    return () => {
      live = false;
    };
  }, [filePath, file.modified_at, setTags]);

  const look: BadgeLookups = useMemo(() => {
    const names = new Map(roster.players.map((p) => [p.code.toLowerCase(), p.name]));
    const phrases = new Map(roster.codes.map((c) => [c.code.toLowerCase(), c.phrase]));
    return {
      columnB: (t) => (t.roster_code ? (names.get(t.roster_code.toLowerCase()) ?? null) : null),
      subjectName: () => null,
      phrase: (t) => {
        try {
          const frozen: unknown = t.frozen_json ? JSON.parse(t.frozen_json) : null;
          if (Array.isArray(frozen) && typeof frozen[0] === "string" && frozen[0]) return frozen[0];
        } catch {
          // unreadable frozen values fall back to the current row
        }
        return phrases.get((t.roster_code ?? "").toLowerCase()) || null;
      },
    };
  }, [roster]);

  const badgeTag = new Map<Badge, PhotoIptcTag>();
  for (const t of tags) {
    const b = badgeFor(t, look);
    if (b) badgeTag.set(b, t);
  }
  const badges = [...badgeTag.keys()];
  const query = tagQuery(typed, delimiter);
  const list = useMemo(() => candidates(query, roster.players, roster.codes), [query, roster]);
  const current = list.length ? list[((highlight % list.length) + list.length) % list.length] : undefined;
  const offered = !hideCompletion && query && !typed.includes(delimiter) ? completion(typed, current) : null;

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "k" || e.shiftKey || e.altKey) return;
      e.preventDefault();
      boxRef.current?.focus();
      boxRef.current?.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const reload = useCallback(async () => setTags(await callCommand("photo_iptc_tags_list", { filePath })), [filePath, setTags]);

  const tagPlayer = async (player: Player, hide: boolean) => {
    if (roster.rosterId === null) return;
    const outcome = additiveTag(tags, roster.rosterId, player, hide, look);
    if (outcome.kind === "already") return showToast(`${player.name} is already tagged`, "info");
    if (outcome.kind === "set-number") {
      try {
        await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: roster.rosterId, rosterCode: player.code, source: "quick_tag", rosterVersionId: roster.versionId, hideNumber: hide });
        showToast(`${player.name} — number ${hide ? "hidden" : "shown"}`, "info");
        await reload();
      } catch {
        showToast("Couldn't update the tag", "error");
      }
      return;
    }
    if (outcome.kind === "replace" && !(await removeTag(outcome.old))) return;
    try {
      await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: roster.rosterId, rosterCode: player.code, source: "quick_tag", rosterVersionId: roster.versionId, hideNumber: hide });
      await reload();
    } catch {
      setTags((ts) => [...ts.filter((t) => t !== (outcome.kind === "replace" ? outcome.old : null)), placeholder(filePath, { roster_id: roster.rosterId, roster_code: player.code, hide_number: hide })]);
    }
  };

  const toggleCode = async (code: CommonCode) => {
    const tagged = tags.find((t) => t.tag_kind === "common_code" && t.roster_code === code.code);
    if (tagged) {
      if (tagged.id === PLACEHOLDER_ID) return setTags((ts) => ts.filter((t) => t !== tagged));
      try {
        await callCommand("photo_iptc_tags_remove", { id: tagged.id });
        await reload();
      } catch {
        showToast("Couldn't remove code", "error");
      }
      return;
    }
    const frozenJson = JSON.stringify(code.row.map((c) => c ?? ""));
    try {
      await callCommand("photo_iptc_tags_add_common_code", { filePath, code: code.code, source: "quick_tag", frozenJson });
      await reload();
    } catch {
      setTags((ts) => [...ts, placeholder(filePath, { tag_kind: "common_code", roster_code: code.code, frozen_json: frozenJson })]);
    }
  };

  // A Vorlink tag is rejected so that matching does not propose the person again.
  async function removeTag(t: PhotoIptcTag): Promise<boolean> {
    if (t.id === PLACEHOLDER_ID) {
      setTags((ts) => ts.filter((x) => x !== t));
      return true;
    }
    try {
      if (t.tag_kind === "vorlink_subject" && t.subject_id !== null) await callCommand("photo_iptc_tags_reject_subject", { filePath, subjectId: t.subject_id });
      else await callCommand("photo_iptc_tags_remove", { id: t.id });
      setTags((ts) => ts.filter((x) => x !== t));
      return true;
    } catch {
      showToast("Couldn't remove tag", "error");
      return false;
    }
  }

  const move = (id: number, step: -1 | 1) => {
    const order = moveBadge(tags, badges, id, step, sequence);
    if (!order) return;
    setTags(order);
    callCommand("photo_iptc_tags_set_order", { filePath, orderedIds: savedOrder(order) }).catch(() => showToast("Couldn't save the tag order", "error"));
  };

  const setQualifier = (t: PhotoIptcTag, chosen: string) => {
    setMenuFor(null);
    const qualifier = chosenQualifier(t.qualifier, chosen);
    setTags((ts) => ts.map((x) => (x === t ? { ...x, qualifier } : x)));
    if (t.id !== PLACEHOLDER_ID) callCommand("photo_iptc_tags_set_qualifier", { id: t.id, qualifier }).catch(() => showToast("Couldn't save the position", "error"));
  };

  const take = (c: Candidate | undefined, hide: boolean) => {
    if (!c) return;
    setTyped("");
    setHighlight(0);
    void (c.kind === "player" ? tagPlayer(c.player, hide) : toggleCode(c.code));
  };

  const onType = (value: string) => {
    setHideCompletion(false);
    setHighlight(0);
    const target = delimitedTarget(value, delimiter, roster.players, roster.codes);
    if (target) return take(target, false);
    setTyped(value);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
    if (step) {
      e.preventDefault();
      setHighlight((h) => (list.length ? (((h + step) % list.length) + list.length) % list.length : 0));
    } else if (e.key === "Enter" || (e.key === "Tab" && offered !== null) || (e.key === " " && offered !== null && spaceTakes(typed, roster.players))) {
      if (!query) return;
      e.preventDefault();
      take(current, e.shiftKey);
    } else if (e.key === "Escape" && (typed || offered)) {
      e.preventDefault();
      e.stopPropagation();
      if (offered && !hideCompletion) setHideCompletion(true);
      else setTyped("");
    }
  };

  const tagged = (c: Candidate) => (c.kind === "player" ? tags.some((t) => t.tag_kind === "csv_roster" && (t.roster_code ?? "").toLowerCase() === c.player.code.toLowerCase()) : tags.some((t) => t.tag_kind === "common_code" && t.roster_code === c.code.code));
  const groups = badgeGroups(badges, sequence).filter((g) => g.length > 0);

  return (
    <div className="flex flex-col gap-2 text-sm" data-testid="caption-panel">
      <div className="flex flex-wrap items-center gap-1" title="Everything tagged on this photo, in the order it lands in the caption. Hover a badge to reorder or remove it.">
        {badges.length === 0 && <span className="opacity-70">Nothing tagged yet — people and codes appear here in caption order.</span>}
        {groups.map((g, gi) => (
          <span key={gi} className="flex flex-wrap items-center gap-1">
            {gi > 0 && <span aria-hidden>·</span>}
            {g.map((b, i) => {
              const person = b.group === "person";
              return (
                <span key={`${b.id}:${i}`} className="flex items-center gap-0.5 rounded bg-white/15 px-1" title={b.title} data-testid="tag-badge">
                  <button type="button" aria-label="earlier" title={person ? `Move ${b.label} earlier — people appear in this order in the caption` : `Move ${b.label} earlier in the joined code phrase`} onClick={() => move(b.id, -1)}>
                    ‹
                  </button>
                  <span>
                    {b.label}
                    {b.qualifier ? `, ${b.qualifier}` : ""}
                  </span>
                  {person && (
                    <button type="button" aria-label="position" title={b.qualifier ? `Position: ${b.qualifier} — click to change` : undefined} onClick={() => setMenuFor(menuFor === badgeTag.get(b) ? null : (badgeTag.get(b) ?? null))}>
                      ⌖
                    </button>
                  )}
                  {menuFor !== null && menuFor === badgeTag.get(b) && (
                    <span role="menu" className="flex gap-1 rounded bg-neutral-800 px-1">
                      {[...QUALIFIERS, ...(b.qualifier ? ["clear"] : [])].map((q) => (
                        <button key={q} type="button" role="menuitem" onClick={() => setQualifier(badgeTag.get(b)!, q)}>
                          {q}
                        </button>
                      ))}
                    </span>
                  )}
                  {person && b.noNumber && <span title="Tagged without the jersey number">no #</span>}
                  <button type="button" aria-label="later" title={person ? `Move ${b.label} later — people appear in this order in the caption` : `Move ${b.label} later in the joined code phrase`} onClick={() => move(b.id, 1)}>
                    ›
                  </button>
                  <button type="button" title={`Remove ${b.label} from this photo`} onClick={() => void removeTag(badgeTag.get(b)!)}>
                    ×
                  </button>
                </span>
              );
            })}
          </span>
        ))}
      </div>
      <div className="relative">
        <input
          ref={boxRef}
          aria-label="Tag box"
          className="w-full rounded bg-white/10 px-2 py-1"
          placeholder="Type a code, name or common code — Tab, ↑↓ or Enter (Ctrl+K)"
          value={typed}
          onChange={(e) => onType(e.target.value)}
          onKeyDown={onKey}
        />
        {offered && (
          <span className="pointer-events-none absolute left-2 top-1 whitespace-pre text-white/40" aria-hidden>
            <span className="invisible">{typed}</span>
            {offered}
          </span>
        )}
      </div>
      {query && (
        <ul role="listbox" aria-label="Tag suggestions">
          {list.length === 0 && <li className="opacity-70">Nothing matches “{query}”.</li>}
          {list.map((c, i) => {
            const code = c.kind === "player" ? c.player.code : c.code.code;
            return (
              <li
                key={`${c.kind}:${code}`}
                role="option"
                aria-selected={c === current}
                className={`flex cursor-pointer gap-2 px-1 ${c === current ? "bg-white/20" : ""}`}
                onMouseDown={(e) => {
                  e.preventDefault();
                  setHighlight(i);
                  take(c, false);
                }}
              >
                <span className="font-mono">{code}</span>
                <span>{c.kind === "player" ? c.player.name : c.code.phrase}</span>
                {c.kind === "player" ? (
                  <>
                    <span className="opacity-70">{shortPosition(c.player.position)}</span>
                    {c.player.team && <span className="opacity-70">{c.player.team}</span>}
                  </>
                ) : (
                  <span className="opacity-70">Common</span>
                )}
                {tagged(c) && <span aria-label="tagged">✓</span>}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
