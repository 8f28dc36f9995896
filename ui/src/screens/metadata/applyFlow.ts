// The apply of the metadata screen (and of the Browse shortcut): builds each
// photo's write list, sends it, reports the outcome, records the person-token
// fields as their folders' template, composes those fields from the tags of
// photos tagged before (as tagging after the template does) and clears only
// the tags the new write did not draw on.
import { callCommand } from "../../host/callCommand";
import type { ToastType } from "../../frame/toast";
import { errorText } from "../common/text";
import { evaluateSet, brantleTokens } from "./brantleEval";
import { overlay, photoContext } from "./captionComposer";
import { catalogueReadTags, currentValues } from "./fieldCatalog";
import { cleanSlatePaths } from "./cleanSlate";
import { shortenedSummary } from "./iptcLimits";
import { stampEach } from "./stamping";
import { applyPlan, buildWriteList, photoWriteList, type EditorState } from "./writeList";
import type { FileTags, PerFileApplyInput, ResolvedApplyResult } from "../../host/contract";

export type Toaster = (message: string, type: ToastType) => void;

const nf = new Intl.NumberFormat("en-US");
export const num = (n: number) => nf.format(n);
export const plural = (n: number, word: string) => `${num(n)} ${word}${n === 1 ? "" : "s"}`;

import { folderMapSetting, folderOf, setsByFolder } from "./folderSets";
import { traceFailure } from "../../frame/activity";

// The back end reads at most this many photos per call.
export const READ_BATCH = 200;

export async function readPhotoTags(paths: readonly string[], tags: string[], options: { fast?: boolean; fromOriginal?: boolean } = {}): Promise<FileTags[]> {
  const out: FileTags[] = [];
  for (let i = 0; i < paths.length; i += READ_BATCH) out.push(...(await callCommand("metadata_read_for_photos", { filePaths: paths.slice(i, i + READ_BATCH), tags, ...options })));
  return out;
}

export type ApplyOutcome = { applied: boolean; clean: boolean };

export async function runApply(paths: string[], state: EditorState, toast: Toaster, options: { shortcut?: boolean } = {}): Promise<ApplyOutcome> {
  const none = { applied: false, clean: false };
  if (paths.length === 0) {
    toast("No photos loaded — pick some first", "error");
    return none;
  }
  const plan = applyPlan(state);
  const base = buildWriteList(state);
  if (base.length === 0) {
    toast(options.shortcut ? "Nothing to apply. Press Ctrl+I and tick the fields you want written." : "Nothing to apply — check at least one field", "error");
    return none;
  }
  try {
    let items: PerFileApplyInput[];
    const nothing = new Set<string>();
    if (!plan.perPhoto) {
      items = paths.map((file_path) => ({ file_path, fields: base }));
    } else {
      const folders = [...new Set(paths.map(folderOf))];
      const sets = await setsByFolder(state, folders);
      const tags = new Set(catalogueReadTags());
      for (const s of sets.values()) {
        for (const k of s?.keys ?? []) {
          if (k.source === "exif" && k.tag) tags.add(k.tag);
          if (k.source === "original_filename") tags.add("XMP-xmpMM:PreservedFileName");
        }
      }
      const read = await readPhotoTags(paths, [...tags], { fast: true });
      items = [];
      read.forEach((file, i) => {
        const path = paths[i];
        const current = currentValues(file.tags);
        let ctx = photoContext({ filePath: path, values: current, cameraSerial: current.serial_number, captureTime: current.datetime_original });
        const set = sets.get(folderOf(path));
        if (set) ctx = overlay(ctx, brantleTokens(evaluateSet(set.keys, set.rows, path, file.tags)));
        const fields = photoWriteList(state, ctx, current);
        if (fields.length === 0) nothing.add(path);
        else items.push({ file_path: path, fields });
      });
    }
    const answer: ResolvedApplyResult = await callCommand("metadata_apply_resolved", { items, expandSiblings: true });
    const byPath = new Map(answer.results.map((r) => [r.file_path, r.ok]));
    const ok = paths.filter((p) => nothing.has(p) || byPath.get(p) === true).length;
    if (answer.cancelled) {
      toast(`Stopped — ${plural(answer.written, "photo")} written, ${num(answer.not_attempted)} left untouched.`, "info");
    }
    // The IPTC twins it wrote shorter than their fields are said after the count.
    const cut = shortenedSummary(answer.iptc_shortened, true);
    if (ok === paths.length) toast([`Wrote ${plural(base.length, "field")} to ${plural(paths.length, "photo")}`, ...cut].join(". "), "success");
    else toast([`Wrote to ${num(ok)}/${num(paths.length)} — ${num(paths.length - ok)} failed`, ...cut].join(". "), "error");
    let slateOk = true;
    if (Object.keys(plan.folderTemplate).length > 0) {
      // A photo whose write failed or that a stop left untouched keeps its
      // tags, so applying it again still knows who is in it.
      const written = cleanSlatePaths(paths, nothing, answer.results);
      await storeFolderTemplate(paths, plan.folderTemplate, toast);
      const fromTags = await composeFromTags(written);
      slateOk = fromTags.ok;
      slateOk = (await cleanSlate(written.filter((p) => !fromTags.used.has(p)), toast)) && slateOk;
    }
    return { applied: true, clean: ok === paths.length && slateOk };
  } catch (e) {
    toast(`Apply failed: ${errorText(e)}`, "error");
    return none;
  }
}

// The photos tagged before the template get their person-token fields
// composed from their tags through the folder template just stored; `used`
// holds those whose tags gave a person or code. A photo whose tags could not
// be read or whose composed write failed counts as used: it keeps its tags
// for the next try.
async function composeFromTags(written: string[]): Promise<{ used: Set<string>; ok: boolean }> {
  const tagged: string[] = [];
  const used = new Set<string>();
  let ok = true;
  for (const p of written) {
    const tags = await callCommand("photo_iptc_tags_list", { filePath: p }).catch(traceFailure("photo_iptc_tags_list", null));
    if (tags === null) {
      used.add(p);
      ok = false;
    } else if (tags.length > 0) {
      tagged.push(p);
    }
  }
  if (tagged.length === 0) return { used, ok };
  for (const [path, stamp] of await stampEach(tagged, [])) {
    if (stamp.fromTags || stamp.outcome === "failed") used.add(path);
    if (stamp.outcome === "failed") ok = false;
  }
  return { used, ok };
}

async function cleanSlate(replaced: string[], toast: Toaster): Promise<boolean> {
  try {
    const count = replaced.length ? await callCommand("photo_iptc_tags_purge_for_files", { filePaths: replaced }) : 0;
    if (count > 0) toast(`Clean slate — ${plural(count, "old tag")} cleared from ${plural(replaced.length, "photo")}`, "success");
    return true;
  } catch (e) {
    toast(`Tag clean-slate failed: ${errorText(e)}`, "error");
    return false;
  }
}

async function storeFolderTemplate(paths: string[], template: Record<string, string>, toast: Toaster): Promise<void> {
  try {
    const all = await folderMapSetting<Record<string, string>>("iptc_folder_templates");
    for (const folder of new Set(paths.map(folderOf))) all[folder] = { ...template };
    await callCommand("settings_set", { key: "iptc_folder_templates", value: JSON.stringify(all) });
    toast(`Folder template updated (${plural(Object.keys(template).length, "tokened field")})`, "info");
  } catch {
    // the folder template is a convenience; its failure (an unreadable
    // setting included, which is then left as it is) stays silent
  }
}
