// The "Ingest from card" dialog: gathers the photos of the chosen cards and
// folders, names them by the active ingest profile, decides what was already
// ingested, checks free space and copies the rest in chunks, stamping and
// focus-checking what lands. Several dialogs may be open; a registry keeps
// two of them from ingesting one source.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { recordActivity, uiTrace } from "../../frame/activity";
import { onBus, raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { listen } from "../../host/bridge";
import { callCommand } from "../../host/callCommand";
import { isRaw } from "../browse/mediaClasses";
import { readStored, writeStored } from "../common/storage";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { IngestFocusChain } from "../focusChain/ingestFocusChain";
import { DEFAULT_PROFILE, chunkItems, diskWarning, duplicateTargets, existingOf, formatSize, groupsNote, ledgerSummary, folderPatternHasSeq, nothingNewText, orderCaptures, pairFinalPaths, photosText, planTargets, readProfile, readProfiles, sameProfile, seqModeOf, skippedItems, capturesToCopy, ingestButtonText, subFolderOf, summaryText, unfinishedText, type DiskWarning, type IngestFile, type IngestProfile, type PlannedItem } from "./ingestPlan";
import { groupCaptures, metadataTokens, onlySubsecTokens, usablePattern, type PeopleSettings, type RatingRecord } from "./namingPattern";
import { readPatternMeta } from "./patternMeta";
import { parseTemplates, type Templates } from "../metadata/templateRules";
import { FirstLandings, NO_TEMPLATE, bindFolders, photoFields, readScope, scopeChoices, scopeKey, scopeSelection, seedFolderTemplates, stampBase, templatePlan, type VorlinkScope } from "./ingestBinding";
import { defaultTemplate } from "../metadata/stamping";
import { mergeStoredSelections, saveFolderSelection } from "../process/scope";
import { FOLDER_SELECTION_PREFIX, parseSelection } from "../process/rules";
import { ProfileBar } from "./ProfileBar";
import { useConfirm } from "./useConfirm";
import { raiseRenamed } from "./fileEvents";
import { held, releaseOwner } from "./ingestRegistry";
import type { BrantleSet, LedgerVerdict, RatingRow, Roster, TransferOutcome } from "../../host/contract";

const PREF = "tvl-local.browse.";
const boolPref = (key: string, dflt: boolean) => {
  const v = readStored(PREF + key);
  return v === null ? dflt : v === "true";
};
const listPref = (key: string): string[] => {
  try {
    const v: unknown = JSON.parse(readStored(PREF + key) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
};
const onText = (v: string | null, dflt: boolean) => (v === null ? dflt : !["false", "0", "off"].includes(v.trim().toLowerCase()));

let runningIngests = 0;

const newRunId = () => (typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`);
const parentOf = (p: string) => p.slice(0, Math.max(1, p.lastIndexOf("/")));
const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);
const plural = (n: number) => (n === 1 ? "" : "s");

type Source = { path: string; label: string; camera: boolean };

export function IngestDialogHost() {
  const [dialogs, setDialogs] = useState<{ id: number; source: string | null }[]>([]);
  const nextId = useRef(1);
  useEffect(
    () =>
      onBus("tvl:ingest-open", (detail) => {
        const source = detail && typeof detail === "object" && typeof (detail as { source?: unknown }).source === "string" ? (detail as { source: string }).source : null;
        setDialogs((open) => {
          if (open.length > 0 && source === null) return open;
          return [...open, { id: nextId.current++, source }];
        });
      }),
    [],
  );
  return (
    <>
      {dialogs.map((d) => (
        <IngestDialog key={d.id} id={d.id} initialSource={d.source} onClose={() => setDialogs((open) => open.filter((x) => x.id !== d.id))} />
      ))}
    </>
  );
}

function IngestDialog({ id, initialSource, onClose }: { id: number; initialSource: string | null; onClose: () => void }) {
  const { showToast, dismissToast } = useToast();
  const { pick, dialog: pathDialog } = usePathDialog();
  const [profiles, setProfiles] = useState<Record<string, IngestProfile>>({ Default: { ...DEFAULT_PROFILE } });
  const [active, setActive] = useState("Default");
  const [profile, setProfile] = useState<IngestProfile>({ ...DEFAULT_PROFILE });
  const [loaded, setLoaded] = useState(false);
  const [sources, setSources] = useState<Source[]>([]);
  const [selected, setSelected] = useState<string[]>(() => listPref("ingestSource"));
  const [recursive, setRecursive] = useState(() => boolPref("ingestRecursive", true));
  const [incremental, setIncremental] = useState(() => boolPref("ingestIncremental", true));
  const [kinds, setKinds] = useState<"both" | "raw" | "direct">(() => {
    const v = readStored(PREF + "ingestFileKinds");
    return v === "raw" || v === "direct" ? v : "both";
  });
  const [protectedFirst, setProtectedFirst] = useState(() => boolPref("ingestProtectedFirst", false));
  const [openDest, setOpenDest] = useState(() => boolPref("ingestOpenDest", true));
  const [focusSetting, setFocusSetting] = useState(true);
  const [transcribe, setTranscribe] = useState(true);
  const [applyXmp, setApplyXmp] = useState(true);
  const [autoOn, setAutoOn] = useState(false);
  const autoTried = useRef(false);
  // The listing with the sources and depth it was made for.
  const [listed, setListed] = useState<{ key: string; files: IngestFile[] }>({ key: "", files: [] });
  const [ratings, setRatings] = useState<Map<string, RatingRecord>>(new Map());
  const [meta, setMeta] = useState<Map<string, Record<string, string>>>(new Map());
  const [people, setPeople] = useState<PeopleSettings | undefined>(undefined);
  const [folderSeq, setFolderSeq] = useState<Map<string, number>>(new Map());
  const [storedFolderSeq, setStoredFolderSeq] = useState<Record<string, number>>({});
  const [checkNoteFor, setCheckNote] = useState<{ key: string; text: string; hits: number[] }>({ key: "", text: "", hits: [] });
  const [ledgerNoteFor, setLedgerNote] = useState<{ key: string; text: string; skipped: ReadonlySet<string> }>({ key: "", text: "", skipped: new Set() });
  const [running, setRunning] = useState(false);
  const { ask, dialog: confirmDialog } = useConfirm();
  const [ingestAgain, setIngestAgain] = useState(false);
  // What the photos can be bound to: rosters, metadata templates, camera-serial sets.
  const [rosters, setRosters] = useState<Roster[]>([]);
  const [templates, setTemplates] = useState<Templates>({});
  const [brantleSets, setBrantleSets] = useState<BrantleSet[]>([]);
  const [scopes, setScopes] = useState<VorlinkScope[]>([]);
  const runRef = useRef<{ runId: string; stopped: boolean } | null>(null);
  const closedRef = useRef(false);

  // Another ingest (a second card) took sequence numbers: continue after them.
  useEffect(
    () =>
      onBus("tvl:ingest-profiles-changed", () => {
        void (async () => {
          const get = (key: string) => callCommand("settings_get", { key }).catch(() => null);
          const all = readProfiles(await get("ingest_profiles"));
          setProfiles(all);
          setProfile((p) => (all[active] ? { ...p, seqStart: all[active].seqStart } : p));
          try {
            const v: unknown = JSON.parse((await get("ingest_folder_seq")) ?? "{}");
            if (v && typeof v === "object") setStoredFolderSeq(v as Record<string, number>);
          } catch {
            // unreadable folder numbers: keep the ones shown
          }
        })();
      }),
    [active],
  );

  // Profiles, the last-used edits and the settings the run reads.
  useEffect(() => {
    void (async () => {
      const get = (key: string) => callCommand("settings_get", { key }).catch(() => null);
      const all = readProfiles(await get("ingest_profiles"));
      const name = (await get("ingest_active_profile")) ?? "Default";
      const activeName = all[name] ? name : "Default";
      let edits = all[activeName];
      try {
        const last: unknown = JSON.parse((await get("ingest_last_used")) ?? "null");
        const l = last as { profileName?: unknown; profile?: unknown } | null;
        if (l && l.profileName === activeName && l.profile) edits = { ...readProfile({ ...all[activeName], ...(l.profile as object) }), seqStart: all[activeName].seqStart };
      } catch {
        // unreadable last-used edits: the stored profile
      }
      setProfiles(all);
      setActive(activeName);
      setProfile(edits);
      setFocusSetting(onText(await get("blur_auto_after_ingest"), true));
      setTranscribe(onText(await get("voice_memo_transcribe"), true));
      setApplyXmp((await get("ingest_apply_xmp_default")) !== "false");
      setAutoOn(["true", "1", "on"].includes(((await get("ingest_auto_on_insert")) ?? "").trim().toLowerCase()));
      try {
        const v: unknown = JSON.parse((await get("ingest_folder_seq")) ?? "{}");
        if (v && typeof v === "object") setStoredFolderSeq(v as Record<string, number>);
      } catch {
        // no folder numbers yet
      }
      setTemplates(parseTemplates(await get("metadata_templates")));
      setLoaded(true);
    })();
    void callCommand("rosters_list").then(
      (list) => setRosters(list.filter((r) => r.archived_at === null)),
      () => setRosters([]),
    );
    void callCommand("brantle_sets_list").then(setBrantleSets, () => setBrantleSets([]));
    void (async () => {
      const orgs = await callCommand("organizations_list");
      const cats = await Promise.all(orgs.map((o) => callCommand("categories_list", { organizationId: o.id })));
      const subs = await Promise.all(orgs.map((o) => callCommand("subcategories_list_by_org", { organizationId: o.id })));
      setScopes(scopeChoices(orgs, new Map(orgs.map((o, i) => [o.id, cats[i]])), new Map(orgs.map((o, i) => [o.id, subs[i]]))));
    })().catch(() => setScopes([]));
  }, []);

  const unsaved = loaded && !sameProfile(profile, profiles[active] ?? DEFAULT_PROFILE);

  // The edits as last used, 300 ms after the last change.
  useEffect(() => {
    if (!loaded) return;
    const t = setTimeout(() => {
      const { seqStart: _s, ...rest } = profile;
      void callCommand("settings_set", { key: "ingest_last_used", value: JSON.stringify({ profileName: active, profile: rest }) }).catch(() => {});
    }, 300);
    return () => clearTimeout(t);
  }, [profile, active, loaded]);

  // Mounted cards and the folders added by hand.
  const loadMounts = useCallback(async () => {
    const custom = listPref("ingestCustomFolders");
    let mounts: Source[] = [];
    try {
      mounts = (await callCommand("browse_list_mounts")).map((m) => ({ path: m.path, label: m.name || m.path, camera: m.is_camera }));
    } catch (e) {
      showToast(`Couldn't list the drives: ${errorText(e)}`, "error");
    }
    const list = [...mounts, ...custom.filter((p) => !mounts.some((m) => m.path === p)).map((p) => ({ path: p, label: p, camera: false }))];
    if (initialSource && !list.some((s) => s.path === initialSource)) list.unshift({ path: initialSource, label: initialSource, camera: true });
    setSources(list);
    setSelected((sel) => {
      const keep = sel.filter((p) => list.some((s) => s.path === p) && !held.has(p));
      for (const s of list) if ((s.camera || s.path === initialSource) && !keep.includes(s.path) && !held.has(s.path)) keep.push(s.path);
      return keep;
    });
  }, [initialSource, showToast]);
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loadMounts() sets state only after its first await
    void loadMounts();
    return onBus("tvl:mounts-changed", () => void loadMounts());
  }, [loadMounts]);

  // The photos of the selected sources, de-duplicated, with their ratings.
  const listKey = `${recursive}\n${selected.join("\n")}`;
  useEffect(() => {
    writeStored(PREF + "ingestSource", JSON.stringify(selected));
    if (selected.length === 0) return;
    let live = true;
    const key = listKey;
    void (async () => {
      const seen = new Map<string, IngestFile>();
      for (const folder of selected) {
        try {
          const listed = await callCommand("browse_list_photos", { folder, recursive });
          for (const f of listed) if (!seen.has(f.file_path)) seen.set(f.file_path, f);
        } catch (e) {
          showToast(`Couldn't read ${folder}: ${errorText(e)}`, "error");
        }
      }
      if (!live) return;
      const list = [...seen.values()];
      setListed({ key, files: list });
      if (list.length > 0) {
        const rows: RatingRow[] = await callCommand("ratings_get_batch", { paths: list.map((f) => f.file_path) }).catch(() => []);
        if (live) setRatings(new Map(rows.map((r) => [r.file_path, { rating: r.rating, color_label: r.color_label }])));
      }
    })();
    return () => {
      live = false;
    };
  }, [selected, recursive, listKey, showToast]);
  const files = useMemo(() => (selected.length > 0 && listed.key === listKey ? listed.files : []), [selected, listed, listKey]);
  const listing = selected.length > 0 && listed.key !== listKey;

  const kept = useMemo(
    () => orderCaptures(files.filter((f) => kinds === "both" || (kinds === "raw" ? isRaw(f.extension.toLowerCase()) : !isRaw(f.extension.toLowerCase())))),
    [files, kinds],
  );
  const captures = useMemo(() => groupCaptures(kept), [kept]);

  // Metadata for the pattern's tokens, over the capture representatives.
  const tokenKey = [...metadataTokens(profile.renameEnabled ? profile.pattern : ""), ...(profile.folderMode === "create" ? metadataTokens(profile.folderPattern) : [])].join(",");
  useEffect(() => {
    if (tokenKey === "" || captures.length === 0) return;
    let live = true;
    const tokens = tokenKey.split(",");
    const reps = captures.map((c) => c.rep).filter((r) => !onlySubsecTokens(tokens) || r.capture_at === null);
    void readPatternMeta(reps, (m) => live && setMeta(m))
      .then((r) => {
        if (!live) return;
        setMeta(r.meta);
        setPeople(r.people);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [tokenKey, captures]);

  const seqStart = useMemo(() => {
    if (seqModeOf(profile) !== "folder") return profile.seqStart;
    const n = storedFolderSeq[profile.dest];
    return typeof n === "number" && n >= 1 ? n : 1;
  }, [profile, storedFolderSeq]);

  const numberedFolders = profile.folderMode === "create" && folderPatternHasSeq(profile.folderPattern) && profile.dest !== "" && captures.length > 0;
  // The first free number of a sub-folder pattern with {seq}, per rendered name.
  useEffect(() => {
    if (!numberedFolders) return;
    let live = true;
    const t = setTimeout(() => {
      void (async () => {
        const o = { profile, seqStart, meta, people };
        const names = [...new Set(captures.map((c) => subFolderOf(c.rep, o)))];
        const out = new Map<string, number>();
        for (const name of names) {
          const rep = captures.find((c) => subFolderOf(c.rep, o) === name)!.rep;
          const candidates = Array.from({ length: 200 }, (_, i) => subFolderOf(rep, o, i + 1));
          const taken = new Set(existingOf(await callCommand("files_ingest_check", { dest: profile.dest, targetNames: candidates }).catch(() => [] as number[])));
          const free = candidates.findIndex((_, i) => !taken.has(i));
          out.set(name, free >= 0 ? free + 1 : 200);
        }
        if (live) setFolderSeq(out);
      })();
    }, 300);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [numberedFolders, profile, captures, seqStart, meta, people]);

  const plan: PlannedItem[] = useMemo(
    () => planTargets(kept, { profile, seqStart, ratings, meta, people, folderSeq: numberedFolders ? folderSeq : undefined }),
    [kept, profile, seqStart, ratings, meta, people, folderSeq, numberedFolders],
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
          setCheckNote({ key: checkKey, text: [exist, unfinishedText(answer)].filter(Boolean).join(" · "), hits });
        },
        () => {},
      );
    }, 700);
    return () => clearTimeout(t);
  }, [plan, profile.dest, profile.mode, applyXmp, incremental, checkKey]);

  // Frames the ledger has seen, 600 ms after the list settles.
  const ledgerKey = `${incremental}\n${kept.map((f) => f.file_path).join("\n")}`;
  useEffect(() => {
    if (!incremental || kept.length === 0) return;
    const t = setTimeout(() => {
      void callCommand("ingest_ledger_lookup", { frames: kept.map(frameOf) }).then(
        (verdicts) => setLedgerNote({ key: ledgerKey, text: ledgerSummary(verdicts), skipped: new Set(kept.filter((_, i) => verdicts[i]?.skip === true).map((f) => f.file_path)) }),
        (e) => recordActivity("info", `ingest: ledger lookup failed: ${errorText(e)}`),
      );
    }, 600);
    return () => clearTimeout(t);
  }, [kept, incremental, ledgerKey]);

  // The bindings chosen: the profile's, else the last choice of this window.
  const templateName = profile.templateName ?? readStored(PREF + "ingestTemplateName");
  const applyTemplate = profile.applyTemplate ?? boolPref("ingestApplyTemplate", true);
  const rosterId = profile.rosterId ?? sessionRoster();
  const brantleSetId = profile.brantleSetId ?? null;
  const vorlinkScope = readScope(profile.vorlinkScope);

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


  const setPref = (key: string, value: string) => writeStored(PREF + key, value);
  const edit = (patch: Partial<IngestProfile>) => setProfile((p) => ({ ...p, ...patch }));

  const storeProfiles = async (next: Record<string, IngestProfile>, activeName: string) => {
    await callCommand("settings_set", { key: "ingest_profiles", value: JSON.stringify(next) });
    await callCommand("settings_set", { key: "ingest_active_profile", value: activeName });
    setProfiles(next);
    setActive(activeName);
  };

  const chooseDest = async () => {
    const picked = await pick({ kind: "open", title: "Choose the destination folder", directory: true, defaultPath: profile.dest || undefined });
    if (picked) edit({ dest: picked });
  };
  const addFolder = async () => {
    const picked = await pick({ kind: "open", title: "Add a card or folder", directory: true });
    if (!picked) return;
    const custom = listPref("ingestCustomFolders");
    if (!custom.includes(picked)) setPref("ingestCustomFolders", JSON.stringify([...custom, picked]));
    setSources((s) => (s.some((x) => x.path === picked) ? s : [...s, { path: picked, label: picked, camera: false }]));
    setSelected((sel) => (sel.includes(picked) ? sel : [...sel, picked]));
  };
  const toggleSource = (path: string) => {
    const owner = held.get(path);
    if (owner !== undefined && owner !== id) {
      showToast(`${path} is being ingested now. You can pick it again when that ingest finishes.`, "info");
      return;
    }
    setSelected((sel) => (sel.includes(path) ? sel.filter((p) => p !== path) : [...sel, path]));
  };

  const close = () => {
    closedRef.current = true;
    onClose();
  };

  const start = async () => {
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
    setRunning(true);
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
        }).catch(() => [] as number[]);
        const check = existingOf(answer);
        let verdicts: LedgerVerdict[] = [];
        try {
          verdicts = await callCommand("ingest_ledger_lookup", { frames: plan.map((p) => frameOf(p.file)) });
        } catch (e) {
          recordActivity("info", `ingest: ledger lookup failed: ${errorText(e)}`);
        }
        const identity = await identityMatches(plan, dest, (done, total) =>
          showToast(`Checking the destination — ${done} / ${total}`, "info", { id: `ingest-check-${id}`, progress: true }),
        ).catch((e) => {
          recordActivity("info", `ingest: identity sweep failed: ${errorText(e)}`);
          return plan.map(() => false);
        });
        dismissToast(`ingest-check-${id}`);
        const ledgerSkip = plan.map((_, i) => verdicts[i]?.skip === true);
        const skip = skippedItems(plan.length, { checkIndexes: check, ledgerSkip, identity, unfinished: Array.isArray(answer) ? [] : answer.unfinished });
        items = plan.filter((_, i) => !skip[i]);
        const skippedCaptures = new Set(plan.filter((_, i) => skip[i]).map((p) => p.captureIndex)).size;
        if (items.length === 0) {
          showToast(nothingNewText(captures.length, ledgerSkip.some(Boolean)), "info");
          release();
          setRunning(false);
          close();
          return;
        }
        if (skippedCaptures > 0) skippedNote = ` — ${skippedCaptures} skipped (already ingested into ${baseName(dest) || dest})`;
      } else {
        const check = existingOf(await callCommand("files_ingest_check", { dest, targetNames: plan.map((p) => p.target) }).catch(() => [] as number[]));
        if (check.length > 0) {
          const go = await ask({
            title: "Some files already exist",
            body: `${check.length} of ${plan.length} file${plural(plan.length)} already exist${check.length === 1 ? "s" : ""} at the destination. Continuing will ${profile.mode} them anyway — each duplicate gets a letter suffix (imgA, imgB…) so nothing is overwritten.`,
            ok: profile.mode === "move" ? "Move anyway" : "Copy anyway",
          });
          if (!go) {
            release();
            setRunning(false);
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
          setRunning(false);
          return;
        }
      } catch (e) {
        recordActivity("info", `ingest: free space unknown: ${errorText(e)}`);
      }

      if (protectedFirst && items.some((p) => p.file.protected)) items = [...items.filter((p) => p.file.protected), ...items.filter((p) => !p.file.protected)];

      // The numbers this run uses are taken before the copy.
      if (seqModeOf(profile) === "global") {
        const next = { ...profiles, [active]: { ...profiles[active], seqStart: seqStart + captures.length } };
        await storeProfiles(next, active).catch(() => {});
        setProfile((p) => ({ ...p, seqStart: seqStart + captures.length }));
        raise("tvl:ingest-profiles-changed", { runId: null });
      } else if (seqModeOf(profile) === "folder") {
        const next = { ...storedFolderSeq, [dest]: seqStart + captures.length };
        await callCommand("settings_set", { key: "ingest_folder_seq", value: JSON.stringify(next) }).catch(() => {});
        setStoredFolderSeq(next);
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
      void callCommand("settings_set", { key: "blur_auto_after_ingest", value: focusSetting ? "true" : "false" }).catch(() => {});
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
      const sum = { succeeded: 0, renamed: 0, failed: 0, total, companions: 0, finished: 0 };
      // A run that skips what is whole finishes what an interrupted one left.
      const resume = incremental && !ingestAgain;
      const landedFolders = new Set<string>();
      let diskFull: TransferOutcome["disk_full"] = null;
      let after: Promise<void> = Promise.resolve();
      const stampFailures: string[] = [];
      let indexFailed = false;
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
          for (const f of out.failed) recordActivity("error", `Ingest: ${baseName(f.source)} — ${f.error}`);
          // The program indexes the copies itself; a failure there fails the run.
          if (out.index_failure) {
            indexFailed = true;
            recordActivity("error", `Ingest: ${out.index_failure}`);
          }
          const pairs = pairFinalPaths(
            chunk.map((p) => p.file.file_path),
            out,
          );
          for (const [, final] of pairs) landedFolders.add(parentOf(final));
          if (profile.mode === "move") raiseRenamed(pairs);
          const bySource = new Map(chunk.map((p) => [p.file.file_path, p.file]));
          const stamped = new Set(out.stamped_paths);
          const landed = pairs.map(([, final]) => final);
          // Stamping behind the copies, one promise chain so the next chunk goes on.
          after = after.then(async () => {
            const todo = pairs.filter(([, final]) => !stamped.has(final));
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
        showToast(summaryText(verb, sum, skippedNote + groupsNote(sum)), sum.failed > 0 || indexFailed ? "error" : "success");
      }
      chain.ingestCompleted({ anyFailed: sum.failed > 0, copied: sum.succeeded, diskFull: diskFull !== null, userStopped: stopped }, folders);
      await callCommand("files_ingest_cancel", { runId, clear: true }).catch(() => {});
      runningIngests--;
      if (runningIngests === 0 && plannedDirs.length > 0) {
        await callCommand("ingest_prune_empty_dirs", { dest, dirs: plannedDirs.map((d) => `${dest}/${d}`) }).catch(() => []);
      }
      release();
      setRunning(false);
      close();
    } catch (e) {
      showToast(`Ingest failed: ${errorText(e)}`, "error");
      if (runRef.current) runningIngests = Math.max(0, runningIngests - 1);
      if (chainStarted) chain.ingestFailed();
      release();
      setRunning(false);
    }
  };

  const stop = () => {
    if (!runRef.current) return;
    runRef.current.stopped = true;
    void callCommand("files_ingest_cancel", { runId: runRef.current.runId }).catch(() => {});
  };

  // A card that was just put in: read it, and with automatic ingest on and
  // everything in place, start without a click.
  const startRef = useRef(start);
  useEffect(() => {
    startRef.current = start;
  });
  useEffect(() => {
    if (initialSource === null) return;
    if (listing) {
      showToast("Card detected — reading the card…", "info", { id: `card-${id}`, progress: true, log: false, durationMs: 120_000 });
      return;
    }
    dismissToast(`card-${id}`);
    if (!autoOn || !loaded || autoTried.current || running) return;
    if (captures.length === 0 || !profile.dest || (profile.renameEnabled && !usablePattern(profile.pattern))) return;
    autoTried.current = true;
    showToast(`Card detected — ingesting ${photosText(captures.length)} automatically`, "info");
    void startRef.current();
  }, [initialSource, listing, autoOn, loaded, running, captures.length, profile, id, showToast, dismissToast]);

  // Counts shown: captures, and the files when they differ.
  const rawCount = kept.filter((f) => isRaw(f.extension.toLowerCase())).length;
  const countText = kept.length === captures.length ? photosText(captures.length) : `${photosText(captures.length)} · ${kept.length} files (${rawCount} RAW + ${kept.length - rawCount} JPEG)`;
  const preview = plan.slice(0, 3);
  const patternOk = !profile.renameEnabled || usablePattern(profile.pattern);

  return (
    <>
      <ModalDialog
        open
        onClose={() => !running && close()}
        title="Ingest from card"
        widthClass="max-w-3xl"
        movableKey="ingest"
        actions={
          <>
            {running ? (
              <button type="button" className="tl-btn tl-btn-secondary" onClick={stop}>
                Stop
              </button>
            ) : (
              <button type="button" className="tl-btn tl-btn-secondary" onClick={close}>
                Cancel
              </button>
            )}
            <button type="button" className="tl-btn tl-btn-primary" disabled={running || listing || plan.length === 0 || toCopy === 0 || !patternOk} onClick={() => void start()}>
              {ingestButtonText(toCopy)}
            </button>
          </>
        }
      >
        <fieldset disabled={!loaded} className="flex flex-col gap-3 text-sm" data-testid="ingest-dialog">
          <ProfileBar
            kind="ingest"
            names={Object.keys(profiles)}
            active={active}
            unsaved={unsaved}
            onPick={(name) => {
              setActive(name);
              setProfile(profiles[name]);
              void callCommand("settings_set", { key: "ingest_active_profile", value: name }).catch(() => {});
            }}
            onSave={async () => {
              await storeProfiles({ ...profiles, [active]: profile }, active);
              showToast(`Saved profile “${active}”`, "success");
            }}
            onSaveAs={async (name) => {
              await storeProfiles({ ...profiles, [name]: profile }, name);
              showToast(`Saved profile “${name}”`, "success");
            }}
            onRename={async (from, to) => {
              const next: Record<string, IngestProfile> = {};
              for (const [n, p] of Object.entries(profiles)) next[n === from ? to : n] = p;
              await storeProfiles(next, active === from ? to : active);
            }}
            onDelete={async (name) => {
              const { [name]: _gone, ...rest } = profiles;
              const nextActive = active === name ? "Default" : active;
              await storeProfiles(rest, nextActive);
              if (active === name) setProfile(rest.Default);
            }}
            onError={(e) => showToast(`Couldn't save profiles: ${errorText(e)}`, "error")}
          />

          <fieldset className="flex flex-col gap-1">
            <legend className="font-medium">Cards and folders</legend>
            {sources.length === 0 && <p className="tl-muted">No card found. Add a folder.</p>}
            {sources.map((s) => (
              <label key={s.path} className="flex items-center gap-2">
                <input type="checkbox" checked={selected.includes(s.path)} onChange={() => toggleSource(s.path)} />
                <span>{s.label}</span>
                {s.camera && <span className="tl-badge">card</span>}
              </label>
            ))}
            <div className="flex flex-wrap items-center gap-3">
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void addFolder()}>
                Add folder…
              </button>
              <label className="flex items-center gap-1">
                <input
                  type="checkbox"
                  checked={recursive}
                  onChange={(e) => {
                    setRecursive(e.target.checked);
                    setPref("ingestRecursive", String(e.target.checked));
                  }}
                />
                Include subfolders
              </label>
              <label className="flex items-center gap-1">
                File kinds
                <select
                  className="tl-input"
                  value={kinds}
                  onChange={(e) => {
                    const v = e.target.value as "both" | "raw" | "direct";
                    setKinds(v);
                    setPref("ingestFileKinds", v);
                  }}
                >
                  <option value="both">RAW and JPEG</option>
                  <option value="raw">RAW only</option>
                  <option value="direct">JPEG only</option>
                </select>
              </label>
            </div>
            <p data-testid="ingest-count">{listing ? "Reading the card…" : countText}</p>
          </fieldset>

          <fieldset className="flex flex-col gap-2">
            <legend className="font-medium">Destination</legend>
            <div className="flex items-center gap-2">
              <span className="flex-1 truncate font-mono" data-testid="ingest-dest">
                {profile.dest || "No destination"}
              </span>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void chooseDest()}>
                Choose…
              </button>
            </div>
            <div className="flex flex-wrap items-center gap-3">
              <label className="flex items-center gap-1">
                <input type="radio" name={`folder-mode-${id}`} checked={profile.folderMode === "existing"} onChange={() => edit({ folderMode: "existing" })} />
                Into folder above
              </label>
              <label className="flex items-center gap-1">
                <input type="radio" name={`folder-mode-${id}`} checked={profile.folderMode === "create"} onChange={() => edit({ folderMode: "create" })} />
                Into a new sub-folder
              </label>
              {profile.folderMode === "create" && (
                <input className="tl-input" aria-label="Sub-folder pattern" value={profile.folderPattern} onChange={(e) => edit({ folderPattern: e.target.value })} />
              )}
              <label className="flex items-center gap-1">
                Mode
                <select className="tl-input" value={profile.mode} onChange={(e) => edit({ mode: e.target.value === "move" ? "move" : "copy" })}>
                  <option value="copy">Copy</option>
                  <option value="move">Move</option>
                </select>
              </label>
            </div>
          </fieldset>

          <fieldset className="flex flex-col gap-2">
            <legend className="font-medium">Names</legend>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={profile.renameEnabled} onChange={(e) => edit({ renameEnabled: e.target.checked })} />
              Rename files
            </label>
            {profile.renameEnabled && (
              <div className="flex flex-wrap items-center gap-3">
                <label className="flex flex-1 items-center gap-1">
                  Pattern
                  <input className="tl-input flex-1 font-mono" aria-label="Ingest pattern" placeholder="{date}_{name}_{seq}" value={profile.pattern} onChange={(e) => edit({ pattern: e.target.value })} />
                </label>
                <label className="flex items-center gap-1">
                  Digits
                  <input className="tl-input w-16" type="number" min={1} max={6} value={profile.seqDigits} onChange={(e) => edit({ seqDigits: clampInt(e.target.value, 1, 6, 1) })} />
                </label>
                <label className="flex items-center gap-1">
                  Start at
                  <input className="tl-input w-20" type="number" min={0} value={seqStart} disabled={seqModeOf(profile) === "folder"} onChange={(e) => edit({ seqStart: clampInt(e.target.value, 0, 1e9, 1) })} />
                </label>
                <label className="flex items-center gap-1">
                  Numbering
                  <select className="tl-input" value={seqModeOf(profile)} onChange={(e) => edit({ seqMode: e.target.value as IngestProfile["seqMode"], seqCrossIngest: e.target.value === "global" })}>
                    <option value="manual">Start where I say</option>
                    <option value="global">Continue across ingests</option>
                    <option value="folder">Continue per destination folder</option>
                  </select>
                </label>
              </div>
            )}
            {!patternOk && <p className="text-red-600">Rename pattern needs at least one {"{token}"}</p>}
            <ul className="font-mono text-xs" data-testid="ingest-preview">
              {preview.map((p) => (
                <li key={p.file.file_path}>
                  {p.file.file_name} → {p.target}
                </li>
              ))}
            </ul>
            {dups > 0 && <p className="tl-muted">{dups} duplicate target names — those get a letter suffix</p>}
            {checkNote && <p className="tl-muted" data-testid="ingest-check-note">{checkNote}</p>}
            {ledgerNote && <p className="tl-muted" data-testid="ingest-ledger-note">{ledgerNote}</p>}
          </fieldset>

          <fieldset className="flex flex-wrap items-center gap-x-4 gap-y-1" data-testid="ingest-bindings">
            <legend className="font-medium">Bind to the photos</legend>
            <label className="flex items-center gap-1">
              Metadata template
              <select
                className="tl-input"
                aria-label="Metadata template"
                value={templateName && templates[templateName] ? templateName : ""}
                onChange={(e) => {
                  const name = e.target.value === "" ? null : e.target.value;
                  setPref("ingestTemplateName", name ?? "");
                  edit({ templateName: name });
                }}
              >
                <option value="">None</option>
                {Object.keys(templates).map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={applyTemplate}
                disabled={!templateName}
                onChange={(e) => {
                  setPref("ingestApplyTemplate", String(e.target.checked));
                  edit({ applyTemplate: e.target.checked });
                }}
              />
              Apply template
            </label>
            <label className="flex items-center gap-1">
              Roster
              <select
                className="tl-input"
                aria-label="Roster"
                value={rosterId === null ? "" : String(rosterId)}
                onChange={(e) => {
                  const v = e.target.value === "" ? null : Number(e.target.value);
                  storeSessionRoster(v);
                  edit({ rosterId: v });
                }}
              >
                <option value="">None</option>
                {rosters.map((r) => (
                  <option key={r.id} value={String(r.id)}>
                    {r.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-1">
              Vorlink scope
              <select
                className="tl-input"
                aria-label="Vorlink scope"
                value={vorlinkScope ? scopeKey(vorlinkScope) : ""}
                onChange={(e) => edit({ vorlinkScope: scopes.find((s) => scopeKey(s) === e.target.value) ?? null })}
              >
                <option value="">None</option>
                {vorlinkScope && !scopes.some((s) => scopeKey(s) === scopeKey(vorlinkScope)) && <option value={scopeKey(vorlinkScope)}>{vorlinkScope.label || "Saved scope"}</option>}
                {scopes.map((s) => (
                  <option key={scopeKey(s)} value={scopeKey(s)}>
                    {s.label}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-1">
              Camera set
              <select
                className="tl-input"
                aria-label="Camera set"
                value={brantleSetId === null ? "" : String(brantleSetId)}
                onChange={(e) => edit({ brantleSetId: e.target.value === "" ? null : Number(e.target.value) })}
              >
                <option value="">None</option>
                {brantleSets.map((b) => (
                  <option key={b.id} value={String(b.id)}>
                    {b.name}
                  </option>
                ))}
              </select>
            </label>
          </fieldset>

          <fieldset className="flex flex-wrap gap-x-4 gap-y-1">
            <legend className="font-medium">Options</legend>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={incremental}
                onChange={(e) => {
                  setIncremental(e.target.checked);
                  setPref("ingestIncremental", String(e.target.checked));
                }}
              />
              Skip photos already ingested
            </label>
            {incremental && (
              <label className="flex items-center gap-1">
                <input type="checkbox" checked={ingestAgain} onChange={(e) => setIngestAgain(e.target.checked)} />
                Ingest them again
              </label>
            )}
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={protectedFirst}
                onChange={(e) => {
                  setProtectedFirst(e.target.checked);
                  setPref("ingestProtectedFirst", String(e.target.checked));
                }}
              />
              Protected photos first
            </label>
            <label className="flex items-center gap-1">
              <input
                type="checkbox"
                checked={openDest}
                onChange={(e) => {
                  setOpenDest(e.target.checked);
                  setPref("ingestOpenDest", String(e.target.checked));
                }}
              />
              Open the destination
            </label>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={profile.focusCheck ?? focusSetting} onChange={(e) => (setFocusSetting(e.target.checked), edit({ focusCheck: e.target.checked }))} />
              Focus check after ingest
            </label>
          </fieldset>
          {running && <p data-testid="ingest-running">Ingesting…</p>}
        </fieldset>
      </ModalDialog>
      {confirmDialog}
      {pathDialog}
    </>
  );
}

const clampInt = (text: string, lo: number, hi: number, dflt: number) => {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : dflt;
};

const frameOf = (f: IngestFile) => ({ name: f.file_name, capture_at: f.capture_at, size: f.file_size, subsec_ms: f.capture_subsec_ms });

function firstLine(e: unknown): string {
  return (
    errorText(e)
      .split("\n")
      .map((l) => l.trim())
      .find((l) => l !== "") ?? "unknown error"
  );
}

// Frames found at the destination by their recorded card name and capture
// time: the index's rows (confirmed on disk), and for files the index does
// not know, their names read from the files and handed to the index.
async function identityMatches(plan: readonly PlannedItem[], dest: string, progress: (done: number, total: number) => void): Promise<boolean[]> {
  const rows = await callCommand("index_preserved_names", { folder: dest, recursive: true });
  const known = new Set(rows.map((r) => r.file_path));
  const found = new Map<string, string>();
  for (const r of rows) if (r.preserved_name_lc) found.set(`${r.preserved_name_lc}|${r.capture_at ?? ""}`, r.file_path);
  const folders = [...new Set(plan.map((p) => (p.target.includes("/") ? `${dest}/${p.target.slice(0, p.target.lastIndexOf("/"))}` : dest)))];
  const unknown: IngestFile[] = [];
  for (const folder of folders) {
    const listed = await callCommand("browse_list_photos", { folder, recursive: false }).catch(() => []);
    for (const f of listed) if (!known.has(f.file_path)) unknown.push(f);
  }
  const fromDisk = new Set<string>();
  for (let i = 0; i < unknown.length; i += 200) {
    progress(i, unknown.length);
    const part = unknown.slice(i, i + 200);
    const read = await callCommand("metadata_read_for_photos", { filePaths: part.map((f) => f.file_path), tags: ["XMP-xmpMM:PreservedFileName"] });
    const byPath = new Map(read.map((r) => [r.file_path, (r.tags["XMP-xmpMM:PreservedFileName"] ?? "").trim().toLowerCase()]));
    const rowsOut = part.map((f) => ({ file_path: f.file_path, preserved_name_lc: byPath.get(f.file_path) ?? "", capture_at: f.capture_at }));
    await callCommand("index_set_preserved_names", { rows: rowsOut }).catch(() => 0);
    for (const r of rowsOut) {
      if (!r.preserved_name_lc) continue;
      const key = `${r.preserved_name_lc}|${r.capture_at ?? ""}`;
      found.set(key, r.file_path);
      fromDisk.add(key);
    }
  }
  // A match known only to the index is confirmed on disk; stale rows are ignored.
  const indexOnly = [...found].filter(([k]) => !fromDisk.has(k)).map(([, p]) => p);
  const alive = new Set(indexOnly.length > 0 ? await callCommand("index_verify_paths", { paths: indexOnly }) : []);
  return plan.map((p) => {
    const key = `${p.file.file_name.toLowerCase()}|${p.file.capture_at ?? ""}`;
    const path = found.get(key);
    return path !== undefined && (fromDisk.has(key) || alive.has(path));
  });
}

const ROSTER_PREF = "tvl-local.browse.ingestRosterId";

// The roster chosen in this window; it does not outlive the window.
function sessionRoster(): number | null {
  try {
    const n = Number(sessionStorage.getItem(ROSTER_PREF) ?? "");
    return Number.isInteger(n) && n > 0 ? n : null;
  } catch {
    return null;
  }
}

function storeSessionRoster(id: number | null) {
  try {
    if (id === null) sessionStorage.removeItem(ROSTER_PREF);
    else sessionStorage.setItem(ROSTER_PREF, String(id));
  } catch {
    // no session storage: the choice lasts while the dialog is open
  }
}

// Binds each folder of a run once, at its first landing: the folder's
// template fields, the camera-serial set and the roster. The setting writes
// run one after another so that two folders never write over each other.
class FolderBinder {
  private first = new FirstLandings();
  private chain: Promise<void> = Promise.resolve();
  private rosterSaid = false;
  constructor(
    private readonly o: {
      templateFields: Record<string, string>;
      scope: VorlinkScope | null;
      rosterId: number | null;
      brantleSetId: number | null;
      rosterName: string;
      toast: (text: string, kind: "success" | "error" | "info") => void;
    },
  ) {}

  seedTemplate(folders: string[]): Promise<void> {
    if (Object.keys(this.o.templateFields).length === 0 || folders.length === 0) return Promise.resolve();
    return this.queue(async () => {
      const raw = await callCommand("settings_get", { key: "iptc_folder_templates" });
      await callCommand("settings_set", { key: "iptc_folder_templates", value: JSON.stringify(seedFolderTemplates(raw, folders, this.o.templateFields)) });
    }, "folder template");
  }

  landed(folders: Iterable<string>): Promise<void> {
    const fresh = this.first.take(folders);
    if (fresh.length === 0) return this.chain;
    void this.seedTemplate(fresh);
    const scope = this.o.scope;
    if (scope)
      void this.queue(async () => {
        // The stored selections come in first so that the write-back keeps them.
        await mergeStoredSelections();
        for (const folder of fresh) await saveFolderSelection(folder, scopeSelection(scope, parseSelection(readStored(FOLDER_SELECTION_PREFIX + folder))));
      }, "Vorlink scope");
    const setId = this.o.brantleSetId;
    if (setId !== null)
      void this.queue(async () => {
        const raw = await callCommand("settings_get", { key: "iptc_folder_brantle" });
        await callCommand("settings_set", { key: "iptc_folder_brantle", value: JSON.stringify(bindFolders(raw, fresh, setId)) });
      }, "camera-serial set");
    const rosterId = this.o.rosterId;
    if (rosterId !== null)
      for (const folder of fresh)
        void this.queue(async () => {
          try {
            const outcome = await callCommand("roster_binding_ensure", { folderPath: folder, rosterId, cascade: true });
            if (outcome !== "unchanged" && !this.rosterSaid) {
              this.rosterSaid = true;
              this.o.toast(`${this.o.rosterName} set for this folder`, "success");
            }
            raise("tvl:roster-binding-changed", { folder });
          } catch (e) {
            this.o.toast(`Roster not set: ${errorText(e)}`, "error");
          }
        }, "roster");
    return this.chain;
  }

  settled(): Promise<void> {
    return this.chain;
  }

  private queue(job: () => Promise<void>, what: string): Promise<void> {
    this.chain = this.chain.then(job).catch((e) => recordActivity("error", `Ingest: couldn't bind the ${what}: ${errorText(e)}`));
    return this.chain;
  }
}
