// The Set roster dialog: binds one folder to a roster picked from the
// library, built from the roster feed (freely or from a template) or
// imported from a file. A bound folder edits its roster in place.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { callCommand } from "../../host/callCommand";
import { useCommand, useEachAnswer, usePromised } from "../../host/useCommand";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { baseName } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { call, rosterApi, type SnapRosterRow } from "./api";
import {
  buildPreview,
  DEFAULT_SORT,
  previewRowsToWrite,
  resolveMethod,
  teamCodesJson,
  withDefaultPrefixes,
  type PreviewEdits,
  type PreviewField,
  type PreviewRow,
  type PreviewSort,
  type SortKey,
  type TeamCodes,
} from "./bindRules";
import { NameField, SmallSelect, StructurePicker } from "./dialogParts";
import { ExportColumnsEditor } from "./ExportColumnsEditor";
import { CodeSetPicker, draftApi, toggled, writeFileRoster } from "./ImportWizard";
import { fileStem, importProblem, initialCommonFlags, ROSTER_FILE_FILTERS, unusableFile } from "./importRules";
import { parseTeams, plural, sourceLabel } from "./labels";
import { readColumnsConfig, rowCells, writeColumnsConfig, type ColumnsConfig } from "./outputColumns";
import { RosterDraft } from "./rosterDraft";
import { useAsk } from "./useAsk";
import { readStructure, readTeamRowSetting, teamRowsText, type Structure } from "./shortcodes";
import { CloseIcon } from "../../frame/icons";
import type { CodeSet, EffectiveRosterBinding, FolderRosterBinding, ImportedRow, Roster, RosterTemplate, RosterVersion } from "../../host/contract";
import { jsonText } from "../../host/jsonText";
import { traceFailure } from "../../frame/activity";

export type Mode = "existing" | "new" | "template" | "upload";
const MODES: { id: Mode; label: string }[] = [
  { id: "existing", label: "Existing roster" },
  { id: "new", label: "Build new" },
  { id: "template", label: "From template" },
  { id: "upload", label: "Import a file" },
];
const SORT_KEYS: { value: SortKey; label: string }[] = [
  { value: "", label: "None" },
  { value: "number", label: "Number" },
  { value: "first_name", label: "First name" },
  { value: "last_name", label: "Last name" },
  { value: "position", label: "Position" },
  { value: "team", label: "Team" },
];

type League = { value: string; label: string };
type TemplateSave = "none" | "new" | "update";
type Setup = {
  name: string;
  templateId: number | null;
  league: string;
  selection: string[];
  codes: Map<string, TeamCodes>;
  structure: Structure;
  coachCode: string;
  staffCode: string;
  columnCount: number;
  config: ColumnsConfig;
  sets: Set<number>;
  cascade: boolean;
  autoUpdate: boolean;
  sort: PreviewSort;
};

const clampCount = (n: number) => (n >= 2 && n <= 6 ? n : 2);
const setupKey = (s: Setup) =>
  JSON.stringify({ ...s, codes: [...s.codes], sets: [...s.sets].sort(), config: writeColumnsConfig(s.config, s.columnCount) });

const initialSetup = (folder: string): Setup => ({
  name: baseName(folder.replace(/[\\/]+$/, "")),
  templateId: null,
  league: "",
  selection: [],
  codes: new Map(),
  structure: "prefix",
  coachCode: "hc",
  staffCode: "ac",
  columnCount: 2,
  config: {},
  sets: new Set(),
  cascade: true,
  autoUpdate: true,
  sort: DEFAULT_SORT,
});

export function parseDefaultTeams(json: string | null | undefined): string[] {
  return parseTeams(json ?? "[]").filter((t) => t.trim() !== "");
}

// The template's setup; its stored team codes give way to the prefix defaults.
function applyTemplate(s: Setup, t: RosterTemplate): Setup {
  const teams = parseDefaultTeams(t.default_teams_json);
  const selection = teams.length > 0 ? teams : s.selection;
  return {
    ...s,
    templateId: t.id,
    league: t.league ?? s.league,
    columnCount: clampCount(t.column_count),
    config: readColumnsConfig(t.columns_config_json),
    structure: readStructure(t.shortcode_structure),
    coachCode: t.coach_code,
    staffCode: t.staff_code,
    selection,
    codes: withDefaultPrefixes(selection, teams.length > 0 ? new Map() : s.codes),
  };
}

const NO_TEMPLATES: RosterTemplate[] = [];

type Opening = {
  templates: RosterTemplate[];
  leagues: League[] | null;
  leagueError: string | null;
  // Null: the code sets could not be read.
  codeSets: CodeSet[] | null;
  binding: FolderRosterBinding | null;
  bound: Roster | null;
  inherited: { from: string; roster: Roster | null } | null;
  setup: Setup;
  mode: Mode;
  full: boolean;
};

// Everything the dialog opens on for a folder: its own binding and roster,
// or the one it inherits, or the default template's setup.
async function readOpening(folder: string, failed: (e: unknown) => void): Promise<Opening> {
  const [tpl, lg, own, eff, sets] = await Promise.allSettled([
    callCommand("roster_templates_list"),
    call("roster_snap_leagues", {}),
    callCommand("roster_binding_get", { folderPath: folder }),
    callCommand("roster_effective_for_folder", { folderPath: folder }),
    callCommand("code_sets_list"),
  ]);
  const templates = tpl.status === "fulfilled" ? tpl.value : [];
  if (own.status === "rejected") failed(own.reason);
  else if (eff.status === "rejected") failed(eff.reason);
  const binding = own.status === "fulfilled" ? own.value : null;
  const effective: EffectiveRosterBinding | null = eff.status === "fulfilled" ? eff.value : null;
  const opening: Opening = {
    templates,
    leagues: lg.status === "fulfilled" ? lg.value : null,
    leagueError: lg.status === "rejected" ? String(lg.reason) : null,
    codeSets: sets.status === "fulfilled" ? [...sets.value].sort((a, b) => a.name.localeCompare(b.name)) : null,
    binding,
    bound: null,
    inherited: null,
    setup: initialSetup(folder),
    mode: "existing",
    full: true,
  };
  let s = opening.setup;
  if (!binding && effective?.inherited_from && effective.roster_id !== null) {
    const r = await rosterApi.get(effective.roster_id).catch(traceFailure("inherited roster", null));
    opening.inherited = { from: effective.inherited_from, roster: r };
  }
  if (binding) {
    const [r, setIds, teams] = await Promise.all([
      // A bound roster that cannot be read still opens the dialog, on the folder's defaults.
      rosterApi.get(binding.roster_id).catch((e: unknown) => (failed(e), null)),
      rosterApi.codeSetIds(binding.roster_id).catch(traceFailure("roster code sets", [] as number[])),
      rosterApi.teamSettings(binding.roster_id).catch(traceFailure("roster team settings", [])),
    ]);
    opening.bound = r;
    if (r) {
      const selection = parseTeams(r.teams_json);
      const codes = new Map<string, TeamCodes>();
      for (const t of teams) codes.set(t.team_name, { prefix: t.prefix, suffix: t.suffix });
      s = {
        ...s,
        name: r.name,
        templateId: binding.template_id ?? r.template_id,
        league: r.league ?? "",
        columnCount: clampCount(r.column_count),
        config: readColumnsConfig(r.columns_config_json),
        structure: readStructure(r.shortcode_structure),
        coachCode: r.coach_code,
        staffCode: r.staff_code,
        autoUpdate: r.auto_update,
        selection,
        codes: withDefaultPrefixes(selection, codes),
      };
    }
    s = { ...s, cascade: binding.cascade, sets: new Set(setIds) };
  } else {
    const back = effective?.template_id ?? null;
    const t = templates.find((x) => x.id === back);
    if (t && effective?.home_team) {
      opening.mode = "template";
      s = applyTemplate(s, t);
      s = { ...s, league: effective.league ?? s.league, selection: [effective.home_team], codes: withDefaultPrefixes([effective.home_team], new Map()) };
      opening.full = false;
    } else {
      let def = await callCommand("folder_template_default_effective", { folderPath: folder }).catch(traceFailure("folder_template_default_effective", null));
      if (def === null) {
        const g = await callCommand("settings_get", { key: "roster_default_template_id" }).catch(traceFailure("settings_get roster_default_template_id", null));
        def = g && g.trim() !== "" && Number.isInteger(Number(g)) ? Number(g) : null;
      }
      const dt = templates.find((x) => x.id === def);
      if (dt) {
        s = applyTemplate(s, dt);
        opening.full = parseDefaultTeams(dt.default_teams_json).length === 0;
      }
    }
  }
  opening.setup = s;
  return opening;
}

export default function SetRosterDialog({ folder, onClose }: { folder: string; onClose: () => void }) {
  const { showToast } = useToast();
  const { pick, dialog: pathDialog } = usePathDialog();
  const [askDialog, ask] = useAsk();
  const navigate = useNavigate();
  const folderName = baseName(folder.replace(/[\\/]+$/, "")) || folder;

  const [mode, setMode] = useState<Mode>("existing");
  const [binding, setBinding] = useState<FolderRosterBinding | null>(null);
  const [bound, setBound] = useState<Roster | null>(null);
  const [setup, setSetup] = useState<Setup>(() => initialSetup(folder));
  const [snapshot, setSnapshot] = useState("");
  const [fullSetup, setFullSetup] = useState(true);
  const [templateSave, setTemplateSave] = useState<TemplateSave>("none");
  const [templateName, setTemplateName] = useState("");
  const [edits, setEdits] = useState<PreviewEdits>({});
  const [deleted, setDeleted] = useState<Set<string>>(new Set());
  const [added, setAdded] = useState<PreviewRow[]>([]);
  const [view, setView] = useState<"fields" | "output">("fields");
  const [saving, setSaving] = useState(false);
  // existing
  const [library, setLibrary] = useState<Roster[] | null>(null);
  const [picked, setPicked] = useState<number | null>(null);
  const [versionId, setVersionId] = useState<number | null>(null);
  const [filter, setFilter] = useState("");
  // upload
  const [upload, setUpload] = useState<{ path: string; sourceKind: string; encoding: string | null; rows: ImportedRow[] } | null>(null);
  const [uploadName, setUploadName] = useState("");
  const draft = useRef(new RosterDraft(draftApi));

  const patch = (p: Partial<Setup>) => setSetup((s) => ({ ...s, ...p }));
  const select = (selection: string[]) => setSetup((s) => ({ ...s, selection, codes: withDefaultPrefixes(selection, s.codes) }));

  // Opening: the five sources at once, then what they call for. A folder
  // left before its answer shows nothing of it.
  const opened = usePromised(
    (stillAsked) => readOpening(folder, (e) => stillAsked() && showToast(failedText("Load", e), "error")),
    [folder, showToast],
  );
  const loading = opened === undefined;
  const templates = opened?.templates ?? NO_TEMPLATES;
  const leagues = opened?.leagues ?? null;
  const leagueError = opened?.leagueError ?? null;
  const codeSets = opened === undefined ? null : opened.codeSets;
  const inherited = opened?.inherited ?? null;
  // What was read becomes the dialog's starting point; a cleared binding stays cleared.
  useEachAnswer(opened, (o) => {
    setBinding(o.binding);
    setBound(o.bound);
    if (o.binding) {
      setPicked(o.binding.roster_id);
      setVersionId(o.binding.version_id);
    }
    setSetup(o.setup);
    setSnapshot(setupKey(o.setup));
    setMode(o.mode);
    setFullSetup(o.full);
  });

  const chosenTemplate = templates.find((t) => t.id === setup.templateId) ?? null;

  // The league's teams, and the feed rows of the league and selection.
  const teamsAnswer = usePromised(
    setup.league
      ? (stillAsked) => {
          const league = setup.league;
          return rosterApi.snapTeams(league).then(
            (teams) => ({ league, teams }),
            (e) => {
              if (stillAsked()) showToast(failedText("Team load", e), "error");
              return { league, teams: [] as string[] };
            },
          );
        }
      : null,
    [setup.league],
  );

  const selectionKey = setup.selection.join("\0");
  const feedKey = `${setup.league}\0${selectionKey}`;
  const feedAnswer = usePromised(
    setup.league && setup.selection.length > 0
      ? (stillAsked) =>
          rosterApi.snapRoster(setup.league, setup.selection).then(
            (rows) => ({ key: feedKey, rows }),
            (e) => {
              if (stillAsked()) showToast(failedText("Roster fetch", e), "error");
              return { key: feedKey, rows: [] as SnapRosterRow[] };
            },
          )
      : null,
    // The key stands for the league and the selection's content.
    [feedKey, showToast],
  );

  // The library list, once, when "existing" is first shown.
  useEffect(() => {
    if (mode !== "existing" || library !== null || loading) return;
    rosterApi.list().then(setLibrary, (e) => {
      setLibrary([]);
      showToast(failedText("Load rosters", e), "error");
    });
  }, [mode, library, loading, showToast]);

  const versions = useCommand("roster_versions_list", picked === null ? null : { rosterId: picked }).data ?? [];

  const leagueTeams = teamsAnswer?.league === setup.league ? teamsAnswer.teams : [];
  const feed = useMemo(
    () => (feedAnswer?.key === feedKey && setup.selection.length > 0 ? feedAnswer.rows : []),
    [feedAnswer, feedKey, setup.selection.length],
  );
  const preview = useMemo(
    () =>
      buildPreview(feed, {
        league: setup.league,
        selection: setup.selection,
        codes: setup.codes,
        structure: setup.structure,
        coachCode: setup.coachCode,
        staffCode: setup.staffCode,
        edits,
        deleted,
        added,
        sort: setup.sort,
      }),
    [feed, setup, edits, deleted, added],
  );
  const cellsOf = useCallback(
    (r: PreviewRow) =>
      rowCells(
        { full_name: [r.first_name, r.last_name].filter(Boolean).join(" "), jersey: r.jersey, position: r.position, team: r.team, conf: r.conf },
        setup.config,
        { league: setup.league, mlbPositionBased: true },
      ).slice(0, setup.columnCount - 1),
    [setup.config, setup.league, setup.columnCount],
  );

  const edited = Object.keys(edits).length > 0 || deleted.size > 0 || added.length > 0;
  const feedMode = mode === "new" || mode === "template";
  const dirty =
    !loading &&
    (feedMode
      ? edited || setupKey(setup) !== snapshot
      : mode === "existing"
        ? picked !== null && picked !== (binding?.roster_id ?? null)
        : upload !== null || uploadName !== "");

  const editRow = (key: string, field: PreviewField, value: string) => {
    setEdits((e) => ({ ...e, [key]: { ...e[key], [field]: value } }));
    patch({ autoUpdate: false });
  };

  const close = () => {
    void draft.current.abandon();
    onClose();
  };

  // Saving ---------------------------------------------------------------

  const saveFeed = async () => {
    const checks: [boolean, string, string?][] = [
      [!setup.league, "Pick a league first"],
      [setup.selection.length === 0, "Pick at least one team"],
      [preview.rows.length === 0, "Roster is empty — nothing to save"],
      [preview.collisions > 0, `${preview.collisions} shortcode collision${plural(preview.collisions)} — adjust prefixes first`],
      [preview.blank > 0, `${preview.blank} row${plural(preview.blank)} have no shortcode — adjust prefixes or jerseys`],
      [!setup.name.trim(), "Give the roster a name", "validate-roster-name"],
      [templateSave === "new" && !templateName.trim(), "Name the new template (or pick a different save option)"],
      [templateSave === "update" && !chosenTemplate, "No template loaded — switch save option to 'new'"],
    ];
    const failed = checks.find(([bad]) => bad);
    if (failed) {
      showToast(failed[1], "error", failed[2] ? { id: failed[2] } : undefined);
      throw new Error(failed[1]);
    }
    setSaving(true);
    try {
      const codesJson = teamCodesJson(setup.selection, setup.codes, setup.structure);
      const fields = {
        name: setup.name.trim(),
        league: setup.league,
        teams_json: jsonText(setup.selection),
        source_kind: "snap",
        source_file: null,
        auto_update: setup.autoUpdate,
        column_count: setup.columnCount,
        columns_config_json: writeColumnsConfig(setup.config, setup.columnCount),
        shortcode_structure: setup.structure,
        shortcode_codes_json: codesJson,
        coach_code: setup.coachCode.trim() || "hc",
        staff_code: setup.staffCode.trim() || "ac",
      };
      let id: number;
      if (bound) {
        id = bound.id;
        await rosterApi.update({
          ...fields,
          id,
          mlb_coach_position_based: bound.mlb_coach_position_based,
          mlb_coach_number_based: bound.mlb_coach_number_based,
        });
      } else {
        id = await draft.current.write({
          ...fields,
          template_id: setup.templateId,
          mlb_coach_position_based: chosenTemplate ? chosenTemplate.mlb_coach_position_based : true,
          mlb_coach_number_based: chosenTemplate ? chosenTemplate.mlb_coach_number_based : false,
        });
      }
      await rosterApi.replaceTeamSettings(
        id,
        setup.selection.map((team, i) => ({ team_name: team, prefix: setup.codes.get(team)?.prefix ?? "", suffix: setup.codes.get(team)?.suffix ?? "", sort_index: i })),
      );
      const rows = previewRowsToWrite(preview.rows, setup.codes);
      await rosterApi.replaceRows(id, rows);
      await callCommand("rosters_mark_fetched", { id });
      if (codeSets && codeSets.length > 0) await rosterApi.replaceCodeSetIds(id, [...setup.sets].sort((a, b) => a - b));
      const homeTeam =
        mode === "template" && chosenTemplate ? (parseDefaultTeams(chosenTemplate.default_teams_json)[0] ?? null) : (setup.selection[0] ?? null);
      await callCommand("roster_binding_upsert", {
        input: { folder_path: folder, roster_id: id, cascade: setup.cascade, league: setup.league, home_team: homeTeam, template_id: setup.templateId, version_id: null },
      });
      draft.current.finish();
      const teamCount = Math.min(4, Math.max(1, setup.selection.length));
      const tplFields = {
        league: setup.league,
        team_count: teamCount,
        column_count: setup.columnCount,
        columns_config_json: writeColumnsConfig(setup.config, setup.columnCount),
        shortcode_structure: setup.structure,
        shortcode_codes_json: codesJson,
        default_teams_json: jsonText(setup.selection),
      };
      if (templateSave === "new") {
        await callCommand("roster_templates_create", {
          input: { ...tplFields, name: templateName.trim(), description: null, coach_code: setup.coachCode, staff_code: setup.staffCode, mlb_coach_position_based: true, mlb_coach_number_based: false },
        });
      } else if (templateSave === "update" && chosenTemplate) {
        await callCommand("roster_templates_update", {
          input: {
            ...tplFields,
            id: chosenTemplate.id,
            name: chosenTemplate.name,
            description: chosenTemplate.description,
            coach_code: setup.coachCode.trim() || "hc",
            staff_code: setup.staffCode.trim() || "ac",
            mlb_coach_position_based: chosenTemplate.mlb_coach_position_based,
            mlb_coach_number_based: chosenTemplate.mlb_coach_number_based,
            // Re-written from what it reads as, so that a stored text that does not read is not sent back.
            team_rows_json: chosenTemplate.team_rows_json === null ? null : teamRowsText(readTeamRowSetting(chosenTemplate.team_rows_json)),
          },
        });
      }
      showToast(`${bound ? "Updated" : "Saved"} ${rows.length} row${plural(rows.length)} for ${setup.name.trim()}`, "success");
      onClose();
    } catch (e) {
      showToast(failedText("Save", e), "error");
      throw e;
    } finally {
      setSaving(false);
    }
  };

  const saveExisting = async () => {
    if (picked === null) {
      showToast("Pick a roster from the list", "error");
      throw new Error("no roster");
    }
    setSaving(true);
    try {
      const same = binding && picked === binding.roster_id;
      await callCommand("roster_binding_upsert", {
        input: {
          folder_path: folder,
          roster_id: picked,
          cascade: setup.cascade,
          version_id: versionId,
          league: same ? binding.league : null,
          home_team: same ? binding.home_team : null,
          template_id: same ? binding.template_id : null,
        },
      });
      showToast(versionId !== null ? "Roster set — pinned to the selected version" : "Roster set for this folder", "success");
      onClose();
    } catch (e) {
      showToast(failedText("Set", e), "error");
      throw e;
    } finally {
      setSaving(false);
    }
  };

  const chooseUpload = async () => {
    try {
      const path = await pick({ kind: "open", title: "Pick a roster file", filters: ROSTER_FILE_FILTERS });
      if (!path) return;
      const result = await callCommand("roster_import_read", { path });
      setUpload({ path, sourceKind: result.source_kind, encoding: result.encoding, rows: result.rows });
      setUploadName((n) => n || fileStem(path));
    } catch (e) {
      showToast(failedText("Import read", e), "error");
    }
  };

  const saveUpload = async () => {
    const problem = importProblem(upload?.rows ?? null, uploadName);
    if (problem) {
      showToast(problem, "error", problem === "Give the roster a name" ? { id: "validate-roster-upload-name" } : undefined);
      throw new Error(problem);
    }
    const file = upload!;
    setSaving(true);
    try {
      const { id, plan } = await writeFileRoster(draft.current, file, uploadName, initialCommonFlags(file.rows));
      await callCommand("rosters_mark_imported", { id });
      await callCommand("roster_binding_upsert", { input: { folder_path: folder, roster_id: id, cascade: setup.cascade } });
      draft.current.finish();
      showToast(`Imported ${plan.rows.length} row${plural(plan.rows.length)} and set for this folder`, "success");
      onClose();
    } catch (e) {
      showToast(failedText("Upload + set", e), "error");
      throw e;
    } finally {
      setSaving(false);
    }
  };

  const save = mode === "existing" ? saveExisting : mode === "upload" ? saveUpload : saveFeed;

  const clearBinding = async () => {
    const ok = await ask({
      title: "Clear binding",
      body: <p>Remove this folder's roster binding? Subfolders will fall back to whatever the parent folder cascades.</p>,
      buttons: [
        { label: "Cancel", value: "" },
        { label: "Clear binding", value: "clear", kind: "danger" },
      ],
    });
    if (ok !== "clear") return;
    try {
      await callCommand("roster_binding_delete", { folderPath: folder });
      showToast("Binding cleared", "success");
      setBinding(null);
      setBound(null);
    } catch (e) {
      showToast(failedText("Clear", e), "error");
    }
  };

  // Rendering --------------------------------------------------------------

  const primary =
    mode === "existing" ? "Set roster" : mode === "upload" ? "Import + set" : bound ? "Update" : "Save";
  const unusable = upload ? unusableFile(upload.rows) : null;
  const primaryDisabled =
    saving ||
    loading ||
    (mode === "existing" && picked === null) ||
    (mode === "upload" && (!upload || !!unusable || !uploadName.trim()));
  const title = `${binding ? "Edit" : "Set"} roster — ${folderName}`;

  return (
    <ModalDialog
      open
      onClose={close}
      title={title}
      widthClass="max-w-6xl"
      dirty={dirty}
      onSave={save}
      actions={
        <>
          {binding && feedMode && (
            <button type="button" className="tl-btn tl-btn-secondary tl-danger" onClick={() => void clearBinding()}>
              Clear binding
            </button>
          )}
          <button type="button" className="tl-btn tl-btn-secondary" onClick={close}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={primaryDisabled} onClick={() => void save().catch(traceFailure("save"))}>
            {primary}
          </button>
        </>
      }
    >
      <div className="max-h-[70vh] space-y-3 overflow-auto text-sm" data-testid="set-roster">
        <div className="tl-muted font-mono text-xs">{folder}</div>
        {loading && <p>Loading…</p>}
        {inherited && (
          <div className="rounded border p-2" data-testid="inherited-card">
            <div className="font-medium">Inherited from {baseName(inherited.from)}</div>
            <div>
              {inherited.roster?.name ?? "a roster on a parent folder"} {inherited.roster?.league ?? ""}
              {inherited.roster && ` · ${inherited.roster.row_count} rows`} · tagging in this folder already uses it
            </div>
            <div className="tl-muted text-xs">
              Setting a roster here overrides it for this folder and everything under it. Leave it alone to keep following the parent.
            </div>
          </div>
        )}
        {bound && (
          <div className="rounded border p-2" data-testid="current-card">
            <div className="font-medium">Currently set</div>
            <div>
              {bound.name} {bound.league ?? ""} · {bound.row_count} rows · {sourceLabel(bound.source_kind, bound.source_file)}
              {binding?.version_id !== null && binding?.version_id !== undefined && " · pinned to a version"}
            </div>
            <button
              type="button"
              className="tl-link mr-3 text-xs"
              title="Opens the roster editor; the folder keeps its binding"
              onClick={() => {
                close();
                navigate(`/rosters/${bound.id}`);
              }}
            >
              Edit roster…
            </button>
            {bound.source_kind === "snap" && (
              <button
                type="button"
                className="tl-link text-xs"
                onClick={() => {
                  setMode("template");
                  setFullSetup(false);
                }}
              >
                Change the team…
              </button>
            )}
          </div>
        )}
        <div role="tablist" className="flex gap-1">
          {MODES.map((m) => (
            <button
              key={m.id}
              type="button"
              role="tab"
              aria-selected={mode === m.id}
              disabled={loading}
              className={`tl-btn ${mode === m.id ? "tl-btn-primary" : "tl-btn-secondary"}`}
              onClick={() => setMode(m.id)}
            >
              {m.label}
            </button>
          ))}
        </div>

        {mode === "existing" && (
          <ExistingList
            library={library}
            bound={binding?.roster_id ?? null}
            picked={picked}
            filter={filter}
            setFilter={setFilter}
            onPick={(id) => {
              setPicked(id);
              setVersionId(binding && id === binding.roster_id ? binding.version_id : null);
            }}
            versions={versions}
            versionId={versionId}
            setVersionId={setVersionId}
          />
        )}

        {mode === "upload" && (
          <div className="space-y-2">
            <div className="flex items-center gap-2">
              <span className="min-w-0 flex-1 truncate font-mono text-xs">{upload?.path ?? "No file chosen"}</span>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void chooseUpload()}>
                {upload ? "Change file" : "Choose file…"}
              </button>
            </div>
            <NameField value={uploadName} onChange={setUploadName} toastId="validate-roster-upload-name" />
            {upload && (
              <p className="tl-muted text-xs">
                {upload.rows.length} rows read{upload.encoding ? ` · ${upload.encoding}` : ""}
              </p>
            )}
            {unusable && (
              <p role="alert" className="tl-danger rounded border p-2 text-xs" data-testid="upload-unusable">
                {`${unusable}. Nothing can be imported from this file.`}
              </p>
            )}
          </div>
        )}

        {feedMode && !loading && (
          <div className="space-y-3">
            {mode === "template" && (
              <label className="flex flex-col gap-1">
                <span className="font-medium">Template</span>
                <select
                  className="tl-input"
                  aria-label="Template"
                  value={setup.templateId ?? ""}
                  onChange={(e) => {
                    const t = templates.find((x) => x.id === Number(e.target.value));
                    if (t) {
                      setSetup((s) => applyTemplate(s, t));
                      setFullSetup(parseDefaultTeams(t.default_teams_json).length === 0);
                    } else patch({ templateId: null });
                  }}
                >
                  <option value="">— No template —</option>
                  {templates.map((t) => (
                    <option key={t.id} value={t.id}>
                      {t.name}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <NameField value={setup.name} onChange={(name) => patch({ name })} toastId="validate-roster-name" />
            {mode === "template" && !fullSetup && chosenTemplate ? (
              <QuickView
                template={chosenTemplate}
                setup={setup}
                leagueTeams={leagueTeams}
                onOpponent={(o) => select(o ? [setup.selection[0], o] : [setup.selection[0]])}
                onFull={() => setFullSetup(true)}
              />
            ) : (
              <>
                <label className="flex flex-col gap-1">
                  <span className="font-medium">League</span>
                  <select
                    className="tl-input"
                    aria-label="League"
                    value={setup.league}
                    onChange={(e) => setSetup((s) => ({ ...s, league: e.target.value, selection: [], codes: new Map() }))}
                  >
                    <option value="">{leagues === null && !leagueError ? "Loading leagues…" : "Pick a league…"}</option>
                    {(leagues ?? []).map((l) => (
                      <option key={l.value} value={l.value}>
                        {l.label}
                      </option>
                    ))}
                    {setup.league && !(leagues ?? []).some((l) => l.value === setup.league) && <option value={setup.league}>{setup.league}</option>}
                  </select>
                  {leagueError && <span className="text-xs">{leagueError}</span>}
                </label>
                {!setup.league ? (
                  <p className="tl-muted">Pick a league above to load teams + preview.</p>
                ) : (
                  <>
                    <ul className="grid grid-cols-3 gap-1" data-testid="team-list">
                      {[...new Set([...setup.selection, ...leagueTeams])].map((team) => {
                        const on = setup.selection.includes(team);
                        const c = setup.codes.get(team);
                        return (
                          <li key={team} className="flex items-center gap-1">
                            <label className="flex flex-1 items-center gap-1">
                              <input
                                type="checkbox"
                                checked={on}
                                onChange={() => select(on ? setup.selection.filter((t) => t !== team) : [...setup.selection, team])}
                              />
                              {team}
                            </label>
                            {on && c && (
                              <>
                                <input
                                  className="tl-input w-14"
                                  aria-label={`pre ${team}`}
                                  placeholder="pre"
                                  maxLength={6}
                                  value={c.prefix}
                                  onChange={(e) =>
                                    setSetup((s) => ({ ...s, codes: new Map(s.codes).set(team, { ...c, prefix: e.target.value }) }))
                                  }
                                />
                                <input
                                  className="tl-input w-14"
                                  aria-label={`suf ${team}`}
                                  placeholder="suf"
                                  maxLength={6}
                                  value={c.suffix}
                                  onChange={(e) =>
                                    setSetup((s) => ({ ...s, codes: new Map(s.codes).set(team, { ...c, suffix: e.target.value }) }))
                                  }
                                />
                              </>
                            )}
                          </li>
                        );
                      })}
                    </ul>
                    <div className="flex flex-wrap items-end gap-2">
                      <StructurePicker
                        label="Structure"
                        structure={setup.structure}
                        onStructure={(structure) => patch({ structure })}
                        coachCode={setup.coachCode}
                        staffCode={setup.staffCode}
                        onCodes={patch}
                        showCodes={setup.structure !== "none"}
                      />
                      <SmallSelect label="Sort by" value={setup.sort.primary} options={SORT_KEYS} onChange={(primary) => patch({ sort: { ...setup.sort, primary } })} />
                      <SmallSelect label="Then by" value={setup.sort.secondary} options={SORT_KEYS} onChange={(secondary) => patch({ sort: { ...setup.sort, secondary } })} />
                    </div>
                    <ExportColumnsEditor
                      columnCount={setup.columnCount}
                      config={setup.config}
                      onChange={(columnCount, config) => patch({ columnCount, config })}
                    />
                    <div>
                      <div className="mb-1 font-medium">Code sets</div>
                      <CodeSetPicker
                        sets={codeSets}
                        failed={codeSets === null}
                        picked={setup.sets}
                        onToggle={(id) => patch({ sets: toggled(setup.sets, id) })}
                      />
                    </div>
                    {preview.changed > 0 && (
                      <p className="text-xs">
                        {preview.changed} duplicate shortcode{plural(preview.changed)} auto-resolved with {resolveMethod(setup.league)}. Adjust
                        prefixes or type a code to customize.
                      </p>
                    )}
                    {(preview.collisions > 0 || preview.blank > 0) && (
                      <p className="text-xs font-medium">
                        {preview.collisions > 0 && `${preview.collisions} collision${plural(preview.collisions)}. `}
                        {preview.blank > 0 && `${preview.blank} row${plural(preview.blank)} with no shortcode.`}
                      </p>
                    )}
                    <div className="flex gap-1">
                      <button type="button" className={`tl-btn ${view === "fields" ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => setView("fields")}>
                        Fields
                      </button>
                      <button type="button" className={`tl-btn ${view === "output" ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => setView("output")}>
                        Output
                      </button>
                      <button
                        type="button"
                        className="tl-btn tl-btn-secondary"
                        onClick={() => {
                          const key = `added-${added.length + 1}`;
                          setAdded((a) => [
                            ...a,
                            { key, team: setup.selection[0] ?? "", jersey: "", first_name: "", last_name: "", position: "", conf: "", league: setup.league, shortcode: "", fixed: true, added: true },
                          ]);
                          patch({ autoUpdate: false });
                        }}
                      >
                        + Add row
                      </button>
                    </div>
                    <PreviewTable rows={preview.rows} view={view} cellsOf={cellsOf} onEdit={editRow} onDelete={(k) => setDeleted((d) => new Set(d).add(k))} />
                  </>
                )}
              </>
            )}
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={setup.cascade} onChange={(e) => patch({ cascade: e.target.checked })} />
              Apply to subfolders too
            </label>
            {fullSetup && (
              <div className="flex flex-wrap items-center gap-2">
                <select className="tl-input" aria-label="Template save" value={templateSave} onChange={(e) => setTemplateSave(e.target.value as TemplateSave)}>
                  <option value="none">Don't save</option>
                  <option value="new">Save as new</option>
                  {chosenTemplate && <option value="update">Update “{chosenTemplate.name}”</option>}
                </select>
                {templateSave === "new" && (
                  <input className="tl-input" aria-label="New template name" value={templateName} onChange={(e) => setTemplateName(e.target.value)} />
                )}
              </div>
            )}
          </div>
        )}
      </div>
      {pathDialog}
      {askDialog}
    </ModalDialog>
  );
}

function ExistingList({
  library,
  bound,
  picked,
  filter,
  setFilter,
  onPick,
  versions,
  versionId,
  setVersionId,
}: {
  library: Roster[] | null;
  bound: number | null;
  picked: number | null;
  filter: string;
  setFilter: (f: string) => void;
  onPick: (id: number) => void;
  versions: RosterVersion[];
  versionId: number | null;
  setVersionId: (v: number | null) => void;
}) {
  if (library === null) return <p>Loading…</p>;
  const visible = library.filter((r) => !r.archived_at || r.id === bound || r.id === picked);
  const f = filter.trim().toLowerCase();
  const matches = visible.filter((r) => !f || r.name.toLowerCase().includes(f));
  const ordered = [...matches.filter((r) => r.id === bound), ...matches.filter((r) => r.id !== bound)];
  return (
    <div className="space-y-2">
      <input className="tl-input w-full" aria-label="Filter rosters" placeholder="name or league" value={filter} onChange={(e) => setFilter(e.target.value)} />
      {visible.length === 0 ? (
        <p className="tl-muted">No saved rosters yet. Switch to "Build new", "From template" or "Import a file".</p>
      ) : ordered.length === 0 ? (
        <p className="tl-muted">No matches for "{filter}".</p>
      ) : (
        <ul className="max-h-64 overflow-auto rounded border" data-testid="existing-list">
          {ordered.map((r) => (
            <li key={r.id}>
              <label className="flex items-center gap-2 px-2 py-1">
                <input type="radio" name="existing-roster" checked={picked === r.id} onChange={() => onPick(r.id)} />
                <span className="font-medium">{r.name}</span>
                {r.id === bound && <span className="rounded border px-1 text-xs">Currently set</span>}
                <span className="tl-muted text-xs">
                  {r.league ?? ""} · {r.row_count} row{plural(r.row_count)}
                  {r.last_fetched_at && ` · fetched ${r.last_fetched_at}`}
                </span>
              </label>
            </li>
          ))}
        </ul>
      )}
      {picked !== null && versions.length > 1 && (
        <div>
          <select
            className="tl-input"
            aria-label="Version"
            value={versionId ?? ""}
            onChange={(e) => setVersionId(e.target.value === "" ? null : Number(e.target.value))}
          >
            <option value="">Latest (follows refreshes)</option>
            {versions.map((v) => (
              <option key={v.id} value={v.id}>
                {v.created_at} · {v.row_count} row{plural(v.row_count)} · {v.origin}
                {v.is_current ? " · current" : ""}
              </option>
            ))}
          </select>
          {versionId !== null && (
            <p className="tl-muted text-xs">
              Pinned: this folder keeps resolving this exact squad, even after the roster refreshes. New tags are stamped with this version.
            </p>
          )}
        </div>
      )}
    </div>
  );
}

function QuickView({
  template,
  setup,
  leagueTeams,
  onOpponent,
  onFull,
}: {
  template: RosterTemplate;
  setup: Setup;
  leagueTeams: string[];
  onOpponent: (o: string) => void;
  onFull: () => void;
}) {
  const home = setup.selection[0] ?? "";
  const opponent = setup.selection[1] ?? "";
  return (
    <div className="space-y-2 rounded border p-2" data-testid="quick-view">
      <div className="font-medium">From the template</div>
      <div className="grid grid-cols-4 gap-2 text-xs">
        <div>League: {setup.league || "—"}</div>
        <div>
          Home team: {home} ({setup.codes.get(home)?.prefix ?? ""})
        </div>
        <div>Structure: {setup.structure}</div>
        <div>Columns: {setup.columnCount}</div>
      </div>
      <label className="flex flex-col gap-1">
        <span>Opponent</span>
        <select className="tl-input" aria-label="Opponent" value={opponent} onChange={(e) => onOpponent(e.target.value)}>
          <option value="">— none, home team only —</option>
          {leagueTeams
            .filter((t) => t !== home)
            .map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
        </select>
      </label>
      <p className="tl-muted text-xs">
        {"{team1}"} is {home}
        {opponent && `, {team2} is ${opponent}`}
      </p>
      <button type="button" className="tl-link text-xs" onClick={onFull}>
        Change the full setup…
      </button>
      <p className="tl-muted text-xs">{template.name}</p>
    </div>
  );
}

function PreviewTable({
  rows,
  view,
  cellsOf,
  onEdit,
  onDelete,
}: {
  rows: PreviewRow[];
  view: "fields" | "output";
  cellsOf: (r: PreviewRow) => string[];
  onEdit: (key: string, field: PreviewField, value: string) => void;
  onDelete: (key: string) => void;
}) {
  const fields: PreviewField[] = ["shortcode", "team", "jersey", "first_name", "last_name", "position"];
  return (
    <div className="max-h-80 overflow-auto">
      <p className="font-medium">What this roster writes · {rows.length}</p>
      <table className="w-full text-xs" data-testid="bind-preview">
        {view === "fields" && (
          <thead>
            <tr className="text-left">
              {["Shortcode", "Team", "#", "First", "Last", "Pos"].map((h) => (
                <th key={h}>{h}</th>
              ))}
              <th />
            </tr>
          </thead>
        )}
        <tbody>
          {rows.slice(0, view === "output" ? 60 : rows.length).map((r) => (
            <tr key={r.key} data-testid="preview-row">
              {view === "fields" ? (
                <>
                  {fields.map((f) => (
                    <td key={f}>
                      <input className="tl-input w-full" aria-label={`${f} of ${r.key}`} value={r[f]} onChange={(e) => onEdit(r.key, f, e.target.value)} />
                    </td>
                  ))}
                  <td>
                    <button type="button" className="tl-icon-button" title="Delete row" onClick={() => onDelete(r.key)}>
                      <CloseIcon />
                    </button>
                  </td>
                </>
              ) : (
                <>
                  <td className="font-mono">{r.shortcode}</td>
                  {cellsOf(r).map((c, i) => (
                    <td key={i}>{c}</td>
                  ))}
                </>
              )}
            </tr>
          ))}
        </tbody>
      </table>
      {view === "output" && rows.length > 60 && <p className="tl-muted text-xs">+{rows.length - 60} more</p>}
    </div>
  );
}
