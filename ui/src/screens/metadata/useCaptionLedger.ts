// The caption panel's changes: every tag change goes to the photo's tag
// ledger at once and the templated fields are composed again from the new
// tags; Clear Fields and Reapply Template; Save of the fields; and the ledger
// read again when someone beside the panel changed it.
import { useEffect, useLayoutEffect, useMemo, useRef, type MutableRefObject } from "react";
import { onBus } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import type { PhotoIptcTag, ScannedFile } from "../../host/contract";
import { CAPTION_TAGS_CHANGED } from "../browse/slots";
import { errorText } from "../common/text";
import type { VorlinkPerson } from "./CaptionCards";
import { recomposeCarrying, templateReset } from "./captionRecompose";
import { rosterEntries, type RosterPlayer } from "./captionRoster";
import { dirtyFields, tagsOf, type CaptionAction, type CaptionState, type Confirm } from "./captionState";
import { additiveTag, chosenQualifier, PLACEHOLDER_ID, savedOrder, togglePlayer, type BadgeLookups, type CommonCode, type Player } from "./captionTagRules";
import { catalogueReadTags, currentValues, FIELD_BY_ID, fieldLabel } from "./fieldCatalog";
import { setJobPhotoSubject } from "./tagPeopleScope";
import { shortenedText } from "./iptcLimits";
import { jsonText } from "../../host/jsonText";
import { traceFailure } from "../../frame/activity";

// The last field the user was in, with its selection, so that a card click
// (which takes the focus) can still insert at that cursor.
export type FieldCursor = { id: string; start: number; end: number };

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

// What a save says of the IPTC tags the file got shorter than the fields:
// IPTC has a length limit per field, XMP none.
export function shortenedNotes(shortened: readonly string[], written: readonly string[]): string[] {
  return written.flatMap((id) => {
    const def = FIELD_BY_ID.get(id);
    if (!def?.fallback || !shortened.includes(def.fallback)) return [];
    return [shortenedText(def.fallback, { xmpTag: def.tag })];
  });
}

// How badges name what a tag points at, from the roster, its pinned versions and the people read.
export function useBadgeLookups(state: CaptionState): BadgeLookups {
  const { roster, subjects, versions } = state;
  return useMemo(() => {
    const names = new Map(roster.players.map((p) => [p.code.toLowerCase(), p.name]));
    const pinned = new Map([...versions].map(([id, rows]) => [id, new Map(rosterEntries(rows, roster.roster ?? { league: null, mlb_coach_position_based: false }, roster.layout).players.map((p) => [p.code.toLowerCase(), p.name]))]));
    const phrases = new Map(roster.codes.map((c) => [c.code.toLowerCase(), c.phrase]));
    return {
      // A tag pinned to another version names whom that version's row named.
      columnB: (t) => {
        if (!t.roster_code) return null;
        const code = t.roster_code.toLowerCase();
        const own = t.roster_version_id !== null && t.roster_version_id !== roster.versionId ? pinned.get(t.roster_version_id) : undefined;
        return (own ?? names).get(code) ?? null;
      },
      subjectName: (id) => subjects.get(id)?.subject.display_name ?? null,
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
  }, [roster, subjects, versions]);
}

type Loading = {
  tagEditsRef: MutableRefObject<number>;
  composeAfterLoadRef: MutableRefObject<PhotoIptcTag[] | null>;
  firstLoadRef: MutableRefObject<{ path: string; done: Promise<void> } | null>;
  ensureSubjects: (list: readonly PhotoIptcTag[]) => Promise<void>;
  ensureVersions: (list: readonly PhotoIptcTag[], inForce: number | null) => Promise<void>;
};

export function useCaptionLedger(opts: { file: ScannedFile; state: CaptionState; get: () => CaptionState; dispatch: (a: CaptionAction) => void; visible: string[]; look: BadgeLookups; loading: Loading }) {
  const { file, state, get, dispatch, visible, look, loading } = opts;
  const { tagEditsRef, composeAfterLoadRef, firstLoadRef, ensureSubjects, ensureVersions } = loading;
  const { showToast } = useToast();
  const filePath = file.file_path;
  const cursorRef = useRef<FieldCursor | null>(null);
  // A code just added, tagged as soon as the reloaded roster holds it.
  const pendingCode = useRef<string | null>(null);
  const tagsNow = () => tagsOf(get(), filePath);
  const setTags = (list: PhotoIptcTag[]) => dispatch({ type: "tagsSet", path: filePath, list });
  const facts = () => ({ filePath, ...get().facts, modifiedAt: file.modified_at });

  // After a tag change: the templated fields are composed again and the
  // values that change are placed, unsaved. A hand edit of a single-text
  // field is carried into that field's template for this photo where it can
  // be; the fields where it cannot are named. Answers the fields that changed.
  const recomposeWith = (before: readonly PhotoIptcTag[], list: readonly PhotoIptcTag[]): Set<string> => {
    const s = get();
    const working = { ...s.template, ...s.carried };
    const { changed, carried, edited, fromFile } = recomposeCarrying(working, s.composed, s.values, before, list, { roster: s.roster, subjects: s.subjects, versions: s.versions, photoFacts: facts() });
    dispatch({ type: "recomposed", changed, carried });
    if (edited.length) showToast(`${edited.map(fieldLabel).join(", ")}: re-rendered from the template — an edited tagged value couldn't be kept`, "info");
    if (fromFile.length) showToast(`${fromFile.map(fieldLabel).join(", ")}: written from the template, not the file's wording`, "info");
    return new Set(Object.keys(changed));
  };

  // The newest render's photo, fields and tagging, for calls that waited.
  const latest = useRef({ filePath, recomposeWith, visible, tagPlayer: (async () => {}) as (player: Player, hide: boolean, source?: string) => Promise<void> });

  const commit = async (list: PhotoIptcTag[]): Promise<Set<string>> => {
    tagEditsRef.current += 1;
    const before = tagsNow();
    const path = filePath;
    setTags(list);
    await ensureSubjects(list);
    // After the waits a host's refresh begun while the photo loaded composes
    // with what the load brought; and never into another photo.
    await ensureVersions(list, get().roster.versionId);
    if (latest.current.filePath !== path) return new Set();
    return latest.current.recomposeWith(before, list);
  };
  const reload = async () => commit(await callCommand("photo_iptc_tags_list", { filePath }));

  const { loads } = state;
  useEffect(() => {
    const before = composeAfterLoadRef.current;
    if (!before) return;
    composeAfterLoadRef.current = null;
    const path = filePath;
    const at = get().loads;
    // The tag change that came during the load may still be reading its
    // people: composed without them, a caption loses their names. Another
    // load meanwhile, or another photo, brings its own fields.
    void (async () => {
      await ensureSubjects(tagsNow());
      await ensureVersions(tagsNow(), get().roster.versionId);
      if (get().loads === at && latest.current.filePath === path) latest.current.recomposeWith(before, tagsNow());
    })();
    // Runs once the loaded template, roster and facts are in the state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loads]);

  const placeCursor = (at: FieldCursor) => {
    cursorRef.current = at;
  };

  // Text put at the cursor of the last field the user was in.
  const insertAtCursor = (text: string) => {
    const at = cursorRef.current;
    if (!at || !text) return false;
    const old = get().values[at.id] ?? "";
    cursorRef.current = { ...at, start: at.start + text.length, end: at.start + text.length };
    dispatch({ type: "fieldEdited", id: at.id, value: old.slice(0, at.start) + text + old.slice(at.end) });
    return true;
  };
  const insertOrWarn = (text: string) => {
    if (!insertAtCursor(text)) showToast("Click into a field first", "info");
  };

  // A new tag whose fields did not take the name puts the display text at
  // the cursor; with no field to put it in, the user is told where to click.
  const afterNewTag = (changed: Set<string>, text: string) => {
    const at = cursorRef.current;
    if (at && !changed.has(at.id)) insertAtCursor(text);
    else if (!at && changed.size === 0) showToast("Click into a field first", "info");
  };

  // A Vorlink tag is rejected so that matching does not propose the person again.
  const removeTag = async (t: PhotoIptcTag): Promise<boolean> => {
    if (t.id === PLACEHOLDER_ID) {
      await commit(tagsNow().filter((x) => x !== t));
      return true;
    }
    try {
      if (t.tag_kind === "vorlink_subject" && t.subject_id !== null) await callCommand("photo_iptc_tags_reject_subject", { filePath, subjectId: t.subject_id });
      else await callCommand("photo_iptc_tags_remove", { id: t.id });
      await commit(tagsNow().filter((x) => x !== t));
      return true;
    } catch {
      showToast("Couldn't remove tag", "error");
      return false;
    }
  };

  const addPlayer = async (player: Player, hide: boolean, replacing: PhotoIptcTag | null, text: string, source = "quick_tag") => {
    const { roster } = get();
    if (roster.rosterId === null) return;
    try {
      await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: roster.rosterId, rosterCode: player.code.toLowerCase(), source, rosterVersionId: roster.versionId, hideNumber: hide });
      afterNewTag(await reload(), text);
    } catch (e) {
      traceFailure("photo_iptc_tags_add_csv_row")(e);
      afterNewTag(await commit([...tagsNow().filter((t) => t !== replacing), placeholder(filePath, { roster_id: roster.rosterId, roster_code: player.code.toLowerCase(), hide_number: hide })]), text);
    }
  };

  const tagPlayer = async (player: Player, hide: boolean, source = "quick_tag") => {
    const { roster } = get();
    if (roster.rosterId === null) return;
    const outcome = additiveTag(tagsNow(), roster.rosterId, player, hide, look);
    if (outcome.kind === "already") return showToast(`${player.name} is already tagged`, "info");
    if (outcome.kind === "set-number") {
      try {
        await callCommand("photo_iptc_tags_add_csv_row", { filePath, rosterId: roster.rosterId, rosterCode: player.code.toLowerCase(), source, rosterVersionId: roster.versionId, hideNumber: hide });
        showToast(`${player.name} — number ${hide ? "hidden" : "shown"}`, "info");
        await reload();
      } catch {
        showToast("Couldn't update the tag", "error");
      }
      return;
    }
    if (outcome.kind === "replace" && !(await removeTag(outcome.old))) return;
    await addPlayer(player, hide, outcome.kind === "replace" ? outcome.old : null, player.name, source);
  };

  useLayoutEffect(() => {
    latest.current = { filePath, recomposeWith, visible, tagPlayer };
  });

  // The entry for names heard in a voice memo: only a player of the roster
  // with a display text is tagged, added to what is there.
  const quickTagByCode = async (code: string, source: string): Promise<boolean> => {
    const wanted = code.trim().toLowerCase();
    const path = filePath;
    if (firstLoadRef.current?.path === path) await firstLoadRef.current.done;
    // After the wait the newest render tags.
    const now = latest.current;
    if (now.filePath !== path) return false;
    const { roster } = get();
    const player = roster.players.find((p) => p.code.toLowerCase() === wanted);
    if (!wanted || !player?.name || roster.rosterId === null) return false;
    await now.tagPlayer(player, false, source);
    return true;
  };

  // A roster card: tags, untags, or updates a tag whose code names someone else now.
  const toggleCard = async (player: RosterPlayer, shown: string) => {
    const { roster } = get();
    if (roster.rosterId === null) return;
    const outcome = togglePlayer(tagsNow(), roster.rosterId, player, look);
    if (outcome.kind !== "add" && !(await removeTag(outcome.old))) return;
    if (outcome.kind === "remove") return;
    await addPlayer(player, false, outcome.kind === "replace" ? outcome.old : null, shown);
  };

  const toggleCode = async (code: CommonCode) => {
    const tagged = tagsNow().find((t) => t.tag_kind === "common_code" && t.roster_code === code.code);
    if (tagged) {
      if (tagged.id === PLACEHOLDER_ID) return void (await commit(tagsNow().filter((t) => t !== tagged)));
      // Only the removal's own failure is reported as one: the tag is gone
      // even when the re-read after it fails.
      const removed = await callCommand("photo_iptc_tags_remove", { id: tagged.id }).then(
        () => true,
        () => false,
      );
      if (!removed) return showToast("Couldn't remove code", "error");
      return void (await reload().catch(() => showToast("Couldn't read the photo's tags again", "error")));
    }
    const frozenJson = code.row.length ? jsonText(code.row.map((c) => c ?? "")) : null;
    // A placeholder stands in only when the tag could not be stored; a stored
    // tag shown as a placeholder could never be taken off again.
    const stored = await callCommand("photo_iptc_tags_add_common_code", { filePath, code: code.code, source: "quick_tag", frozenJson }).then(
      () => true,
      () => false,
    );
    if (stored) await reload().catch(() => showToast("Couldn't read the photo's tags again", "error"));
    else await commit([...tagsNow(), placeholder(filePath, { tag_kind: "common_code", roster_code: code.code, frozen_json: frozenJson })]);
  };

  // A new code: tagged once the reloaded roster holds it.
  const codeAdded = (code: string) => {
    pendingCode.current = code;
    dispatch({ type: "rosterReloadAsked" });
  };
  const { roster } = state;
  useEffect(() => {
    const added = roster.codes.find((c) => c.code === pendingCode.current);
    if (!added) return;
    pendingCode.current = null;
    void toggleCode(added);
    // toggleCode reads the newest state; only a reloaded roster matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [roster]);

  // A Vorlink card of a job photo: the job's record of the photo first, then
  // the ledger, then the list again.
  const toggleSubject = async (person: VorlinkPerson, on: boolean) => {
    const { job } = get();
    if (!job) return;
    dispatch({ type: "viewChanged", patch: { busy: true } });
    try {
      // The job's own record of who is on the photo; a failure is said and
      // leaves the tag to be placed.
      await setJobPhotoSubject(job.photoId, person.id, on).catch((e) => showToast(`Job photo subjects: ${errorText(e)}`, "error"));
      if (on) {
        const now = await callCommand("photo_iptc_tags_list", { filePath });
        if (!now.some((t) => t.tag_kind === "vorlink_subject" && t.subject_id === person.id)) await callCommand("photo_iptc_tags_add_subject", { filePath, subjectId: person.id, source: "vorlink_confirm" });
      } else {
        await callCommand("photo_iptc_tags_reject_subject", { filePath, subjectId: person.id });
      }
      await reload();
    } catch (e) {
      showToast(`Couldn't update ${person.name}: ${errorText(e)}`, "error");
    } finally {
      dispatch({ type: "viewChanged", patch: { busy: false } });
    }
  };

  const reorder = (order: PhotoIptcTag[]) => {
    void commit(order);
    callCommand("photo_iptc_tags_set_order", { filePath, orderedIds: savedOrder(order) }).catch(() => showToast("Couldn't save the tag order", "error"));
  };

  const setQualifier = (t: PhotoIptcTag, chosen: string) => {
    dispatch({ type: "viewChanged", patch: { menuFor: null } });
    const qualifier = chosenQualifier(t.qualifier, chosen);
    void commit(tagsNow().map((x) => (x === t ? { ...x, qualifier } : x)));
    if (t.id !== PLACEHOLDER_ID) callCommand("photo_iptc_tags_set_qualifier", { id: t.id, qualifier }).catch(() => showToast("Couldn't save the position", "error"));
  };

  // Clear Fields and Reapply Template: the fields are reset, every tag comes
  // off the photo, and the ledger is read back to show what survived.
  const cleanSlate = async (kind: Confirm) => {
    dispatch({ type: "viewChanged", patch: { confirm: null } });
    const s = get();
    const reset = Object.fromEntries(visible.map((id) => [id, kind === "clear" ? "" : templateReset(id, s.template, s.values, facts())]));
    tagEditsRef.current += 1;
    dispatch({ type: "slateCleaned", path: filePath, reset });
    let removed: number;
    try {
      removed = await callCommand("photo_iptc_tags_purge_for_file", { filePath });
    } catch (e) {
      showToast(`Tag purge unavailable — the app needs a restart to pick up the new backend (${errorText(e)})`, "error");
      return;
    }
    const left = await callCommand("photo_iptc_tags_list", { filePath }).catch(traceFailure("photo_iptc_tags_list", [] as PhotoIptcTag[]));
    setTags(left);
    const surviving = left.filter((t) => t.tag_kind !== "rejected_subject").length;
    if (surviving > 0) showToast(`Tag purge failed: ${surviving} tag${surviving === 1 ? "" : "s"} still on this photo`, "error");
    else showToast(`Tags cleared (v3): ${removed} removed · ${kind === "clear" ? "Fields cleared — Save to write" : "Template reapplied — Save to write"}`, "success");
  };

  const save = async (): Promise<boolean> => {
    const { values } = get();
    const dirty = dirtyFields(get(), visible);
    const fields = dirty.map((id) => {
      const def = FIELD_BY_ID.get(id)!;
      return { tag: def.tag, value: values[id] ?? "", list: def.kind === "list" };
    });
    dispatch({ type: "viewChanged", patch: { busy: true } });
    try {
      const out = await callCommand("metadata_apply", { filePaths: [filePath], fields });
      const failed = out.find((o) => !o.ok);
      if (failed) throw failed.error ?? "write failed";
      dispatch({ type: "storedChanged", fields: Object.fromEntries(dirty.map((id) => [id, values[id] ?? ""])) });
      showToast(["Saved", ...shortenedNotes(out[0]?.iptc_shortened ?? [], dirty)].join(". "), "success");
      return true;
    } catch (e) {
      showToast(`Couldn't save: ${errorText(e)}`, "error");
      return false;
    } finally {
      dispatch({ type: "viewChanged", patch: { busy: false } });
    }
  };

  // Someone beside the panel changed the ledger (and may have written the
  // caption into the file): the tags are read again and recomposed, and the
  // file's values become the saved state, so only the user's own edits count
  // as unsaved.
  const refreshTags = async () => {
    try {
      // The same tags again compose nothing new: composed anyway, an empty
      // caption would take the template's words with nobody in them and
      // count as unsaved, and the host's next move would write it.
      const list = await callCommand("photo_iptc_tags_list", { filePath });
      if (JSON.stringify(list) !== JSON.stringify(tagsNow())) await commit(list);
    } catch (e) {
      traceFailure("photo_iptc_tags_list")(e);
      return;
    }
    // The first load's read of the file may be older than this one, and would
    // replace it when it lands: the file is read once the load is in.
    const first = firstLoadRef.current;
    if (first?.path === filePath) await first.done;
    const read = await callCommand("metadata_read_for_photos", { filePaths: [filePath], tags: catalogueReadTags() }).catch(traceFailure("metadata_read_for_photos", null));
    const now = read?.[0]?.tags;
    if (!now) return;
    const values = currentValues(now);
    dispatch({ type: "storedChanged", fields: Object.fromEntries(latest.current.visible.map((id) => [id, values[id] ?? ""])), follow: true });
  };
  const refreshRef = useRef(refreshTags);
  useEffect(() => {
    refreshRef.current = refreshTags;
  });
  useEffect(
    () =>
      onBus(CAPTION_TAGS_CHANGED, (d) => {
        if ((d as { filePath?: unknown } | null)?.filePath === filePath) void refreshRef.current();
      }),
    [filePath],
  );

  return { placeCursor, insertOrWarn, removeTag, tagPlayer, quickTagByCode, toggleCard, toggleCode, codeAdded, toggleSubject, reorder, setQualifier, cleanSlate, save, refreshTags };
}
