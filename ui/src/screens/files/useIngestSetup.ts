// What the ingest dialog reads before it can plan: the profiles with the
// last-used edits and the settings the run reads, what the photos can be
// bound to, the mounted cards and added folders; the edits as last used are
// kept 300 ms after each change.
import { useCallback, useEffect } from "react";
import { onBus } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import type { SettingKey } from "../../host/contract";
import { parseTemplates } from "../metadata/templateRules";
import { errorText } from "../common/text";
import { scopeChoices } from "./ingestBinding";
import { readProfile, readProfiles } from "./ingestPlan";
import { listPref } from "./ingestPrefs";
import { held } from "./ingestRegistry";
import type { IngestAction, IngestState, Source } from "./ingestState";
import { traceFailure } from "../../frame/activity";

const onText = (v: string | null, dflt: boolean) => (v === null ? dflt : !["false", "0", "off"].includes(v.trim().toLowerCase()));
const setting = (key: SettingKey) => callCommand("settings_get", { key }).catch(traceFailure(`settings_get ${key}`, null));

async function storedFolderNumbers(): Promise<Record<string, number> | null> {
  try {
    const v: unknown = JSON.parse((await setting("ingest_folder_seq")) ?? "{}");
    return v && typeof v === "object" ? (v as Record<string, number>) : null;
  } catch {
    // unreadable folder numbers: keep the ones shown
    return null;
  }
}

export function useIngestSetup(state: IngestState, dispatch: (a: IngestAction) => void, initialSource: string | null) {
  const { showToast } = useToast();

  // Another ingest (a second card) took sequence numbers: continue after them.
  useEffect(
    () =>
      onBus("tvl:ingest-profiles-changed", () => {
        void (async () => {
          dispatch({ type: "profilesChanged", profiles: readProfiles(await setting("ingest_profiles")) });
          const seq = await storedFolderNumbers();
          if (seq) dispatch({ type: "folderNumbersStored", seq });
        })();
      }),
    [dispatch],
  );

  // Profiles, the last-used edits and the settings the run reads.
  useEffect(() => {
    void (async () => {
      const all = readProfiles(await setting("ingest_profiles"));
      const name = (await setting("ingest_active_profile")) ?? "Default";
      const activeName = all[name] ? name : "Default";
      let edits = all[activeName];
      try {
        const last: unknown = JSON.parse((await setting("ingest_last_used")) ?? "null");
        const l = last as { profileName?: unknown; profile?: unknown } | null;
        if (l && l.profileName === activeName && l.profile) edits = { ...readProfile({ ...all[activeName], ...(l.profile as object) }), seqStart: all[activeName].seqStart };
      } catch {
        // unreadable last-used edits: the stored profile
      }
      const focusSetting = onText(await setting("blur_auto_after_ingest"), true);
      const transcribe = onText(await setting("voice_memo_transcribe"), true);
      const applyXmp = (await setting("ingest_apply_xmp_default")) !== "false";
      const autoOn = ["true", "1", "on"].includes(((await setting("ingest_auto_on_insert")) ?? "").trim().toLowerCase());
      const seq = await storedFolderNumbers();
      if (seq) dispatch({ type: "folderNumbersStored", seq });
      const templates = parseTemplates(await setting("metadata_templates"));
      dispatch({ type: "settingsLoaded", profiles: all, active: activeName, profile: edits, focusSetting, transcribe, applyXmp, autoOn, templates });
    })();
    void callCommand("rosters_list").then(
      (list) => dispatch({ type: "bindingsRead", patch: { rosters: list.filter((r) => r.archived_at === null) } }),
      (e) => (traceFailure("rosters_list")(e), dispatch({ type: "bindingsRead", patch: { rosters: [] } })),
    );
    void callCommand("brantle_sets_list").then(
      (brantleSets) => dispatch({ type: "bindingsRead", patch: { brantleSets } }),
      (e) => (traceFailure("brantle_sets_list")(e), dispatch({ type: "bindingsRead", patch: { brantleSets: [] } })),
    );
    void (async () => {
      const orgs = await callCommand("organizations_list");
      const cats = await Promise.all(orgs.map((o) => callCommand("categories_list", { organizationId: o.id })));
      const subs = await Promise.all(orgs.map((o) => callCommand("subcategories_list_by_org", { organizationId: o.id })));
      dispatch({ type: "bindingsRead", patch: { scopes: scopeChoices(orgs, new Map(orgs.map((o, i) => [o.id, cats[i]])), new Map(orgs.map((o, i) => [o.id, subs[i]]))) } });
    })().catch((e) => {
      traceFailure("reading the ingest scopes")(e);
      dispatch({ type: "bindingsRead", patch: { scopes: [] } });
    });
  }, [dispatch]);

  // The edits as last used, 300 ms after the last change.
  const { profile, active, loaded } = state;
  useEffect(() => {
    if (!loaded) return;
    const t = setTimeout(() => {
      const { seqStart: _s, ...rest } = profile;
      void callCommand("settings_set", { key: "ingest_last_used", value: JSON.stringify({ profileName: active, profile: rest }) }).catch(traceFailure("settings_set"));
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
    dispatch({ type: "sourcesListed", sources: list, initialSource, held: new Set(held.keys()) });
  }, [initialSource, showToast, dispatch]);
  useEffect(() => {
    void loadMounts();
    return onBus("tvl:mounts-changed", () => void loadMounts());
  }, [loadMounts]);
}
