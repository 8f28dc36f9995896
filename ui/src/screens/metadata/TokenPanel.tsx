// The metadata screen's side panel: the token list with favourites, the
// token sets, and the Shortcodes tab of the roster chosen there.
import { useEffect, useMemo, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { useToast } from "../../frame/toast";
import { errorText } from "../common/text";
import { readColumnsConfig, rowCells } from "../rosters/outputColumns";
import { folderOf } from "./folderSets";
import { FIELDS, fieldLabel } from "./fieldCatalog";
import type { TokenSet } from "./editorTools";
import { TOKEN_CATALOG } from "./tokenCatalog";
import { useBrantleLabels, type BrantleScope } from "./brantleChoice";
import { labelBrantleTokens } from "./brantleRules";
import { filterShortcodes, newTokenSetId, parseFavorites, parseTokenSets, shortcodeDelimiter, shortcodeText, toggleFavorite, tokenSections, type ShortcodeRow } from "./tokenSets";
import { CloseIcon, StarIcon, StarOutlineIcon } from "../../frame/icons";
import type { Roster, TokenCatalogEntry } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const FOLDER_ROSTER = "auto";
const NO_ROWS: ShortcodeRow[] = [];
const COLUMN_LETTERS = ["B", "C", "D", "E", "F"];

export type ShortcodeRoster = {
  rosters: Roster[];
  choice: string;
  setChoice: (c: string) => void;
  rows: ShortcodeRow[];
  column: number;
  setColumn: (c: number) => void;
  delimiter: string;
  // The text of a typed code (lower-cased), or null when the roster has no such code.
  lookup: (code: string) => string | null;
};

async function rosterRows(id: number): Promise<ShortcodeRow[]> {
  const [roster, rows] = await Promise.all([callCommand("rosters_get", { id }), callCommand("roster_rows_list", { rosterId: id })]);
  if (!roster) return [];
  const layout = readColumnsConfig(roster.columns_config_json);
  const ctx = { league: roster.league, mlbPositionBased: roster.mlb_coach_position_based };
  return rows.map((r) => ({ code: r.shortcode, name: r.full_name, cells: rowCells(r, layout, ctx) }));
}

// The roster whose codes the screen offers: "Folder roster (Auto)" is the
// one bound to the folder of the first photo.
export function useShortcodeRoster(firstPhoto: string | undefined): ShortcodeRoster {
  const [rosters, setRosters] = useState<Roster[]>([]);
  const [choice, setChoice] = useState(FOLDER_ROSTER);
  const [column, setColumn] = useState(0);
  const [delimiter, setDelimiter] = useState("\\");

  useEffect(() => {
    void callCommand("rosters_list").then(
      (list) => setRosters(list.filter((r) => !r.archived_at)),
      (e) => (traceFailure("rosters_list")(e), setRosters([])),
    );
    void callCommand("settings_get", { key: "shortcode_delimiter" }).then(
      (v) => setDelimiter(shortcodeDelimiter(v)),
      traceFailure("settings_get shortcode_delimiter"),
    );
  }, []);

  const rows =
    usePromised(async () => {
      const id = async (): Promise<number | null> => {
        if (choice !== FOLDER_ROSTER) return Number(choice);
        if (!firstPhoto) return null;
        return (await callCommand("roster_effective_for_folder", { folderPath: folderOf(firstPhoto) })).roster_id;
      };
      return id()
        .then((rid) => (rid === null ? [] : rosterRows(rid)))
        .catch(traceFailure("roster shortcodes", [] as ShortcodeRow[]));
    }, [choice, firstPhoto]) ?? NO_ROWS;

  const byCode = useMemo(() => new Map(rows.map((r) => [r.code.toLowerCase(), r])), [rows]);
  const lookup = (code: string) => {
    const r = byCode.get(code);
    return r ? shortcodeText(r, column) : null;
  };
  return { rosters, choice, setChoice, rows, column, setColumn, delimiter, lookup };
}

type Props = {
  roster: ShortcodeRoster;
  // Inserts at the cursor of the last focused field; false without one.
  insert: (text: string) => boolean;
  onToken: (name: string) => void;
  // The screen's chosen camera-serial set and its photos' folders, whose set
  // labels the {brantle_*} buttons; without it, the default set does.
  brantle?: BrantleScope;
};

type Tab = "tokens" | "sets" | "shortcodes";

export function TokenPanel({ roster, insert, onToken, brantle }: Props) {
  const { showToast } = useToast();
  const [tab, setTab] = useState<Tab>("tokens");
  const [catalog, setCatalog] = useState<readonly TokenCatalogEntry[]>(TOKEN_CATALOG);
  const [favorites, setFavorites] = useState<string[]>([]);
  const [sets, setSets] = useState<TokenSet[]>([]);
  const [search, setSearch] = useState("");
  const [codeFilter, setCodeFilter] = useState("");
  const [draft, setDraft] = useState<TokenSet | null>(null);

  useEffect(() => {
    // The interface's own copy is shown until the served one arrives, and
    // instead of it when the served one fails to load.
    void callCommand("templates_token_catalog").then(setCatalog, () => {});
    void callCommand("settings_get", { key: "token_favorites" }).then(
      (v) => setFavorites(parseFavorites(v)),
      (e) => (traceFailure("settings_get token_favorites")(e), setFavorites([])),
    );
    void callCommand("settings_get", { key: "token_sets" }).then(
      (v) => setSets(parseTokenSets(v)),
      (e) => (traceFailure("settings_get token_sets")(e), setSets([])),
    );
  }, []);

  const brantleLabels = useBrantleLabels(brantle);
  const sections = useMemo(() => tokenSections(labelBrantleTokens(catalog, brantleLabels), favorites, search), [catalog, brantleLabels, favorites, search]);
  const codes = useMemo(() => filterShortcodes(roster.rows, codeFilter), [roster.rows, codeFilter]);

  const flipFavorite = async (name: string) => {
    const next = toggleFavorite(favorites, name);
    try {
      await callCommand("settings_set", { key: "token_favorites", value: JSON.stringify(next) });
      setFavorites(next);
    } catch (e) {
      showToast(`Couldn't save favorites: ${errorText(e)}`, "error");
    }
  };

  const storeSets = async (next: TokenSet[]) => {
    try {
      await callCommand("settings_set", { key: "token_sets", value: JSON.stringify(next) });
      setSets(next);
      return true;
    } catch (e) {
      showToast(`Couldn't save token sets: ${errorText(e)}`, "error");
      return false;
    }
  };

  const saveDraft = async () => {
    if (!draft) return;
    const name = draft.name.trim();
    if (!name) {
      showToast("Name is required", "error");
      return;
    }
    const entry = { ...draft, name };
    const next = sets.some((s) => s.id === entry.id) ? sets.map((s) => (s.id === entry.id ? entry : s)) : [...sets, entry];
    if (await storeSets(next)) setDraft(null);
  };

  const put = (text: string) => {
    if (!insert(text)) showToast("Click into a field first", "error");
  };

  const tabButton = (t: Tab, label: string) => (
    <button type="button" role="tab" aria-selected={tab === t} className={`tl-btn text-xs ${tab === t ? "tl-btn-primary" : "tl-btn-secondary"}`} onClick={() => setTab(t)}>
      {label}
    </button>
  );
  // Buttons keep the field's focus and selection, so the insert lands at its cursor.
  const keepFocus = (e: { preventDefault: () => void }) => e.preventDefault();

  return (
    <aside className="w-72 shrink-0 overflow-auto border-l border-[color:var(--tl-border)] p-3" aria-label="Tokens">
      <div role="tablist" className="mb-2 flex gap-1">
        {tabButton("tokens", "Tokens")}
        {tabButton("sets", "Token sets")}
        {tabButton("shortcodes", "Shortcodes")}
      </div>
      {tab === "tokens" && (
        <>
          <input aria-label="Search tokens" placeholder="Search tokens" className="tl-input mb-2 w-full" value={search} onChange={(e) => setSearch(e.target.value)} />
          {sections.map((s) => (
            <section key={s.heading} className="mb-2">
              <h3 className="text-xs font-semibold">{s.heading}</h3>
              {s.tokens.map((t) => (
                <div key={t.name} className="flex items-center gap-1">
                  <button type="button" className="tl-btn tl-btn-secondary m-0.5 flex-1 truncate text-left text-xs" title={t.example ? `${t.label} — ${t.example}` : t.label} onMouseDown={keepFocus} onClick={() => onToken(t.name)}>
                    {`{${t.name}}`} <span className="tl-muted">{t.label}</span>
                  </button>
                  <button
                    type="button"
                    className="tl-icon-button text-xs"
                    aria-label={favorites.includes(t.name) ? `Remove ${t.name} from favorites` : `Add ${t.name} to favorites`}
                    aria-pressed={favorites.includes(t.name)}
                    onMouseDown={keepFocus}
                    onClick={() => void flipFavorite(t.name)}
                  >
                    {favorites.includes(t.name) ? <StarIcon /> : <StarOutlineIcon />}
                  </button>
                </div>
              ))}
            </section>
          ))}
        </>
      )}
      {tab === "sets" && (
        <div className="flex flex-col gap-1 text-xs" data-testid="token-sets">
          {sets.length === 0 && <p className="tl-muted">No token sets yet. A set keeps a text to insert, and Person defaults puts it in place of its placeholder.</p>}
          {sets.map((s) => (
            <div key={s.id} className="flex items-center gap-1">
              <button type="button" className="tl-btn tl-btn-secondary flex-1 truncate text-left" title={s.text} onMouseDown={keepFocus} onClick={() => put(s.text)}>
                {s.name}
              </button>
              <button type="button" className="tl-link" onClick={() => setDraft({ ...s })}>
                Edit
              </button>
              <button type="button" className="tl-link" aria-label={`Delete ${s.name}`} onClick={() => void storeSets(sets.filter((o) => o.id !== s.id))}>
                <CloseIcon />
              </button>
            </div>
          ))}
          {draft ? (
            <div className="mt-2 flex flex-col gap-1 rounded border border-[color:var(--tl-border)] p-2">
              <input aria-label="Token set name" placeholder="Name" className="tl-input" value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
              <textarea aria-label="Token set text" placeholder="Text to insert" className="tl-input" rows={2} value={draft.text} onChange={(e) => setDraft({ ...draft, text: e.target.value })} />
              <input aria-label="Token set placeholder" placeholder="Placeholder it replaces (optional)" className="tl-input" value={draft.placeholder} onChange={(e) => setDraft({ ...draft, placeholder: e.target.value })} />
              <select aria-label="Token set field" className="tl-input" value={draft.fieldId ?? ""} onChange={(e) => setDraft({ ...draft, fieldId: e.target.value || null })}>
                <option value="">Any field</option>
                {FIELDS.map((f) => (
                  <option key={f.id} value={f.id}>
                    {fieldLabel(f.id)}
                  </option>
                ))}
              </select>
              <div className="flex gap-1">
                <button type="button" className="tl-btn tl-btn-primary" onClick={() => void saveDraft()}>
                  Save set
                </button>
                <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setDraft(null)}>
                  Cancel
                </button>
              </div>
            </div>
          ) : (
            <button type="button" className="tl-link self-start" onClick={() => setDraft({ id: newTokenSetId(), name: "", text: "", placeholder: "", fieldId: null })}>
              + New token set
            </button>
          )}
        </div>
      )}
      {tab === "shortcodes" && (
        <div className="flex flex-col gap-1 text-xs" data-testid="shortcodes">
          <select aria-label="Shortcode roster" className="tl-input" value={roster.choice} onChange={(e) => roster.setChoice(e.target.value)}>
            <option value={FOLDER_ROSTER}>Folder roster (Auto)</option>
            {roster.rosters.map((r) => (
              <option key={r.id} value={String(r.id)}>
                {r.name}
              </option>
            ))}
          </select>
          <label className="flex items-center gap-1">
            Insert
            <select aria-label="Shortcode column" className="tl-input flex-1" value={roster.column} onChange={(e) => roster.setColumn(Number(e.target.value))}>
              {COLUMN_LETTERS.map((l, i) => (
                <option key={l} value={i}>
                  Column {l}
                </option>
              ))}
            </select>
          </label>
          <input aria-label="Filter shortcodes" placeholder="Filter by code or name" className="tl-input" value={codeFilter} onChange={(e) => setCodeFilter(e.target.value)} />
          <p className="tl-muted">Or type {`${roster.delimiter}code${roster.delimiter}`} in a field.</p>
          {roster.rows.length === 0 && <p className="tl-muted">No roster codes here. Bind a roster to the photos' folder, or choose one above.</p>}
          {codes.map((r) => (
            <button key={r.code} type="button" className="tl-btn tl-btn-secondary flex gap-2 text-left" onMouseDown={keepFocus} onClick={() => put(shortcodeText(r, roster.column))}>
              <code className="w-12 shrink-0">{r.code}</code>
              <span className="truncate">{shortcodeText(r, roster.column)}</span>
            </button>
          ))}
        </div>
      )}
    </aside>
  );
}
