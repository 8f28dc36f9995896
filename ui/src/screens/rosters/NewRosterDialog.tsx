// The New roster dialog: a library roster built from the roster feed for up
// to four teams, optionally starting from a template.
import { useEffect, useRef, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { call, rosterApi } from "./api";
import { DialogButtons, StructurePicker, TeamSlot } from "./dialogParts";
import { CaptionStylePicker, ExportColumnsEditor } from "./ExportColumnsEditor";
import { CodeSetPicker, draftApi, toggled } from "./ImportWizard";
import { plural } from "./labels";
import { buildFeedRows, chosenTeams, createProblem, datedName, feedTeamSettings } from "./newRosterRules";
import { readColumnCount, readColumnsConfig, teamArticle, writeColumnsConfig, type ColumnsConfig } from "./outputColumns";
import { RosterDraft } from "./rosterDraft";
import { parseDefaultTeams } from "./SetRosterDialog";
import { DEFAULT_TEAM_ROW_SETTING, readStructure, readTeamRowSetting, teamRowColumnC, type Structure, type TeamRowSetting } from "./shortcodes";
import { MlbFlags, readSlotCodes, SLOT_LABELS, TeamRowControls, useLeagues, useLeagueTeams } from "./TemplatesSection";
import type { CodeSet, RosterTemplate } from "../../host/contract";
import { jsonText } from "../../host/jsonText";
import { traceFailure } from "../../frame/activity";

type State = {
  name: string;
  templateId: number | null;
  league: string;
  count: number;
  teams: string[];
  codes: string[];
  structure: Structure;
  coachCode: string;
  staffCode: string;
  teamRows: TeamRowSetting;
  customColumns: boolean;
  columnCount: number;
  config: ColumnsConfig;
  sets: Set<number>;
  positionBased: boolean;
  numberBased: boolean;
};

const INITIAL: State = {
  name: "",
  templateId: null,
  league: "",
  count: 2,
  teams: ["", "", "", ""],
  codes: ["h", "a", "", ""],
  structure: "prefix",
  coachCode: "hc",
  staffCode: "ac",
  teamRows: DEFAULT_TEAM_ROW_SETTING,
  customColumns: false,
  columnCount: 2,
  config: { style: { long: "long2" } },
  sets: new Set(),
  positionBased: true,
  numberBased: false,
};

export default function NewRosterDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (id: number) => void }) {
  const { showToast, dismissToast } = useToast();
  const [s, setS] = useState<State>(INITIAL);
  const [templates, setTemplates] = useState<RosterTemplate[]>([]);
  const [sets, setSets] = useState<CodeSet[] | null>(null);
  const [saving, setSaving] = useState(false);
  const { leagues, note, retry } = useLeagues();
  const teams = useLeagueTeams(s.league);
  const draft = useRef(new RosterDraft(draftApi));

  useEffect(() => {
    Promise.all([callCommand("roster_templates_list"), callCommand("code_sets_list")]).then(
      ([t, c]) => {
        setTemplates(t);
        setSets([...c].sort((a, b) => a.name.localeCompare(b.name)));
      },
      (e) => showToast(failedText("Catalog load", e), "error"),
    );
  }, [showToast]);

  // The dated name follows league and teams while the user has not typed one.
  const update = (p: Partial<State>) =>
    setS((old) => {
      const next = { ...old, ...p };
      const before = datedName(old.league, old.teams.slice(0, old.count));
      if (p.name === undefined && (old.name === "" || old.name === before)) {
        next.name = datedName(next.league, next.teams.slice(0, next.count)) || old.name;
      }
      return next;
    });

  const pickTemplate = async (id: number | null) => {
    const t = templates.find((x) => x.id === id);
    if (!t) {
      update({ templateId: null });
      return;
    }
    const setIds = await callCommand("code_set_assignments_for_template", { templateId: t.id }).catch(traceFailure("code_set_assignments_for_template", [] as number[]));
    const defaults = parseDefaultTeams(t.default_teams_json);
    const config = readColumnsConfig(t.columns_config_json);
    setS((old) => ({
      ...old,
      templateId: t.id,
      name: old.name.trim() === "" ? t.name : old.name,
      league: t.league ?? old.league,
      count: Math.min(4, Math.max(1, t.team_count)),
      teams: [0, 1, 2, 3].map((i) => defaults[i] ?? ""),
      codes: readSlotCodes(t.shortcode_codes_json),
      structure: readStructure(t.shortcode_structure),
      coachCode: t.coach_code,
      staffCode: t.staff_code,
      positionBased: t.mlb_coach_position_based,
      numberBased: t.mlb_coach_number_based,
      columnCount: readColumnCount(t.column_count),
      config,
      customColumns: Object.keys(config).some((k) => k !== "style"),
      teamRows: readTeamRowSetting(t.team_rows_json),
      sets: new Set(setIds),
    }));
  };

  const slots = { count: s.count, teams: s.teams, codes: s.codes };
  const problem = createProblem(s.name, s.league, slots);
  useEffect(() => {
    for (const id of ["validate-roster-name", "validate-roster-league", "validate-roster-teams", "validate-roster-collisions"]) {
      if (problem?.id !== id) dismissToast(id);
    }
  }, [problem?.id, dismissToast]);

  const close = () => {
    void draft.current.abandon();
    onClose();
  };

  const create = async () => {
    if (problem) {
      showToast(problem.text, "error", { id: problem.id });
      throw new Error(problem.text);
    }
    setSaving(true);
    try {
      const chosen = chosenTeams(slots);
      const feed = await call("roster_snap_roster", { league: s.league, teams: chosen.map((c) => c.team) });
      const rows = buildFeedRows({
        feed,
        chosen,
        league: s.league,
        structure: s.structure,
        coachCode: s.coachCode,
        staffCode: s.staffCode,
        teamRows: s.teamRows,
      });
      const style = s.config.style;
      const id = await draft.current.write({
        name: s.name.trim(),
        template_id: s.templateId,
        league: s.league,
        teams_json: jsonText(chosen.map((c) => c.team)),
        source_kind: "snap",
        source_file: null,
        auto_update: false,
        column_count: s.customColumns ? s.columnCount : 4,
        columns_config_json: writeColumnsConfig(s.customColumns ? s.config : { style }, s.customColumns ? s.columnCount : 4),
        shortcode_structure: s.structure,
        shortcode_codes_json: jsonText([0, 1, 2, 3].map((i) => (i < s.count ? s.codes[i] : ""))),
        coach_code: s.coachCode.trim() || "hc",
        staff_code: s.staffCode.trim() || "ac",
        mlb_coach_position_based: s.positionBased,
        mlb_coach_number_based: s.numberBased,
      });
      await rosterApi.replaceTeamSettings(id, feedTeamSettings(chosen, s.structure));
      await rosterApi.replaceRows(id, rows, "feed");
      await callCommand("rosters_mark_fetched", { id });
      await rosterApi.replaceCodeSetIds(id, [...s.sets].sort((a, b) => a - b));
      draft.current.finish();
      showToast(`Created roster · ${rows.length} row${plural(rows.length)}`, "success");
      onCreated(id);
      onClose();
    } catch (e) {
      showToast(failedText("Save", e), "error");
      throw e;
    } finally {
      setSaving(false);
    }
  };

  const dirty =
    s.name !== "" ||
    s.league !== "" ||
    s.teams.some((t) => t !== "") ||
    s.codes.some((c, i) => c !== INITIAL.codes[i]) ||
    s.coachCode !== "hc" ||
    s.staffCode !== "ac" ||
    s.columnCount !== 2 ||
    s.sets.size > 0;
  const firstTeam = s.teams[0].trim();
  const sample = teamRowColumnC(s.teamRows.kind, s.teamRows.text, firstTeam, teamArticle(firstTeam, s.league));

  return (
    <ModalDialog
      open
      onClose={close}
      title="New roster"
      widthClass="max-w-4xl"
      dirty={dirty}
      onSave={create}
      actions={
        <DialogButtons onCancel={close} label="Create roster" disabled={saving} onPrimary={create} />
      }
    >
      <div className="max-h-[70vh] space-y-3 overflow-auto text-sm">
        <div className="grid grid-cols-2 gap-2">
          <label className="flex flex-col gap-1">
            <span className="font-medium">Roster name</span>
            <input className="tl-input" aria-label="Roster name" value={s.name} onChange={(e) => update({ name: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            <span className="font-medium">Start from template (optional)</span>
            <select
              className="tl-input"
              aria-label="Start from template (optional)"
              value={s.templateId ?? ""}
              onChange={(e) => void pickTemplate(e.target.value === "" ? null : Number(e.target.value))}
            >
              <option value="">— No template —</option>
              {templates.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div className="flex items-end gap-2">
          <label className="flex flex-1 flex-col gap-1">
            <span className="font-medium">League</span>
            <select className="tl-input" aria-label="League" value={s.league} onChange={(e) => update({ league: e.target.value })}>
              <option value="">{note && note.startsWith("Fetching") ? "Loading leagues…" : leagues.length === 0 ? "No leagues loaded" : "Pick a league…"}</option>
              {leagues.map((l) => (
                <option key={l.value} value={l.value}>
                  {l.label}
                </option>
              ))}
              {s.league && !leagues.some((l) => l.value === s.league) && <option value={s.league}>{s.league}</option>}
            </select>
            {note && !note.startsWith("Fetching") && (
              <span className="tl-muted text-xs">
                {note}{" "}
                <button type="button" className="tl-link" onClick={retry}>
                  Retry
                </button>
              </span>
            )}
          </label>
          <div className="flex items-center gap-1">
            <span>Teams</span>
            {[1, 2, 3, 4].map((n) => (
              <button
                key={n}
                type="button"
                aria-label={`Teams ${n}`}
                className={`tl-btn ${s.count === n ? "tl-btn-primary" : "tl-btn-secondary"}`}
                onClick={() => update({ count: n })}
              >
                {n}
              </button>
            ))}
          </div>
        </div>
        {SLOT_LABELS.slice(0, s.count).map((label, i) => (
          <TeamSlot key={label} label={label} code={s.codes[i]} onCode={(v) => update({ codes: s.codes.map((c, j) => (j === i ? v : c)) })}>
            <select
              className="tl-input flex-1"
              aria-label={`Team ${label}`}
              value={s.teams[i]}
              disabled={!s.league}
              onChange={(e) => update({ teams: s.teams.map((t, j) => (j === i ? e.target.value : t)) })}
            >
              <option value="">{!s.league ? "Pick a league first" : teams.length === 0 ? "Loading teams…" : "Pick a team…"}</option>
              {[...new Set([...teams, ...(s.teams[i] ? [s.teams[i]] : [])])].map((t) => (
                <option key={t} value={t}>
                  {t}
                </option>
              ))}
            </select>
          </TeamSlot>
        ))}
        <div className="flex flex-wrap items-end gap-2">
          <StructurePicker
            label="Shortcode structure"
            structure={s.structure}
            onStructure={(structure) => update({ structure })}
            coachCode={s.coachCode}
            staffCode={s.staffCode}
            onCodes={update}
          />
        </div>
        <TeamRowControls value={s.teamRows} onChange={(teamRows) => update({ teamRows })} sample={sample} />
        <CaptionStylePicker style={s.config.style} onChange={(style) => update({ config: { ...s.config, style } })} />
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={s.customColumns} onChange={(e) => update({ customColumns: e.target.checked })} />
          Customize export columns
        </label>
        <p className="tl-muted text-xs">
          Off, the Photo Mechanic file is shortcode, name, your caption style, number. Captions don’t need these; turn it on only to change the
          exported file.
        </p>
        {s.customColumns && (
          <ExportColumnsEditor columnCount={s.columnCount} config={s.config} onChange={(columnCount, config) => update({ columnCount, config })} />
        )}
        <div>
          <div className="font-medium">Custom code sets</div>
          <p className="tl-muted text-xs">Pick which code sets apply to this roster. Defaults come from the picked template's assignments if any.</p>
          <CodeSetPicker
            sets={sets}
            failed={false}
            picked={s.sets}
            onToggle={(id) => update({ sets: toggled(s.sets, id) })}
            empty="No code sets defined. Create one in the Custom codes tab."
          />
        </div>
        <MlbFlags positionBased={s.positionBased} numberBased={s.numberBased} onChange={(p) => update(p)} />
      </div>
    </ModalDialog>
  );
}
