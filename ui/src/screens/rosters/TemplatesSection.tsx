// The "Templates" section: roster templates listed with edit and delete,
// and the dialog that creates or edits one.
import { useCallback, useEffect, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { ModalDialog } from "../../frame/ModalDialog";
import { failedText, useToast } from "../../frame/toast";
import { call } from "./api";
import { DialogButtons, StructurePicker, TeamSlot } from "./dialogParts";
import { ExportColumnsEditor } from "./ExportColumnsEditor";
import { CodeSetPicker, toggled } from "./ImportWizard";
import { plural } from "./labels";
import { readColumnCount, readColumnsConfig, writeColumnsConfig, type ColumnsConfig } from "./outputColumns";
import { DEFAULT_TEAM_ROW_SETTING, readStructure, readTeamRowSetting, teamRowsText, type Structure, type TeamRowKind, type TeamRowSetting } from "./shortcodes";
import { parseDefaultTeams } from "./SetRosterDialog";
import { useAsk } from "./useAsk";
import { removeAndReload } from "./removeItem";
import type { CodeSet, RosterTemplate, RosterTemplateFields } from "../../host/contract";
import { DEFAULT_SLOT_CODES, jsonText } from "../../host/jsonText";
import { traceFailure } from "../../frame/activity";

export const SLOT_LABELS = ["HOME", "AWAY", "3", "4"];
export const TEAM_ROW_KINDS: { value: TeamRowKind; label: string }[] = [
  { value: "blank", label: "Leave blank" },
  { value: "players_of", label: "Players of {team}" },
  { value: "team_players", label: "{team} players" },
  { value: "custom", label: "Custom text…" },
];

export type TemplateForm = {
  name: string;
  description: string;
  league: string;
  teamCount: number;
  teams: string[];
  codes: string[];
  structure: Structure;
  coachCode: string;
  staffCode: string;
  teamRows: TeamRowSetting;
  columnCount: number;
  config: ColumnsConfig;
  sets: Set<number>;
  positionBased: boolean;
  numberBased: boolean;
};

export const NEW_TEMPLATE: TemplateForm = {
  name: "",
  description: "",
  league: "",
  teamCount: 2,
  teams: ["", "", "", ""],
  codes: ["h", "a", "", ""],
  structure: "prefix",
  coachCode: "hc",
  staffCode: "ac",
  teamRows: DEFAULT_TEAM_ROW_SETTING,
  columnCount: 2,
  config: {},
  sets: new Set(),
  positionBased: true,
  numberBased: false,
};

export function readSlotCodes(json: string): string[] {
  try {
    const v = JSON.parse(json);
    if (Array.isArray(v)) return [0, 1, 2, 3].map((i) => (typeof v[i] === "string" ? v[i] : ""));
  } catch {
    // text that does not parse falls through to the defaults
  }
  return [...DEFAULT_SLOT_CODES];
}

export function formOf(t: RosterTemplate, sets: number[]): TemplateForm {
  const teams = parseDefaultTeams(t.default_teams_json);
  return {
    name: t.name,
    description: t.description ?? "",
    league: t.league ?? "",
    teamCount: Math.min(4, Math.max(1, t.team_count)),
    teams: [0, 1, 2, 3].map((i) => teams[i] ?? ""),
    codes: readSlotCodes(t.shortcode_codes_json),
    structure: readStructure(t.shortcode_structure),
    coachCode: t.coach_code,
    staffCode: t.staff_code,
    teamRows: readTeamRowSetting(t.team_rows_json),
    columnCount: readColumnCount(t.column_count),
    config: readColumnsConfig(t.columns_config_json),
    sets: new Set(sets),
    positionBased: t.mlb_coach_position_based,
    numberBased: t.mlb_coach_number_based,
  };
}

// What a template form is saved as.
export function templateFields(f: TemplateForm): RosterTemplateFields {
  const n = f.teamCount;
  return {
    name: f.name.trim(),
    description: f.description.trim() || null,
    league: f.league.trim() || null,
    team_count: n,
    column_count: f.columnCount,
    columns_config_json: writeColumnsConfig(f.config, f.columnCount),
    shortcode_structure: f.structure,
    shortcode_codes_json: jsonText([0, 1, 2, 3].map((i) => (i < n ? f.codes[i] : ""))),
    coach_code: f.coachCode.trim() || "hc",
    staff_code: f.staffCode.trim() || "ac",
    mlb_coach_position_based: f.positionBased,
    mlb_coach_number_based: f.numberBased,
    default_teams_json: jsonText(f.teams.slice(0, n).filter((t) => t.trim() !== "")),
    team_rows_json: teamRowsText(f.teamRows),
  };
}

type League = { value: string; label: string };

// The leagues of the roster feed with their loading, empty and failed states.
export function useLeagues(): { leagues: League[]; note: string | null; retry: () => void } {
  const [attempt, setAttempt] = useState(0);
  const state = usePromised(
    () =>
      call("roster_snap_leagues", {}).then(
        (leagues) => ({ leagues, note: leagues.length === 0 ? "The Tarnsvale Roster Feed returned an empty league list." : null }),
        (e) => ({ leagues: [] as League[], note: String(e) }),
      ),
    [attempt],
  ) ?? { leagues: [], note: "Fetching leagues from the Tarnsvale Roster Feed…" };
  return { ...state, retry: () => setAttempt((a) => a + 1) };
}

export function useLeagueTeams(league: string): string[] {
  const answer = usePromised(
    league
      ? () =>
          call("roster_snap_teams", { league }).then(
            (teams) => ({ league, teams }),
            traceFailure("roster_snap_teams", { league, teams: [] as string[] }),
          )
      : null,
    [league],
  );
  return answer?.league === league ? answer.teams : [];
}

export function TemplateDialog({ template, onClose, onSaved }: { template: RosterTemplate | null; onClose: () => void; onSaved: () => void }) {
  const { showToast } = useToast();
  const [form, setForm] = useState<TemplateForm>(NEW_TEMPLATE);
  const [sets, setSets] = useState<CodeSet[] | null>(null);
  const [saving, setSaving] = useState(false);
  const { leagues, note, retry } = useLeagues();
  const teams = useLeagueTeams(form.league);
  const patch = (p: Partial<TemplateForm>) => setForm((f) => ({ ...f, ...p }));

  useEffect(() => {
    callCommand("code_sets_list").then(
      (l) => setSets([...l].sort((a, b) => a.name.localeCompare(b.name))),
      (e) => (traceFailure("code_sets_list")(e), setSets([])),
    );
    if (!template) return;
    callCommand("code_set_assignments_for_template", { templateId: template.id })
      .catch(traceFailure("code_set_assignments_for_template", [] as number[]))
      .then((ids) => setForm(formOf(template, ids)));
  }, [template]);

  const save = async () => {
    if (!form.name.trim()) {
      showToast("Name the template", "error");
      throw new Error("no name");
    }
    setSaving(true);
    try {
      const fields = templateFields(form);
      let id: number;
      if (template) {
        id = template.id;
        await callCommand("roster_templates_update", { input: { ...fields, id } });
      } else {
        id = await callCommand("roster_templates_create", { input: fields });
      }
      await callCommand("code_set_assignments_replace_for_template", { templateId: id, setIds: [...form.sets].sort((a, b) => a - b) });
      showToast(`${fields.name} ${template ? "saved" : "created"}`, "success");
      onSaved();
      onClose();
    } catch (e) {
      showToast(failedText("Save", e), "error");
      throw e;
    } finally {
      setSaving(false);
    }
  };

  const setSlot = (key: "teams" | "codes", i: number, v: string) =>
    setForm((f) => ({ ...f, [key]: f[key].map((x, j) => (j === i ? v : x)) }));

  return (
    <ModalDialog
      open
      onClose={onClose}
      title={template ? `Edit template · ${template.name}` : "New roster template"}
      widthClass="max-w-4xl"
      dirty={JSON.stringify(templateFields(form)) !== JSON.stringify(templateFields(NEW_TEMPLATE)) || form.sets.size > 0}
      onSave={save}
      actions={<DialogButtons onCancel={onClose} label="Save" disabled={saving} onPrimary={save} />}
    >
      <div className="max-h-[70vh] space-y-3 overflow-auto text-sm">
        <div className="grid grid-cols-2 gap-2">
          <label className="flex flex-col gap-1">
            <span className="font-medium">Template name</span>
            <input className="tl-input" aria-label="Template name" value={form.name} onChange={(e) => patch({ name: e.target.value })} />
          </label>
          <label className="flex flex-col gap-1">
            <span className="font-medium">Description</span>
            <input className="tl-input" aria-label="Description" value={form.description} onChange={(e) => patch({ description: e.target.value })} />
          </label>
        </div>
        <label className="flex flex-col gap-1">
          <span className="font-medium">League</span>
          <input className="tl-input" aria-label="League" list="tvl-template-leagues" value={form.league} onChange={(e) => patch({ league: e.target.value })} />
          <datalist id="tvl-template-leagues">
            {leagues.map((l) => (
              <option key={l.value} value={l.value}>
                {l.label}
              </option>
            ))}
          </datalist>
          {note && (
            <span className="tl-muted text-xs">
              {note}{" "}
              <button type="button" className="tl-link" onClick={retry}>
                Retry
              </button>
            </span>
          )}
        </label>
        <div className="flex items-center gap-1">
          <span className="font-medium">Teams</span>
          {[1, 2, 3, 4].map((n) => (
            <button
              key={n}
              type="button"
              aria-label={`Team count ${n}`}
              className={`tl-btn ${form.teamCount === n ? "tl-btn-primary" : "tl-btn-secondary"}`}
              onClick={() => patch({ teamCount: n })}
            >
              {n}
            </button>
          ))}
        </div>
        <datalist id="tvl-template-teams">
          {teams.map((t) => (
            <option key={t} value={t} />
          ))}
        </datalist>
        {SLOT_LABELS.slice(0, form.teamCount).map((label, i) => (
          <TeamSlot key={label} label={label} code={form.codes[i]} onCode={(v) => setSlot("codes", i, v)}>
            <input
              className="tl-input flex-1"
              aria-label={`Team ${label}`}
              list="tvl-template-teams"
              value={form.teams[i]}
              onChange={(e) => setSlot("teams", i, e.target.value)}
            />
          </TeamSlot>
        ))}
        <div className="flex flex-wrap items-end gap-2">
          <StructurePicker
            label="Shortcode structure"
            structure={form.structure}
            onStructure={(structure) => patch({ structure })}
            coachCode={form.coachCode}
            staffCode={form.staffCode}
            onCodes={patch}
            hints
          />
        </div>
        <TeamRowControls value={form.teamRows} onChange={(teamRows) => patch({ teamRows })} />
        <ExportColumnsEditor columnCount={form.columnCount} config={form.config} onChange={(columnCount, config) => patch({ columnCount, config })} />
        <div>
          <div className="mb-1 font-medium">Code sets</div>
          <CodeSetPicker sets={sets} failed={false} picked={form.sets} onToggle={(id) => patch({ sets: toggled(form.sets, id) })} empty="No code sets defined. Create one in the Custom codes tab." />
        </div>
        <MlbFlags positionBased={form.positionBased} numberBased={form.numberBased} onChange={(p) => patch(p)} />
      </div>
    </ModalDialog>
  );
}

export function TeamRowControls({ value, onChange, sample }: { value: TeamRowSetting; onChange: (v: TeamRowSetting) => void; sample?: string }) {
  return (
    <div className="space-y-1">
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={value.enabled} onChange={(e) => onChange({ ...value, enabled: e.target.checked })} />
        Add a team row per team (code = the team’s prefix/suffix)
      </label>
      {value.enabled && (
        <div className="flex flex-wrap items-center gap-2">
          <label className="flex items-center gap-1 text-xs">
            Team row column C
            <select className="tl-input" value={value.kind} onChange={(e) => onChange({ ...value, kind: e.target.value as TeamRowKind })}>
              {TEAM_ROW_KINDS.map((k) => (
                <option key={k.value} value={k.value}>
                  {k.label}
                </option>
              ))}
            </select>
          </label>
          {value.kind === "custom" ? (
            <input
              className="tl-input"
              aria-label="Custom text — tokens {team}, {team_the}"
              placeholder="Players of {team_the}"
              value={value.text}
              onChange={(e) => onChange({ ...value, text: e.target.value })}
            />
          ) : (
            sample !== undefined && <span className="tl-muted text-xs">e.g. {sample || "(blank)"}</span>
          )}
        </div>
      )}
    </div>
  );
}

export function MlbFlags({
  positionBased,
  numberBased,
  onChange,
}: {
  positionBased: boolean;
  numberBased: boolean;
  onChange: (p: { positionBased?: boolean; numberBased?: boolean }) => void;
}) {
  return (
    <div className="space-y-1">
      <div className="font-medium">MLB coach handling</div>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={positionBased} onChange={(e) => onChange({ positionBased: e.target.checked })} />
        Position-based shortcodes <span className="tl-muted text-xs">Position code in the shortcode, full title in long form.</span>
      </label>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={numberBased} onChange={(e) => onChange({ numberBased: e.target.checked })} />
        Number-based shortcodes <span className="tl-muted text-xs">Adds a second line with jersey # in the long-form column.</span>
      </label>
    </div>
  );
}

export default function TemplatesSection() {
  const { showToast } = useToast();
  const [dialog, ask] = useAsk();
  const [templates, setTemplates] = useState<RosterTemplate[]>([]);
  const [editing, setEditing] = useState<RosterTemplate | null | "new">(null);
  const load = useCallback(
    () => callCommand("roster_templates_list").then(setTemplates, (e) => showToast(failedText("Templates load", e), "error")),
    [showToast],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const remove = async (t: RosterTemplate) => {
    const ok = await ask({
      title: "Delete template",
      body: <p>{`Delete template "${t.name}"? Rosters built from it keep working — they just lose the template link.`}</p>,
      buttons: [
        { label: "Cancel", value: "" },
        { label: "Delete", value: "delete", kind: "danger" },
      ],
    });
    if (ok !== "delete") return;
    await removeAndReload(t.name, () => callCommand("roster_templates_delete", { id: t.id }), showToast, load);
  };

  return (
    <div className="space-y-3">
      <div className="flex items-center gap-2">
        <h1 className="text-xl font-semibold" data-testid="screen-title">
          Templates
        </h1>
        <button type="button" className="tl-btn tl-btn-primary" onClick={() => setEditing("new")}>
          + New template
        </button>
      </div>
      {templates.length === 0 ? (
        <p className="tl-muted">No templates yet. Create one here, or check "Also save this setup as a template" in the Bind Roster modal.</p>
      ) : (
        <ul className="divide-y rounded border" style={{ borderColor: "var(--tl-border)" }}>
          {templates.map((t) => {
            const teams = parseDefaultTeams(t.default_teams_json).length;
            return (
              <li key={t.id} className="flex items-center gap-3 px-3 py-2" data-testid="template-line">
                <div className="min-w-0 flex-1">
                  <div className="font-medium">{t.name}</div>
                  <div className="tl-muted text-xs">
                    {t.shortcode_structure} · {t.column_count} col{plural(t.column_count)} · {t.team_count} team{plural(t.team_count)}
                    {t.league ? ` · ${t.league}` : ""} · {teams} default team{plural(teams)}
                    {t.description ? ` · ${t.description}` : ""}
                  </div>
                </div>
                <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setEditing(t)}>
                  Edit
                </button>
                <button type="button" className="tl-btn tl-btn-secondary tl-danger" onClick={() => void remove(t)}>
                  Delete
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {editing !== null && <TemplateDialog template={editing === "new" ? null : editing} onClose={() => setEditing(null)} onSaved={() => void load()} />}
      {dialog}
    </div>
  );
}
