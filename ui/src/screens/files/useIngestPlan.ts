// The ingest dialog's plan: the photos of the chosen sources with their
// ratings, the names the pattern reads from them, the first free numbers of
// numbered sub-folders, the target names, and what the destination and the
// ingest ledger say is there already. Each read answers only the question it
// was asked; one asked before the choices changed is dropped.
import { useCallback, useEffect, useMemo } from "react";
import { recordActivity, traceFailure } from "../../frame/activity";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import type { RatingRow } from "../../host/contract";
import { usePromised } from "../../host/useCommand";
import { isRaw } from "../browse/mediaClasses";
import { errorText } from "../common/text";
import { capturesToCopy, duplicateTargets, existingOf, folderPatternHasSeq, NO_CHECK, ledgerSummary, orderCaptures, planTargets, seqModeOf, skippedItems, subFolderOf, unfinishedText, type IngestFile, type PlannedItem } from "./ingestPlan";
import { setPref } from "./ingestPrefs";
import { listKeyOf, type IngestAction, type IngestState } from "./ingestState";
import { groupCaptures, metadataTokens, onlySubsecTokens } from "./namingPattern";
import { readPatternMeta } from "./patternMeta";

export const frameOf = (f: IngestFile) => ({ name: f.file_name, capture_at: f.capture_at, size: f.file_size, subsec_ms: f.capture_subsec_ms });

const after = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function useIngestPlan(state: IngestState, dispatch: (a: IngestAction) => void) {
  const { showToast } = useToast();
  const { selected, recursive, listed, kinds, profile, storedFolderSeq, ratings, meta, people, folderSeq, incremental, applyXmp, ingestAgain, checkNote: checkNoteFor, ledgerNote: ledgerNoteFor } = state;

  // The photos of the selected sources, de-duplicated, with their ratings.
  const listKey = listKeyOf(state);
  useEffect(() => setPref("ingestSource", JSON.stringify(selected)), [selected]);
  const photos = usePromised(
    selected.length === 0
      ? null
      : async () => {
          const seen = new Map<string, IngestFile>();
          for (const folder of selected) {
            try {
              const found = await callCommand("browse_list_photos", { folder, recursive });
              for (const f of found) if (!seen.has(f.file_path)) seen.set(f.file_path, f);
            } catch (e) {
              showToast(`Couldn't read ${folder}: ${errorText(e)}`, "error");
            }
          }
          return { key: listKey, files: [...seen.values()] };
        },
    [listKey],
  );
  useEffect(() => {
    if (photos) dispatch({ type: "photosListed", key: photos.key, files: photos.files });
  }, [photos, dispatch]);
  const rated = usePromised(
    !photos || photos.files.length === 0 ? null : () => callCommand("ratings_get_batch", { paths: photos.files.map((f) => f.file_path) }).catch(traceFailure("ratings_get_batch", [] as RatingRow[])),
    [photos],
  );
  useEffect(() => {
    if (rated) dispatch({ type: "ratingsRead", ratings: new Map(rated.map((r) => [r.file_path, { rating: r.rating, color_label: r.color_label }])) });
  }, [rated, dispatch]);

  const files = useMemo(() => (selected.length > 0 && listed.key === listKey ? listed.files : []), [selected, listed, listKey]);
  const listing = selected.length > 0 && listed.key !== listKey;

  const kept = useMemo(
    () => orderCaptures(files.filter((f) => kinds === "both" || (kinds === "raw" ? isRaw(f.extension.toLowerCase()) : !isRaw(f.extension.toLowerCase())))),
    [files, kinds],
  );
  const captures = useMemo(() => groupCaptures(kept), [kept]);

  // Metadata for the pattern's tokens, over the capture representatives.
  const tokenKey = [...metadataTokens(profile.renameEnabled ? profile.pattern : ""), ...(profile.folderMode === "create" ? metadataTokens(profile.folderPattern) : [])].join(",");
  const names = usePromised(
    tokenKey === "" || captures.length === 0
      ? null
      : (stillAsked) => {
          const tokens = tokenKey.split(",");
          const reps = captures.map((c) => c.rep).filter((r) => !onlySubsecTokens(tokens) || r.capture_at === null);
          return readPatternMeta(reps, (m) => stillAsked() && dispatch({ type: "namesProgressed", meta: m }));
        },
    [tokenKey, captures],
  );
  useEffect(() => {
    if (names) dispatch({ type: "namesRead", meta: names.meta, people: names.people });
  }, [names, dispatch]);

  const seqStart = useMemo(() => {
    if (seqModeOf(profile) !== "folder") return profile.seqStart;
    const n = storedFolderSeq[profile.dest];
    return typeof n === "number" && n >= 1 ? n : 1;
  }, [profile, storedFolderSeq]);

  const numberedFolders = profile.folderMode === "create" && folderPatternHasSeq(profile.folderPattern) && profile.dest !== "" && captures.length > 0;
  // The first free number of a sub-folder pattern with {seq}, per rendered name,
  // 300 ms after the choices settle.
  const numbers = usePromised(
    !numberedFolders
      ? null
      : async (stillAsked) => {
          await after(300);
          const o = { profile, seqStart, meta, people };
          const out = new Map<string, number>();
          if (!stillAsked()) return out;
          const folderNames = [...new Set(captures.map((c) => subFolderOf(c.rep, o)))];
          for (const name of folderNames) {
            const rep = captures.find((c) => subFolderOf(c.rep, o) === name)!.rep;
            const candidates = Array.from({ length: 200 }, (_, i) => subFolderOf(rep, o, i + 1));
            const taken = new Set(existingOf(await callCommand("files_ingest_check", { dest: profile.dest, targetNames: candidates }).catch(traceFailure("files_ingest_check", NO_CHECK))));
            const free = candidates.findIndex((_, i) => !taken.has(i));
            out.set(name, free >= 0 ? free + 1 : 200);
          }
          return out;
        },
    [numberedFolders, profile, captures, seqStart, meta, people],
  );
  useEffect(() => {
    if (numbers) dispatch({ type: "folderNumbersFound", folderSeq: numbers });
  }, [numbers, dispatch]);

  const plan: PlannedItem[] = useMemo(
    () => planTargets(kept, { profile, seqStart, ratings, meta, people, folderSeq: numberedFolders ? folderSeq : undefined }),
    [kept, profile, seqStart, ratings, meta, people, folderSeq, numberedFolders],
  );
  // The same plan numbered from another start: the run's reserved numbers.
  const planAt = useCallback(
    (start: number) => planTargets(kept, { profile, seqStart: start, ratings, meta, people, folderSeq: numberedFolders ? folderSeq : undefined }),
    [kept, profile, ratings, meta, people, folderSeq, numberedFolders],
  );
  const dups = useMemo(() => duplicateTargets(plan), [plan]);

  // How many target names already exist, 700 ms after the names settle.
  const checkKey = `${profile.dest}\n${incremental}\n${plan.map((p) => p.target).join("\n")}`;
  useEffect(() => {
    if (!profile.dest || plan.length === 0) return;
    const t = setTimeout(() => {
      const groups = incremental ? { paths: plan.map((p) => p.file.file_path), mode: profile.mode, applyXmp } : {};
      void callCommand("files_ingest_check", { dest: profile.dest, targetNames: plan.map((p) => p.target), ...groups }).then(
        (answer) => {
          const hits = existingOf(answer);
          const exist =
            hits.length === 0
              ? ""
              : incremental
                ? `${hits.length} of ${plan.length} already at the destination — those are skipped`
                : `${hits.length} of ${plan.length} names already exist — those copy with a letter suffix (…A, …B)`;
          dispatch({ type: "destinationChecked", key: checkKey, text: [exist, unfinishedText(answer)].filter(Boolean).join(" · "), hits });
        },
        traceFailure("destination check"),
      );
    }, 700);
    return () => clearTimeout(t);
  }, [plan, profile.dest, profile.mode, applyXmp, incremental, checkKey, dispatch]);

  // Frames the ledger has seen, 600 ms after the list settles.
  const ledgerKey = `${incremental}\n${kept.map((f) => f.file_path).join("\n")}`;
  useEffect(() => {
    if (!incremental || kept.length === 0) return;
    const t = setTimeout(() => {
      void callCommand("ingest_ledger_lookup", { frames: kept.map(frameOf) }).then(
        (verdicts) => dispatch({ type: "ledgerChecked", key: ledgerKey, text: ledgerSummary(verdicts), skipped: new Set(kept.filter((_, i) => verdicts[i]?.skip === true).map((f) => f.file_path)) }),
        (e) => recordActivity("info", `ingest: ledger lookup failed: ${errorText(e)}`),
      );
    }, 600);
    return () => clearTimeout(t);
  }, [kept, incremental, ledgerKey, dispatch]);

  const checkNote = checkNoteFor.key === checkKey ? checkNoteFor.text : "";
  const ledgerNote = ledgerNoteFor.key === ledgerKey && incremental ? ledgerNoteFor.text : "";
  // What the run will copy, as far as the destination check and the ledger know.
  const toCopy = useMemo(() => {
    if (!incremental || ingestAgain) return captures.length;
    const hits = checkNoteFor.key === checkKey ? checkNoteFor.hits : [];
    const ledger = ledgerNoteFor.key === ledgerKey ? ledgerNoteFor.skipped : new Set<string>();
    const skip = skippedItems(plan.length, { checkIndexes: hits, ledgerSkip: plan.map((p) => ledger.has(p.file.file_path)), identity: [] });
    return capturesToCopy(plan, skip);
  }, [incremental, ingestAgain, captures.length, checkNoteFor, checkKey, ledgerNoteFor, ledgerKey, plan]);

  return { listing, kept, captures, seqStart, plan, planAt, dups, checkNote, ledgerNote, toCopy };
}
