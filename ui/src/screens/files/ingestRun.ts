// One ingest run: the skip decision (destination, ledger, what the
// destination's files say they were), the free-space check, the numbers the
// run takes, then the copy in chunks with the stamping, binding, indexing and
// focus checks of what lands behind it, and the summary.
import { recordActivity, uiTrace, traceFailure } from "../../frame/activity";
import { raise } from "../../frame/bus";
import type { useToast } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import type { LedgerVerdict, TransferOutcome } from "../../host/contract";
import { defaultTemplate } from "../metadata/stamping";
import { errorText } from "../common/text";
import { IngestFocusChain } from "../focusChain/ingestFocusChain";
import { raiseRenamed } from "./fileEvents";
import { FolderBinder } from "./folderBinder";
import { NO_TEMPLATE, photoFields, stampBase, templatePlan, type VorlinkScope } from "./ingestBinding";
import { identityMatches } from "./ingestIdentity";
import { chunkItems, diskWarning, existingOf, formatSize, NO_CHECK, groupsNote, nothingNewText, pairFinalPaths, seqModeOf, skippedItems, subFolderOf, summaryText, type DiskWarning, type PlannedItem } from "./ingestPlan";
import { boolPref } from "./ingestPrefs";
import { held, releaseOwner } from "./ingestRegistry";
import type { IngestAction, IngestState } from "./ingestState";
import { frameOf, type useIngestPlan } from "./useIngestPlan";
import { usablePattern } from "./namingPattern";

let runningIngests = 0;

const newRunId = () => (typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`);
const parentOf = (p: string) => p.slice(0, Math.max(1, p.lastIndexOf("/")));
const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);
const plural = (n: number) => (n === 1 ? "" : "s");

function firstLine(e: unknown): string {
  return (
    errorText(e)
      .split("\n")
      .map((l) => l.trim())
      .find((l) => l !== "") ?? "unknown error"
  );
}

type Toasts = ReturnType<typeof useToast>;

export type IngestRun = {
  // The dialog, its first source and the state when Ingest was pressed.
  id: number;
  initialSource: string | null;
  state: IngestState;
  plan: PlannedItem[];
  // The plan numbered from another start, in the same order.
  planAt: (start: number) => PlannedItem[];
  captures: ReturnType<typeof useIngestPlan>["captures"];
  seqStart: number;
  bindings: { templateName: string | null; applyTemplate: boolean; rosterId: number | null; brantleSetId: number | null; vorlinkScope: VorlinkScope | null };
  dispatch: (a: IngestAction) => void;
  showToast: Toasts["showToast"];
  dismissToast: Toasts["dismissToast"];
  ask: (q: { title: string; body: string; ok: string }) => Promise<boolean>;
  close: () => void;
  // Set while copying, so that Stop can cancel this run.
  runRef: { current: { runId: string; stopped: boolean } | null };
};

export async function runIngest(r: IngestRun): Promise<void> {
  const { id, initialSource, plan, captures, seqStart, dispatch, showToast, dismissToast, ask, close, runRef } = r;
  const { profile, profiles, active, selected, incremental, ingestAgain, applyXmp, protectedFirst, storedFolderSeq, templates, focusSetting, transcribe, openDest, rosters, meta, people } = r.state;
  const { templateName, applyTemplate, rosterId, brantleSetId, vorlinkScope } = r.bindings;
  const verb = profile.mode === "move" ? "Moved" : "Copied";
  const lower = profile.mode === "move" ? "moved" : "copied";
  if (!profile.dest) return showToast("Pick a destination folder", "error");
  if (plan.length === 0) return showToast("Select a card or folder above", "error");
  if (profile.renameEnabled && !usablePattern(profile.pattern)) return showToast("Rename pattern needs at least one {token}", "error");
  if (profile.folderMode === "create") {
    if (!profile.folderPattern.trim()) return showToast("Enter a sub-folder pattern, or choose “Into folder above”", "error");
    if (captures.some((c) => subFolderOf(c.rep, { profile, seqStart, meta, people }) === "")) {
      return showToast("Sub-folder pattern renders empty — no token resolved for these photos", "error");
    }
  }
  if (selected.some((p) => held.has(p) && held.get(p) !== id)) return showToast("That card is already being ingested. It wasn't started again.", "error");
  for (const p of selected) held.set(p, id);
  const release = () => releaseOwner(id);
  dispatch({ type: "optionsChanged", patch: { running: true } });
  const dest = profile.dest;
  const chain = new IngestFocusChain(
    {
      scanFaces: (a) => callCommand("blur_face_scan_folder", a),
      scoreFolder: (a) => callCommand("blur_score_folder", a),
      setThrottle: (active) => callCommand("blur_set_ingest_throttle", { active }),
      transcribe: (folder) => raise("tvl:transcribe-folder", { folder }),
      // The chain's kicks and sweeps are the diagnostics' business, not a
      // photographer's: the in-memory trace, not Activity.
      trace: (m) => uiTrace("focus-chain", m),
      stopGeneration: () => 0,
    },
    { focusCheck: profile.focusCheck ?? focusSetting, transcribeMemos: transcribe },
  );
  let chainStarted = false;
  try {
    // The skip decision.
    let items = plan;
    let skippedNote = "";
    if (incremental && !ingestAgain) {
      const answer = await callCommand("files_ingest_check", {
        dest,
        targetNames: plan.map((p) => p.target),
        paths: plan.map((p) => p.file.file_path),
        mode: profile.mode,
        applyXmp,
      }).catch((e: unknown) => {
        // Without it every file would be copied again beside its earlier copy.
        throw new Error(`Couldn't check what is already at the destination: ${firstLine(e)}`);
      });
      const check = existingOf(answer);
      let verdicts: LedgerVerdict[] = [];
      try {
        verdicts = await callCommand("ingest_ledger_lookup", { frames: plan.map((p) => frameOf(p.file)) });
      } catch (e) {
        recordActivity("error", `Ingest: the ledger could not be read, so only the destination's files tell what was ingested: ${errorText(e)}`);
      }
      const identity = await identityMatches(plan, dest, (done, total) =>
        showToast(`Checking the destination — ${done} / ${total}`, "info", { id: `ingest-check-${id}`, progress: true }),
      ).catch((e) => {
        recordActivity("error", `Ingest: the destination's files could not be compared with the card: ${errorText(e)}`);
        return plan.map(() => false);
      });
      dismissToast(`ingest-check-${id}`);
      const ledgerSkip = plan.map((_, i) => verdicts[i]?.skip === true);
      const skip = skippedItems(plan.length, { checkIndexes: check, ledgerSkip, identity, unfinished: answer.unfinished });
      items = plan.filter((_, i) => !skip[i]);
      const skippedCaptures = new Set(plan.filter((_, i) => skip[i]).map((p) => p.captureIndex)).size;
      if (items.length === 0) {
        showToast(nothingNewText(captures.length, ledgerSkip.some(Boolean)), "info");
        release();
        dispatch({ type: "optionsChanged", patch: { running: false } });
        close();
        return;
      }
      if (skippedCaptures > 0) skippedNote = ` — ${skippedCaptures} skipped (already ingested into ${baseName(dest) || dest})`;
    } else {
      const check = existingOf(
        await callCommand("files_ingest_check", { dest, targetNames: plan.map((p) => p.target) }).catch((e: unknown) => {
          // Nothing is replaced either way: a taken name gets a letter suffix.
          recordActivity("error", `Ingest: couldn't check which names are taken at the destination: ${errorText(e)}`);
          return NO_CHECK;
        }),
      );
      if (check.length > 0) {
        const go = await ask({
          title: "Some files already exist",
          body: `${check.length} of ${plan.length} file${plural(plan.length)} already exist${check.length === 1 ? "s" : ""} at the destination. Continuing will ${profile.mode} them anyway — each duplicate gets a letter suffix (imgA, imgB…) so nothing is overwritten.`,
          ok: profile.mode === "move" ? "Move anyway" : "Copy anyway",
        });
        if (!go) {
          release();
          dispatch({ type: "optionsChanged", patch: { running: false } });
          return;
        }
      }
    }

    // The disk check.
    const bytes = items.reduce((n, p) => n + (p.file.file_size || 0), 0);
    try {
      const free = await callCommand("ingest_disk_free", { dest, source: items[0].file.file_path });
      const warning: DiskWarning | null = diskWarning(bytes, profile.mode === "move" && free.same_volume_as_source, free);
      if (warning && !(await ask({ title: warning.title, body: warning.body, ok: "Ingest anyway" }))) {
        release();
        dispatch({ type: "optionsChanged", patch: { running: false } });
        return;
      }
    } catch (e) {
      recordActivity("info", `ingest: free space unknown: ${errorText(e)}`);
    }

    if (protectedFirst && items.some((p) => p.file.protected)) items = [...items.filter((p) => p.file.protected), ...items.filter((p) => !p.file.protected)];

    // The numbers this run uses are reserved before the copy, by the program
    // in one transaction: a run started beside this one gets other numbers.
    const numbering = seqModeOf(profile);
    if (numbering === "global" || numbering === "folder") {
      const stored = numbering === "global" ? profiles[active]?.seqStart : storedFolderSeq[dest];
      const first = await callCommand("ingest_reserve_seq", {
        mode: numbering,
        key: numbering === "global" ? active : dest,
        start: seqStart,
        seen: typeof stored === "number" ? stored : null,
        count: captures.length,
      }).catch((e: unknown) => {
        throw new Error(`Couldn't reserve sequence numbers: ${firstLine(e)}`);
      });
      if (first !== seqStart) {
        // Another run took these numbers since the names were shown.
        const fresh = r.planAt(first);
        const at = new Map(plan.map((p, i) => [p, i]));
        items = items.map((p) => fresh[at.get(p) ?? -1] ?? p);
        recordActivity("info", `Ingest: numbered from ${first}, as another ingest took the numbers from ${seqStart}`);
      }
      const next = first + captures.length;
      if (numbering === "global") dispatch({ type: "profileEdited", patch: { seqStart: next } });
      else dispatch({ type: "folderNumbersStored", seq: { ...storedFolderSeq, [dest]: next } });
      raise("tvl:ingest-profiles-changed", { runId: null });
    }

    const chosen = applyTemplate && templateName ? templates[templateName] : undefined;
    // The chosen template goes over the default fields and the destination's own entry.
    const base = chosen
      ? await Promise.all([defaultTemplate(), callCommand("settings_get", { key: "iptc_folder_templates" })]).then(
          ([defaults, raw]) => stampBase(defaults, raw, dest),
          (e) => {
            recordActivity("error", `Ingest: couldn't read the default and folder templates: ${errorText(e)}`);
            return {};
          },
        )
      : {};
    const tpl = chosen ? templatePlan(chosen, base) : NO_TEMPLATE;
    // Stamping while copying only when every field is the same for all photos.
    const stampOnCopy = profile.mode === "copy" && !tpl.perPhoto;

    const runId = newRunId();
    runRef.current = { runId, stopped: false };
    runningIngests++;
    chain.start();
    chainStarted = true;
    void callCommand("settings_set", { key: "blur_auto_after_ingest", value: focusSetting ? "true" : "false" }).catch(traceFailure("settings_set"));
    const mainFolder = profile.folderMode === "create" && items[0].target.includes("/") ? `${dest}/${items[0].target.split("/")[0]}` : dest;
    const plannedDirs = [...new Set(items.filter((p) => p.target.includes("/")).map((p) => p.target.slice(0, p.target.lastIndexOf("/"))))];
    if (openDest || initialSource === null) raise("tvl:open-folder-tab", mainFolder);
    const binder = new FolderBinder({ templateFields: tpl.folderTemplate, scope: vorlinkScope, rosterId, brantleSetId, rosterName: rosters.find((r) => r.id === rosterId)?.name ?? "Roster", toast: showToast });
    if (Object.keys(tpl.folderTemplate).length > 0) await binder.seedTemplate([mainFolder]);
    raise("tvl:ingest-chunk", { folder: mainFolder, phase: "start" });

    let done = 0;
    const total = items.length;
    const show = () => showToast(`${done} / ${total} ${lower}`, "info", { id: `ingest-${id}`, progress: true, log: false });
    show();
    const stopProgress = listen("ingest-progress", (e) => {
      if (e.run_id !== runId) return;
      showToast(`${done + e.done} / ${total} ${lower}`, "info", { id: `ingest-${id}`, progress: true, log: false });
    });
    const stopLanded = listen("ingest-landed", (e) => {
      if (e.run_id !== runId) return;
      raise("tvl:ingest-chunk", { folder: parentOf(e.path), phase: "chunk", ready: [e.path] });
      binder.landed([parentOf(e.path)]);
    });
    const sum = {
      succeeded: 0,
      renamed: 0,
      failed: 0,
      total,
      companions: 0,
      finished: 0,
      photos: 0,
      carryFailed: 0,
      move: profile.mode === "move",
    };
    // The photos (captures) the landed files make, for the summary.
    const captureOf = new Map(items.map((p) => [p.file.file_path, p.captureIndex]));
    const landedCaptures = new Set<number>();
    // A run that skips what is whole finishes what an interrupted one left.
    const resume = incremental && !ingestAgain;
    const landedFolders = new Set<string>();
    let diskFull: TransferOutcome["disk_full"] = null;
    let after: Promise<void> = Promise.resolve();
    const stampFailures: string[] = [];
    try {
      for (const chunk of chunkItems(items)) {
        if (runRef.current?.stopped) break;
        const out = await callCommand("files_ingest", {
          paths: chunk.map((p) => p.file.file_path),
          targetNames: chunk.map((p) => p.target),
          dest,
          mode: profile.mode,
          applyXmp,
          runId,
          xmpOverwrite: boolPref("ingestXmpOverwrite", false),
          captureAts: chunk.map((p) => p.file.capture_at),
          captureSubsecs: chunk.map((p) => p.file.capture_subsec_ms),
          resume,
          // The copy itself writes the template's fields and each file's card name.
          ...(stampOnCopy
            ? { stampFields: tpl.staticFields, originalNames: chunk.map((p) => p.file.file_name), protectedFlags: chunk.map((p) => p.file.protected) }
            : {}),
        });
        done += chunk.length;
        sum.succeeded += out.succeeded;
        sum.renamed += out.renamed;
        sum.failed += out.failed.length;
        sum.companions += out.companions_landed;
        sum.finished += out.moves_finished;
        sum.carryFailed += out.carry_failed;
        if (out.carry_failed > 0) {
          recordActivity(
            "error",
            `Ingest: the rating or focus of ${out.carry_failed} photo${plural(out.carry_failed)} could not follow ${profile.mode === "move" ? "— left on the card" : "to the copy"}; the log says why`,
          );
        }
        for (const f of out.failed) recordActivity("error", `Ingest: ${baseName(f.source)} — ${f.error}`);
        const pairs = pairFinalPaths(
          chunk.map((p) => p.file.file_path),
          out,
        );
        for (const [source, final] of pairs) {
          landedFolders.add(parentOf(final));
          const capture = captureOf.get(source);
          if (capture !== undefined) landedCaptures.add(capture);
        }
        sum.photos = landedCaptures.size;
        if (profile.mode === "move") raiseRenamed(pairs);
        const bySource = new Map(chunk.map((p) => [p.file.file_path, p.file]));
        const stamped = new Set(out.stamped_paths);
        const landed = pairs.map(([, final]) => final);
        // Stamping behind the copies, one promise chain so the next chunk goes on.
        const ticket = out.index_ticket;
        after = after.then(async () => {
          const todo = pairs.filter(([, final]) => !stamped.has(final));
          // The program indexes the copies behind its answer; the writes go
          // to their rows, so they wait for them. A wait that fails lets the
          // writes go ahead: a copy not yet indexed then fails its write, and
          // that failure is reported with the others at the end.
          if (todo.length > 0 && ticket !== null) await callCommand("ingest_index_wait", { runId, through: ticket }).catch(() => []);
          if (todo.length > 0) {
            try {
              const outcomes = await callCommand("metadata_apply_per_file", {
                items: todo.map(([source, final]) => ({
                  file_path: final,
                  fields: [
                    { tag: "XMP-xmpMM:PreservedFileName", value: baseName(source), list: false },
                    { tag: "XMP-Tarnsvale:CardFolder", value: baseName(parentOf(source)), list: false },
                    ...(bySource.get(source)?.protected ? [{ tag: "XMP-photomech:Tagged", value: "Yes", list: false }] : []),
                    ...photoFields(tpl, final, bySource.get(source) ?? { capture_at: null, modified_at: null }),
                  ],
                })),
              });
              for (const o of outcomes) if (!o.ok) stampFailures.push(`Metadata write failed: ${baseName(o.file_path)} — ${o.error ?? "unknown error"}`);
            } catch (e) {
              stampFailures.push(`Could not write metadata to “${baseName(dest)}” for ${todo.length} of ${items.length} photo${plural(items.length)}: ${firstLine(e)} — template, original filename and protect tag may be missing for those.`);
            }
          }
          for (const folder of new Set(landed.map(parentOf))) raise("tvl:ingest-chunk", { folder, phase: "chunk", ready: landed.filter((p) => parentOf(p) === folder) });
          await binder.landed(landed.map(parentOf));
          chain.chunkLanded(landed);
        });
        show();
        if (out.disk_full) {
          diskFull = out.disk_full;
          break;
        }
        if (out.cancelled) break;
      }
    } finally {
      stopProgress();
      stopLanded();
    }
    await after;
    // The run ends once every copy is in the index; a failure there fails the run.
    const indexFailures = await callCommand("ingest_index_wait", { runId }).catch((e: unknown) => [`the copies may not be in the search index: ${firstLine(e)}`]);
    for (const failure of indexFailures) recordActivity("error", `Ingest: ${failure}`);
    const indexFailed = indexFailures.length > 0;
    await binder.settled();
    dismissToast(`ingest-${id}`);
    for (const line of stampFailures.slice(0, 50)) recordActivity("error", line);
    if (stampFailures.length > 50) recordActivity("error", `…and ${stampFailures.length - 50} more metadata writes failed`);
    const folders = [...landedFolders];
    chain.copyEnded(folders);
    for (const folder of folders) raise("tvl:ingest-chunk", { folder, phase: "done" });
    const stopped = runRef.current?.stopped === true;
    if (stopped) {
      showToast(`Ingest stopped. ${sum.succeeded} ${lower}, ${total - sum.succeeded} not ${lower}.`, "info", { durationMs: 15_000 });
    } else if (diskFull) {
      const free = diskFull.free_bytes === null ? "no space left" : `${formatSize(diskFull.free_bytes)} free`;
      recordActivity("error", `Ingest: ${baseName(diskFull.first_source)} did not fit on the destination`);
      showToast(`Stopped: disk full. ${sum.succeeded} copied, ${diskFull.not_copied} not copied, ${free}.`, "error", { durationMs: 30_000 });
    } else {
      showToast(summaryText(verb, sum, skippedNote + groupsNote(sum)), sum.failed > 0 || indexFailed || sum.carryFailed > 0 ? "error" : "success");
    }
    chain.ingestCompleted({ anyFailed: sum.failed > 0, copied: sum.succeeded, diskFull: diskFull !== null, userStopped: stopped }, folders);
    await callCommand("files_ingest_cancel", { runId, clear: true }).catch(traceFailure("files_ingest_cancel"));
    runningIngests--;
    if (runningIngests === 0 && plannedDirs.length > 0) {
      await callCommand("ingest_prune_empty_dirs", { dest, dirs: plannedDirs.map((d) => `${dest}/${d}`) }).catch(traceFailure("ingest_prune_empty_dirs", []));
    }
    release();
    dispatch({ type: "optionsChanged", patch: { running: false } });
    close();
  } catch (e) {
    showToast(`Ingest failed: ${errorText(e)}`, "error");
    if (runRef.current) runningIngests = Math.max(0, runningIngests - 1);
    if (chainStarted) chain.ingestFailed();
    release();
    dispatch({ type: "optionsChanged", patch: { running: false } });
  }
}
