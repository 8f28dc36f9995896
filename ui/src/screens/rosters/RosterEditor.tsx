// The roster editor at /rosters/:id: teams and their codes, shortcode
// structure, export columns, code sets and rows, all edited locally and
// written with one Save.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router-dom";
import { registerLeaveGuard, requestLeave } from "../../frame/leaveGuard";
import { failedText, useToast, useToastAutoDismiss } from "../../frame/toast";
import { call, rosterApi, saveDialog, type CodeSet, type CodeSetRow, type Roster } from "./api";
import { ExportColumnsEditor } from "./ExportColumnsEditor";
import {
  editCustomCell,
  hasCustomCols,
  headerSortClick,
  headerSorted,
  INITIAL_HEADER_SORT,
  loadOrder,
  ORDER_KEYS,
  orderRows,
  rebuildCodes,
  saveProblems,
  saveRoster,
  teamChecks,
  teamsToAdd,
  toWorkRow,
  type CellMemory,
  type EditorState,
  type HeaderKey,
  type HeaderSort,
  type Order,
  type OrderKey,
  type WorkRow,
  type WorkTeam,
} from "./editorRules";
import { exportFileName, plural, sourceLabel } from "./labels";
import {
  byCode,
  COLUMN_LETTERS,
  customCols,
  loadExportTable,
  positionDictionary,
  readColumnCount,
  readColumnsConfig,
  resolveTeamTokens,
  rowCellsText,
  writeColumnsConfig,
  type ColumnsConfig,
  type ExportTable,
} from "./outputColumns";
import { FIELD_LABELS, readHeld, refreshSummary, type TrackedField } from "./refresh";
import { askAndRefresh, exportStoredRoster, refreshFailure } from "./RosterLibrary";
import { collisionGroups, readStructure, teamRowOf, type Structure } from "./shortcodes";
import { pathPrompt, useAsk } from "./useAsk";
import { copyRosterLocally, publishRoster, shareFailed } from "../teamLibrary/publish";
import { LOCKED_TIP, useShareState } from "../teamLibrary/shareUi";
import { CloseIcon } from "../../frame/icons";
import { traceFailure } from "../../frame/activity";

type Loaded = EditorState & { codeSets: CodeSet[]; setRows: Record<number, CodeSetRow[]> };

function snapshotOf(s: EditorState): string {
  return JSON.stringify([
    s.name,
    s.teams,
    s.rows,
    [...s.setIds].sort((a, b) => a - b),
    s.columnCount,
    writeColumnsConfig(s.config, s.columnCount),
    s.structure,
    s.coachCode,
    s.staffCode,
  ]);
}

async function loadEditor(id: number): Promise<Loaded | null> {
  const [roster, teams, rows, assigned, codeSets] = await Promise.all([
    rosterApi.get(id),
    rosterApi.teamSettings(id),
    rosterApi.rows(id),
    rosterApi.codeSetIds(id),
    rosterApi.codeSets().catch(traceFailure("code sets", [] as CodeSet[])),
  ]);
  if (!roster) return null;
  let setIds = assigned;
  if (setIds.length === 0 && roster.template_id != null) {
    setIds = await rosterApi.templateCodeSetIds(roster.template_id).catch(traceFailure("template code sets", [] as number[]));
  }
  const setRows: Record<number, CodeSetRow[]> = {};
  await Promise.all(
    setIds.map(async (sid) => {
      const r = await rosterApi.codeSetRows(sid).catch(traceFailure("code set rows", [] as CodeSetRow[]));
      setRows[sid] = [...r].sort(byCode);
    }),
  );
  const leagueTeams =
    roster.source_kind === "snap" && roster.league ? await rosterApi.snapTeams(roster.league).catch(traceFailure("league teams", [])) : [];
  return {
    roster,
    name: roster.name,
    teams: teams.map((t) => ({ id: t.id, team_name: t.team_name, prefix: t.prefix, suffix: t.suffix })),
    rows: loadOrder(rows.map(toWorkRow)),
    setIds,
    columnCount: readColumnCount(roster.column_count),
    config: readColumnsConfig(roster.columns_config_json),
    structure: readStructure(roster.shortcode_structure),
    coachCode: roster.coach_code || "hc",
    staffCode: roster.staff_code || "ac",
    leagueTeams,
    codeSets,
    setRows,
  };
}

export default function RosterEditor() {
  const { id: idText } = useParams();
  const id = Number(idText);
  if (!idText || !/^\d+$/.test(idText) || !Number.isSafeInteger(id)) {
    return <p className="p-6">Invalid roster id.</p>;
  }
  return <Editor key={id} id={id} />;
}

function Editor({ id }: { id: number }) {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const [dialog, ask] = useAsk();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [state, setState] = useState<EditorState | null>(null);
  const [snapshot, setSnapshot] = useState("");
  const [view, setView] = useState<"output" | "fields">("output");
  const [output, setOutput] = useState<ExportTable | "loading" | "error">("loading");
  const [order, setOrder] = useState<Order>({ primary: "", primaryDesc: false, secondary: "", secondaryDesc: false });
  const [headerSort, setHeaderSort] = useState<HeaderSort>(INITIAL_HEADER_SORT);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const { share, reloadShare } = useShareState("roster");
  const [sharing, setSharing] = useState(false);
  const memory = useRef<CellMemory | null>(null);

  const dirty = state !== null && snapshotOf(state) !== snapshot;
  const dirtyRef = useRef(false);
  dirtyRef.current = dirty;
  useEffect(() => registerLeaveGuard(() => dirtyRef.current, "This roster"), []);

  const rebuildOutput = useCallback(() => {
    setOutput("loading");
    loadExportTable(id, call).then(setOutput, (e) => (traceFailure("roster export table")(e), setOutput("error")));
  }, [id]);

  const reload = useCallback(async () => {
    try {
      const l = await loadEditor(id);
      if (!l) {
        showToast(`Roster ${id} not found`, "error");
        navigate("/rosters");
        return;
      }
      setLoaded(l);
      setState(l);
      setSnapshot(snapshotOf(l));
      setSelected(new Set());
      rebuildOutput();
    } catch (e) {
      showToast(failedText("Load", e), "error");
    }
  }, [id, navigate, rebuildOutput, showToast]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const problems = state ? saveProblems(state.name, state.rows) : { name: false, collisions: 0, blank: 0 };
  useToastAutoDismiss("validate-roster-name", !problems.name);
  useToastAutoDismiss("validate-roster-collisions", problems.collisions === 0);
  useToastAutoDismiss("validate-roster-blank-codes", problems.blank === 0);

  const adding = useMemo(() => (state ? teamsToAdd(state.roster, state.teams, state.leagueTeams) : []), [state]);
  const teamErrors = state ? teamChecks(state.teams, state.structure, adding) : [];
  const collisionSet = useMemo(
    () => new Set(state ? collisionGroups(state.rows.map((r) => r.shortcode)).collisions : []),
    [state],
  );

  if (!state || !loaded) {
    return <p className="p-6">Loading…</p>;
  }
  const roster: Roster = state.roster;
  const feedRoster = roster.source_kind === "snap";
  const patch = (p: Partial<EditorState>) => setState((s) => (s ? { ...s, ...p } : s));
  const setRows = (rows: WorkRow[]) => patch({ rows });
  const setRow = (key: string, p: Partial<WorkRow>) =>
    setState((s) => (s ? { ...s, rows: s.rows.map((r) => (r.key === key ? { ...r, ...p } : r)) } : s));
  const setTeams = (teams: WorkTeam[]) => patch({ teams });
  const dictionary = positionDictionary(roster.league);
  const customGrid = state.rows.some((r) => hasCustomCols(r) && !teamRowOf(r.custom_json));
  const codeCtx = {
    structure: state.structure,
    coachCode: state.coachCode,
    staffCode: state.staffCode,
    league: roster.league,
  };

  const save = async () => {
    if (problems.name) {
      showToast("Give the roster a name", "error", { id: "validate-roster-name" });
      return;
    }
    if (problems.collisions) {
      showToast(`${problems.collisions} shortcode collision${plural(problems.collisions)} — fix before saving`, "error", {
        id: "validate-roster-collisions",
      });
      return;
    }
    if (problems.blank) {
      showToast(`${problems.blank} row${plural(problems.blank)} have no shortcode`, "error", {
        id: "validate-roster-blank-codes",
      });
      return;
    }
    setSaving(true);
    try {
      const message = await saveRoster(state, rosterApi);
      showToast(message, "success");
      await reload();
    } catch (e) {
      showToast(failedText("Save", e), "error");
    } finally {
      setSaving(false);
    }
  };

  const cancel = () => {
    setState(loaded);
    setSelected(new Set());
  };

  const exportAs = async (kind: "tsv" | "txt" | "xlsx") => {
    const titles = { tsv: "Export roster TSV", txt: "Export roster TXT (tab-delimited)", xlsx: "Export roster XLSX" };
    const filters = { tsv: "TSV", txt: "Tab-delimited text", xlsx: "Excel" };
    try {
      const path = await saveDialog(
        titles[kind],
        exportFileName(roster.name, kind),
        [{ name: filters[kind], extensions: [kind] }],
        pathPrompt(ask),
      );
      if (!path) return;
      const { count, defaultLayout } = await exportStoredRoster(roster, path, kind);
      showToast(`Exported ${count} row${plural(count)}${defaultLayout ? " · default layout (no template bound)" : ""}`, "success");
    } catch (e) {
      showToast(failedText("Export", e), "error");
    }
  };

  const refresh = async () => {
    if (dirty) {
      const go = await ask({
        title: "Refresh roster",
        body: <p>You have unsaved edits. Refreshing will discard them. Continue?</p>,
        buttons: [
          { label: "Cancel", value: "" },
          { label: "Continue", value: "go", kind: "primary" },
        ],
      });
      if (go !== "go") return;
    }
    try {
      const result = await askAndRefresh(roster.id, ask, {
        title: "Refresh roster",
        body: (n) => (n === 1 ? "1 row on this roster has a manual correction." : `${n} rows on this roster have manual corrections.`),
        keep: "corrected fields stay as you typed them. Everything else updates: new players, players who left, changes elsewhere on the same row.",
        feed: "takes the feed’s values for everything and drops the corrections. This can’t be undone from here, though the roster’s previous version is still readable and existing tags still resolve against it.",
      });
      if (!result) return;
      showToast(`Refreshed: ${result.rowCount} rows${refreshSummary(result)}`, "success");
      await reload();
    } catch (e) {
      showToast(refreshFailure(e), "error");
    }
  };

  const applyCodes = async () => {
    const { codes, changed } = rebuildCodes(state.rows, state.teams, codeCtx);
    if (changed === 0) {
      showToast("Shortcodes already match the current settings", "info");
      return;
    }
    const ok = await ask({
      title: "Rebuild shortcodes",
      body: (
        <>
          <p>{changed === 1 ? "1 shortcode will change." : `${changed} shortcodes will change.`}</p>
          <ul className="list-disc pl-5">
            <li>Each code is rebuilt from the structure, that team&apos;s prefix and the coach codes.</li>
            <li>Duplicates get a letter in every member of the group (the side of the ball in football).</li>
            <li>Hand-typed codes are replaced too; action-code rows keep their codes.</li>
            <li>Nothing is written until Save.</li>
          </ul>
        </>
      ),
      buttons: [
        { label: "Cancel", value: "" },
        { label: `Rebuild ${changed}`, value: "go", kind: "primary" },
      ],
    });
    if (ok !== "go") return;
    setRows(state.rows.map((r, i) => ({ ...r, shortcode: codes[i] })));
    setView("fields");
    showToast(`Rebuilt ${changed} shortcode${plural(changed)} — review, then Save`, "success");
  };

  const addRow = (common: boolean) => {
    const row = toWorkRow({
      team: common ? "" : (state.teams[0]?.team_name ?? ""),
      is_common_code: common,
      custom_json: customGrid ? rowCellsText(["", "", "", "", ""], null) : null,
    });
    setRows([row, ...state.rows]);
    setSelected(new Set());
    setView("fields");
  };

  const markCommon = (flag: boolean, keys?: Set<string>) => {
    const target = keys ?? selected;
    setRows(state.rows.map((r) => (target.size === 0 || target.has(r.key) ? { ...r, is_common_code: flag } : r)));
  };

  const moveTeam = (i: number, j: number) => {
    const t = [...state.teams];
    [t[i], t[j]] = [t[j], t[i]];
    setTeams(t);
  };

  const gridRows = headerSorted(state.rows, headerSort, !customGrid);
  const highestCol = Math.max(
    1,
    ...state.rows.map((r) => {
      const c = customCols(r.custom_json);
      if (!c) return 0;
      let w = 0;
      c.forEach((v, i) => v.trim() && (w = i + 1));
      return w;
    }),
  );

  const sortHeader = (label: string, key: HeaderKey, extra?: React.ReactNode) => {
    const at = headerSort.findIndex((k) => k.key === key);
    const mark = at < 0 ? "" : headerSort[at].desc ? " ▼" : " ▲";
    return (
      <th className="px-1 text-left whitespace-nowrap">
        <span
          className="cursor-pointer select-none"
          onClick={(e) => setHeaderSort(headerSortClick(headerSort, key, e.shiftKey))}
        >
          {label}
          {mark}
        </span>
        {extra}
      </th>
    );
  };

  const teamLocked = share.locked.has(id);
  const teamVersion = share.versions.get(id);
  const canSave = dirty && teamErrors.length === 0 && !saving && !teamLocked;
  const shareTip =
    teamVersion === undefined
      ? "Send this roster to every machine on your team. It arrives as a roster version, so nobody's tags change."
      : dirty
        ? "Shares the last saved version. Unsaved edits here won't be included until you save and share again."
        : `Shared with the team (v${teamVersion}). Push the saved roster again as a new version.`;
  const shareWithTeam = async () => {
    setSharing(true);
    try {
      const r = await publishRoster(id);
      showToast(
        r.version === 1 ? `${roster.name || "Roster"} shared with the team. It reaches each machine at its next check-in.` : `Team copy updated (v${r.version}). Machines get it as a new roster version.`,
        "success",
      );
    } catch (e) {
      showToast(shareFailed(e), "error");
    } finally {
      setSharing(false);
      reloadShare();
    }
  };
  const copyLocally = async () => {
    try {
      const copy = await copyRosterLocally(id);
      showToast("Local copy made. You're now editing the copy.", "success");
      navigate(`/rosters/${copy}`);
    } catch (e) {
      showToast(`Copy failed: ${typeof e === "string" ? e : String(e)}`, "error");
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="border-b p-4" style={{ borderColor: "var(--tl-border)" }}>
        <div className="flex flex-wrap items-center gap-2">
          <button
            type="button"
            className="tl-link text-sm"
            onClick={() => {
              if (!requestLeave(() => navigate("/rosters"))) navigate("/rosters");
            }}
          >
            ← Rosters
          </button>
          <input
            aria-label="Roster name"
            className="tl-input min-w-64 text-lg font-semibold"
            value={state.name}
            onChange={(e) => patch({ name: e.target.value })}
          />
          <div className="ml-auto flex flex-wrap gap-2">
            {feedRoster && roster.league && (
              <button type="button" className="tl-btn tl-btn-secondary" disabled={teamLocked} title={teamLocked ? LOCKED_TIP : undefined} onClick={() => void refresh()}>
                Refresh Roster
              </button>
            )}
            <button type="button" className="tl-btn tl-btn-secondary" disabled={roster.row_count === 0 || sharing} title={shareTip} onClick={() => void shareWithTeam()}>
              {teamVersion === undefined ? "Share with team" : "Update team copy"}
            </button>
            {(["tsv", "txt", "xlsx"] as const).map((k) => (
              <button
                key={k}
                type="button"
                className="tl-btn tl-btn-secondary"
                disabled={roster.row_count === 0}
                onClick={() => void exportAs(k)}
              >
                Export {k.toUpperCase()}
              </button>
            ))}
            <button type="button" className="tl-btn tl-btn-secondary" disabled={!dirty} onClick={cancel}>
              Cancel
            </button>
            <button
              type="button"
              className="tl-btn tl-btn-primary"
              disabled={!canSave}
              title={teamLocked ? "Locked by your team — copy it to edit locally" : teamErrors.join(" ")}
              onClick={() => void save()}
            >
              Save
            </button>
          </div>
        </div>
        {teamLocked && (
          <div className="mt-2 flex items-center gap-3 rounded border border-[color:var(--tl-border)] px-3 py-2 text-sm" data-testid="team-locked-banner">
            <span>Shared by your team and locked. Edits here are replaced at the next sync.</span>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void copyLocally()}>
              Copy to edit locally
            </button>
          </div>
        )}
        <div className="tl-muted mt-1 text-xs" data-testid="roster-info">
          {roster.league ? `${roster.league} · ` : ""}source: {sourceLabel(roster.source_kind, roster.source_file)}
          {roster.last_fetched_at ? ` · fetched ${roster.last_fetched_at}` : ""} · {roster.row_count} rows
        </div>
      </header>
      <div className="flex min-h-0 flex-1">
        <aside className="w-96 shrink-0 space-y-5 overflow-auto border-r p-4 text-sm" style={{ borderColor: "var(--tl-border)" }}>
          <section aria-label="Teams" className="space-y-2">
            <h3 className="font-semibold">Teams</h3>
            {feedRoster && roster.league && (
              <p className="tl-muted text-xs">
                Pick from the {roster.league} teams. A team added here brings its players in when you Save, with codes built
                from its prefix below.
              </p>
            )}
            {state.teams.length === 0 && (
              <p className="tl-muted text-xs">No teams on this roster. Add one to give common codes a value for {"{team1}"}.</p>
            )}
            {state.teams.map((t, i) => (
              <div key={t.id} className="flex items-center gap-1">
                <span className="tl-muted w-16 font-mono text-xs">{`{team${i + 1}}`}</span>
                {feedRoster && state.leagueTeams.length > 0 ? (
                  <select
                    aria-label={`Team ${i + 1}`}
                    className="tl-input flex-1"
                    value={t.team_name}
                    onChange={(e) => setTeams(state.teams.map((x) => (x.id === t.id ? { ...x, team_name: e.target.value } : x)))}
                  >
                    {t.team_name && !state.leagueTeams.includes(t.team_name) && (
                      <option value={t.team_name}>{t.team_name} (not in feed)</option>
                    )}
                    {!t.team_name && <option value="" />}
                    {state.leagueTeams.map((n) => (
                      <option key={n} value={n}>
                        {n}
                      </option>
                    ))}
                  </select>
                ) : (
                  <input
                    aria-label={`Team ${i + 1}`}
                    className="tl-input flex-1"
                    value={t.team_name}
                    onChange={(e) => setTeams(state.teams.map((x) => (x.id === t.id ? { ...x, team_name: e.target.value } : x)))}
                  />
                )}
                {adding.includes(t.team_name.trim()) && <span className="tl-muted rounded border px-1 text-xs">players on Save</span>}
                <button type="button" className="tl-icon-button" title="Move up" disabled={i === 0} onClick={() => moveTeam(i, i - 1)}>
                  ↑
                </button>
                <button
                  type="button"
                  className="tl-icon-button"
                  title="Move down"
                  disabled={i === state.teams.length - 1}
                  onClick={() => moveTeam(i, i + 1)}
                >
                  ↓
                </button>
                <button
                  type="button"
                  className="tl-icon-button"
                  title="Remove team"
                  onClick={() => setTeams(state.teams.filter((x) => x.id !== t.id))}
                >
                  <CloseIcon />
                </button>
              </div>
            ))}
            {state.teams.length < 4 && !teamLocked && (
              <button
                type="button"
                className="tl-btn tl-btn-secondary"
                onClick={() =>
                  setTeams([
                    ...state.teams,
                    { id: -((Date.now() % 100000) + state.teams.length), team_name: "", prefix: "", suffix: "" },
                  ])
                }
              >
                + Add team
              </button>
            )}
            {teamErrors.map((e) => (
              <p key={e} className="tl-danger text-xs" role="alert">
                {e}
              </p>
            ))}
          </section>
          {state.teams.length > 0 && (
            <section aria-label="Team codes" className="space-y-1">
              <h3 className="font-semibold">Team codes</h3>
              {state.teams.map((t, i) => (
                <div key={t.id} className="flex items-center gap-2">
                  <span className="w-28 truncate">{t.team_name || `{team${i + 1}}`}</span>
                  <input
                    aria-label={`Prefix of ${t.team_name}`}
                    className="tl-input w-20"
                    maxLength={6}
                    placeholder="prefix"
                    value={t.prefix}
                    onChange={(e) => setTeams(state.teams.map((x) => (x.id === t.id ? { ...x, prefix: e.target.value } : x)))}
                  />
                  <input
                    aria-label={`Suffix of ${t.team_name}`}
                    className="tl-input w-20"
                    maxLength={6}
                    placeholder="suffix"
                    value={t.suffix}
                    onChange={(e) => setTeams(state.teams.map((x) => (x.id === t.id ? { ...x, suffix: e.target.value } : x)))}
                  />
                </div>
              ))}
            </section>
          )}
          <section aria-label="Shortcode structure" className="space-y-2">
            <h3 className="font-semibold">Shortcode structure</h3>
            <div className="flex gap-1">
              {(["none", "prefix", "suffix"] as Structure[]).map((s) => (
                <button
                  key={s}
                  type="button"
                  aria-pressed={state.structure === s}
                  className={`tl-btn tl-btn-secondary ${state.structure === s ? "tl-choice-on" : ""}`}
                  onClick={() => patch({ structure: s })}
                >
                  {s[0].toUpperCase() + s.slice(1)}
                </button>
              ))}
            </div>
            <p className="tl-muted text-xs">
              Where a team&apos;s code sits relative to the number. Existing shortcodes are stored per row, so changing this
              only affects them when you apply it.
            </p>
            {state.structure !== "none" && (
              <div className="flex gap-3">
                <label>
                  HC prefix{" "}
                  <input className="tl-input w-16" value={state.coachCode} onChange={(e) => patch({ coachCode: e.target.value })} />
                </label>
                <label>
                  Staff prefix{" "}
                  <input className="tl-input w-16" value={state.staffCode} onChange={(e) => patch({ staffCode: e.target.value })} />
                </label>
              </div>
            )}
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void applyCodes()}>
              Apply to all shortcodes
            </button>
            <p className="tl-muted text-xs">
              Rewrites the Code column below, hand-typed codes included. Nothing is written until you Save, and Cancel undoes
              it.
            </p>
          </section>
          <ExportColumnsEditor
            columnCount={state.columnCount}
            config={state.config}
            onChange={(columnCount: number, config: ColumnsConfig) => patch({ columnCount, config })}
          />
          <section aria-label="Code sets" className="space-y-1">
            <h3 className="font-semibold">Code sets</h3>
            {loaded.codeSets.length === 0 ? (
              <p className="tl-muted text-xs">No code sets yet — build one on the Rosters page → Custom codes tab.</p>
            ) : (
              loaded.codeSets.map((cs) => (
                <label key={cs.id} className="flex items-center gap-2">
                  <input
                    type="checkbox"
                    checked={state.setIds.includes(cs.id)}
                    onChange={(e) =>
                      patch({ setIds: e.target.checked ? [...state.setIds, cs.id] : state.setIds.filter((x) => x !== cs.id) })
                    }
                  />
                  {cs.name}
                  <span className="tl-muted text-xs">
                    {cs.column_count} columns · {cs.row_count} rows
                  </span>
                </label>
              ))
            )}
            {state.setIds.some((sid) => loaded.setRows[sid]?.length) && (
              <div>
                <h4 className="mt-2 font-medium">Custom codes</h4>
                {state.setIds.map((sid) => {
                  const set = loaded.codeSets.find((c) => c.id === sid);
                  const width = Math.min(6, Math.max(2, set?.column_count ?? 2)) - 1;
                  return (loaded.setRows[sid] ?? []).map((r) => (
                    <div key={`${sid}-${r.id}`} className="flex gap-2 font-mono text-xs">
                      <span className="w-16">{r.code}</span>
                      {(["col_b", "col_c", "col_d", "col_e", "col_f"] as const).slice(0, width).map((k) => (
                        <span key={k} className="truncate">
                          {resolveTeamTokens(
                            r[k] ?? "",
                            state.teams.map((t, i) => ({ team_name: t.team_name, sort_index: i })),
                            roster.league,
                          )}
                        </span>
                      ))}
                    </div>
                  ));
                })}
              </div>
            )}
          </section>
        </aside>
        <section className="flex min-w-0 flex-1 flex-col">
          <div className="flex flex-wrap items-center gap-2 border-b p-2 text-sm" style={{ borderColor: "var(--tl-border)" }}>
            <div role="tablist" className="flex gap-1">
              {(["output", "fields"] as const).map((v) => (
                <button
                  key={v}
                  role="tab"
                  aria-selected={view === v}
                  type="button"
                  className={`tl-btn tl-btn-secondary ${view === v ? "tl-choice-on" : ""}`}
                  onClick={() => {
                    setView(v);
                    if (v === "output") rebuildOutput();
                  }}
                >
                  {v === "output" ? "Output" : "Fields"}
                </button>
              ))}
            </div>
            <label className="ml-2">
              Order{" "}
              <select
                aria-label="Order by"
                className="tl-input"
                value={order.primary}
                onChange={(e) => {
                  const o = { ...order, primary: e.target.value as OrderKey };
                  setOrder(o);
                  setRows(orderRows(state.rows, o));
                }}
              >
                {ORDER_KEYS.map((k) => (
                  <option key={k.value} value={k.value}>
                    {k.label}
                  </option>
                ))}
              </select>
            </label>
            <button
              type="button"
              className="tl-icon-button"
              title="Reverse the order"
              onClick={() => {
                const o = { ...order, primaryDesc: !order.primaryDesc };
                setOrder(o);
                setRows(orderRows(state.rows, o));
              }}
            >
              {order.primaryDesc ? "↓" : "↑"}
            </button>
            <select
              aria-label="Then by"
              className="tl-input"
              value={order.secondary}
              onChange={(e) => {
                const o = { ...order, secondary: e.target.value as OrderKey };
                setOrder(o);
                setRows(orderRows(state.rows, o));
              }}
            >
              {ORDER_KEYS.map((k) => (
                <option key={k.value} value={k.value}>
                  {k.value ? `Then ${k.label}` : "Then — none"}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="tl-icon-button"
              title="Reverse the second order"
              onClick={() => {
                const o = { ...order, secondaryDesc: !order.secondaryDesc };
                setOrder(o);
                setRows(orderRows(state.rows, o));
              }}
            >
              {order.secondaryDesc ? "↓" : "↑"}
            </button>
            <div className="ml-auto flex gap-2">
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => addRow(false)}>
                + Add row
              </button>
              <button type="button" className="tl-btn tl-btn-secondary" onClick={() => addRow(true)}>
                + Add common code
              </button>
              {selected.size > 0 && (
                <>
                  <button type="button" className="tl-btn tl-btn-secondary" onClick={() => markCommon(true)}>
                    Mark as common codes
                  </button>
                  <button type="button" className="tl-btn tl-btn-secondary" onClick={() => markCommon(false)}>
                    Unmark
                  </button>
                </>
              )}
            </div>
          </div>
          <div className="min-h-0 flex-1 overflow-auto p-2">
            {view === "output" ? (
              <OutputView output={output} dirty={dirty} />
            ) : (
              <>
                {feedRoster && (
                  <p className="tl-muted mb-2 text-xs">
                    Edit any name, number, position or team and it’s kept as a manual correction — a refresh won’t overwrite
                    it. Held fields show an amber mark and a count in the Held column; click the count to go back to tracking
                    the feed. Corrections release themselves once the feed catches up.
                  </p>
                )}
                {feedRoster && dictionary && (
                  <details className="mb-2 text-xs">
                    <summary>{roster.league} position codes — type these in Pos to change what the long forms say</summary>
                    <div className="flex flex-wrap gap-x-4">
                      {Object.entries(dictionary).map(([k, v]) => (
                        <span key={k}>
                          <b>{k}</b> {v}
                        </span>
                      ))}
                    </div>
                  </details>
                )}
                {customGrid ? (
                  <CustomGrid
                    rows={state.rows}
                    width={highestCol}
                    selected={selected}
                    setSelected={setSelected}
                    collisions={collisionSet}
                    memory={memory}
                    setRow={setRow}
                    replaceRow={(row) => setRows(state.rows.map((r) => (r.key === row.key ? row : r)))}
                  />
                ) : (
                  <table className="w-full text-sm" data-testid="rows-grid">
                    <thead>
                      <tr>
                        <th />
                        {sortHeader("Shortcode", "shortcode")}
                        {sortHeader(
                          "Type",
                          "type",
                          <>
                            {" "}
                            <button type="button" className="tl-link text-xs" onClick={() => markCommon(false, selected)}>
                              all Person
                            </button>{" "}
                            <button type="button" className="tl-link text-xs" onClick={() => markCommon(true, selected)}>
                              all Code
                            </button>
                          </>,
                        )}
                        {sortHeader("#", "jersey")}
                        {sortHeader("First", "first_name")}
                        {sortHeader("Last", "last_name")}
                        {sortHeader("Team", "team")}
                        {sortHeader("Pos", "position")}
                        <th className="px-1 text-left">Prefix</th>
                        <th className="px-1 text-left">Suffix</th>
                        {feedRoster && <th className="px-1 text-left">Held</th>}
                        <th />
                      </tr>
                    </thead>
                    <tbody>
                      {gridRows.map((r) => {
                        const held = readHeld(r.locked_fields);
                        const bad = !r.shortcode.trim() || collisionSet.has(r.shortcode.trim());
                        const input = (field: "shortcode" | "jersey" | "first_name" | "last_name" | "team" | "position", w: string, title?: string) => (
                          <td className="px-1">
                            <span className="flex items-center gap-0.5">
                              <input
                                aria-label={`${field} of ${r.shortcode || "new row"}`}
                                className={`tl-input ${w} ${field === "shortcode" && bad ? "border-red-500" : ""}`}
                                value={r[field]}
                                title={title}
                                onChange={(e) => setRow(r.key, { [field]: e.target.value })}
                              />
                              {feedRoster && held.includes(field as TrackedField) && (
                                <span
                                  className="text-amber-500"
                                  title={`${FIELD_LABELS[field as TrackedField]} is your correction — a refresh won't overwrite it. It goes back to tracking the feed on its own once the feed matches.`}
                                >
                                  ●
                                </span>
                              )}
                            </span>
                          </td>
                        );
                        const posInfo = r.position ? `${r.position.toUpperCase()} → ${dictionary?.[r.position.toUpperCase()] ?? ""}` : undefined;
                        return (
                          <tr key={r.key} data-testid="roster-row" className={bad ? "bg-red-500/10" : ""}>
                            <td>
                              <input
                                type="checkbox"
                                aria-label="Select row"
                                checked={selected.has(r.key)}
                                onChange={(e) => {
                                  const s = new Set(selected);
                                  if (e.target.checked) s.add(r.key);
                                  else s.delete(r.key);
                                  setSelected(s);
                                }}
                              />
                            </td>
                            {input("shortcode", "w-24")}
                            <td className="px-1">
                              <button
                                type="button"
                                className="tl-muted rounded border px-1.5 text-xs"
                                onClick={() => setRow(r.key, { is_common_code: !r.is_common_code })}
                              >
                                {r.is_common_code ? "Code" : "Person"}
                              </button>
                            </td>
                            {input("jersey", "w-12")}
                            {input("first_name", "w-28")}
                            {input("last_name", "w-32")}
                            {input("team", "w-32")}
                            {input("position", "w-16", posInfo)}
                            <td className="px-1">
                              <input
                                aria-label="Prefix"
                                className="tl-input w-14"
                                maxLength={6}
                                value={r.prefix}
                                onChange={(e) => setRow(r.key, { prefix: e.target.value })}
                              />
                            </td>
                            <td className="px-1">
                              <input
                                aria-label="Suffix"
                                className="tl-input w-14"
                                maxLength={6}
                                value={r.suffix}
                                onChange={(e) => setRow(r.key, { suffix: e.target.value })}
                              />
                            </td>
                            {feedRoster && (
                              <td className="px-1">
                                {held.length > 0 && (
                                  <button
                                    type="button"
                                    className="text-amber-600 underline"
                                    title={`Held: ${held.map((f) => FIELD_LABELS[f]).join(", ")} — click to track the feed again on the next refresh`}
                                    onClick={() => setRow(r.key, { feed_json: null, locked_fields: null })}
                                  >
                                    {held.length}
                                  </button>
                                )}
                              </td>
                            )}
                            <td>
                              <button
                                type="button"
                                className="tl-icon-button"
                                title="Delete row"
                                onClick={() => {
                                  setRows(state.rows.filter((x) => x.key !== r.key));
                                  setSelected(new Set());
                                }}
                              >
                                <CloseIcon />
                              </button>
                            </td>
                          </tr>
                        );
                      })}
                    </tbody>
                  </table>
                )}
              </>
            )}
          </div>
        </section>
      </div>
      {dialog}
    </div>
  );
}

function OutputView({ output, dirty }: { output: ExportTable | "loading" | "error"; dirty: boolean }) {
  if (output === "loading") return <p>Building output…</p>;
  if (output === "error") return <p>Could not build the output preview.</p>;
  return (
    <div>
      {dirty && (
        <p className="mb-2 rounded bg-amber-500/15 p-2 text-xs">
          Showing the last SAVED output — unsaved edits are not in it yet. Save to refresh.
        </p>
      )}
      <table className="text-sm" data-testid="output-table">
        {output.header.length > 0 && (
          <thead>
            <tr>
              {output.header.map((h, i) => (
                <th key={i} className="px-2 text-left">
                  {h || (i === 0 ? "A · Shortcode" : String.fromCharCode(65 + i))}
                </th>
              ))}
            </tr>
          </thead>
        )}
        <tbody>
          {output.rows.map((r, i) => (
            <tr key={i}>
              {r.map((c, j) => (
                <td key={j} className={`px-2 ${j === 0 ? "font-mono" : ""}`}>
                  {c}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function CustomGrid({
  rows,
  width,
  selected,
  setSelected,
  collisions,
  memory,
  setRow,
  replaceRow,
}: {
  rows: WorkRow[];
  width: number;
  selected: Set<string>;
  setSelected: (s: Set<string>) => void;
  collisions: Set<string>;
  memory: React.MutableRefObject<CellMemory | null>;
  setRow: (key: string, p: Partial<WorkRow>) => void;
  replaceRow: (row: WorkRow) => void;
}) {
  const heads = ["\\code\\", "#2", "#3", "#4", "#5"];
  return (
    <table className="w-full text-sm" data-testid="custom-grid">
      <thead>
        <tr>
          <th />
          <th className="px-1 text-left">Shortcode</th>
          <th className="px-1 text-left">Code</th>
          {COLUMN_LETTERS.slice(0, width).map((l, i) => (
            <th key={l} className="px-1 text-left">
              {l} <span className="tl-muted font-mono text-xs">{heads[i]}</span>
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => {
          const cols = customCols(r.custom_json) ?? ["", "", "", "", ""];
          const bad = !r.shortcode.trim() || collisions.has(r.shortcode.trim());
          return (
            <tr key={r.key} data-testid="roster-row">
              <td>
                <input
                  type="checkbox"
                  aria-label="Select row"
                  checked={selected.has(r.key)}
                  onChange={(e) => {
                    const s = new Set(selected);
                    if (e.target.checked) s.add(r.key);
                    else s.delete(r.key);
                    setSelected(s);
                  }}
                />
              </td>
              <td className="px-1">
                <input
                  aria-label={`shortcode of ${r.shortcode || "new row"}`}
                  className={`tl-input w-24 ${bad ? "border-red-500" : ""}`}
                  value={r.shortcode}
                  onChange={(e) => setRow(r.key, { shortcode: e.target.value })}
                />
              </td>
              <td className="px-1">
                <input
                  type="checkbox"
                  aria-label="Common code"
                  checked={r.is_common_code}
                  onChange={(e) => setRow(r.key, { is_common_code: e.target.checked })}
                />
              </td>
              {cols.slice(0, width).map((v, i) => (
                <td key={i} className="px-1">
                  <input
                    aria-label={`Column ${COLUMN_LETTERS[i]} of ${r.shortcode}`}
                    className="tl-input w-full"
                    value={v}
                    onFocus={() =>
                      (memory.current = {
                        cols,
                        full_name: r.full_name,
                        jersey: r.jersey,
                        position: r.position,
                        team: r.team,
                        conf: r.conf,
                      })
                    }
                    onChange={(e) => {
                      const m = memory.current ?? { cols, full_name: r.full_name, jersey: r.jersey, position: r.position, team: r.team, conf: r.conf };
                      replaceRow(editCustomCell(r, m, i, e.target.value));
                    }}
                  />
                </td>
              ))}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

