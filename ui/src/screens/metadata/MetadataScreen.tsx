// The metadata screen: one set of field values with apply ticks and modes,
// edited with undo and redo, tokens, named templates and XMP files, and
// written into the photos selected in Browse.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { raise } from "../../frame/bus";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import { listen } from "../../host/bridge";
import { useToast } from "../../frame/toast";
import { errorText, baseName } from "../common/text";
import { readStored, writeStored } from "../common/storage";
import { usePathDialog } from "../common/usePathDialog";
import { readPhotoTags, runApply, num, plural } from "./applyFlow";
import { folderMapSetting, folderOf } from "./folderSets";
import { emptyHistory, recordEdit, redo, undo, type History } from "./editHistory";
import { ENUM_VALUES, FIELDS, GROUPS, MULTIPLE, catalogueReadTags, fieldLabel, type FieldDef } from "./fieldCatalog";
import { publishTemplate, shareFailed } from "../teamLibrary/publish";
import { DEFAULT_TEMPLATE, isStoredTemplate, parseTemplates, renameInProfiles, shareToast, type Templates } from "./templateRules";
import { TemplateManager } from "./TemplateManager";
import { TokenPanel, useShortcodeRoster } from "./TokenPanel";
import { expandTypedShortcode } from "./tokenSets";
import type { Bindings } from "./brantleRules";
import { loadBindings } from "./brantleChoice";
import { RETURN_KEY, choiceDiffers, noneLabel, setNameOf } from "./brantleChoice";
import { buildWriteList, effectiveMode, isTokenField, type EditorState, type Mode } from "./writeList";
import {
  exportFields,
  fieldsFromXmp,
  insertToken,
  personDefaults,
  photoFieldValues,
  readHandOff,
  templateSelection,
  withPhotoValues,
  type HandOff,
  type TokenSet,
} from "./editorTools";
import { defaultTemplate } from "./stamping";
import type { BrantleSet } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export const KEYS = {
  session: "tvl-local.metadata.session",
  apply: "tvl-local.metadata.apply",
  mode: "tvl-local.metadata.mode",
  brantle: "tvl-local.metadata.brantleSetId",
  selection: "tvl-local.browse.currentSelection",
};

function readJson<T>(key: string, fallback: T): T {
  try {
    const raw = readStored(key);
    return raw ? (JSON.parse(raw) as T) : fallback;
  } catch {
    // text that does not parse reads as the fallback
    return fallback;
  }
}

export function storedState(): EditorState {
  const id = Number(readStored(KEYS.brantle));
  return {
    values: readJson(KEYS.session, {}),
    apply: readJson(KEYS.apply, {}),
    mode: readJson(KEYS.mode, {}),
    brantleSetId: Number.isInteger(id) && id > 0 ? id : null,
  };
}

function storeState(s: EditorState) {
  writeStored(KEYS.session, JSON.stringify(s.values));
  writeStored(KEYS.apply, JSON.stringify(s.apply));
  writeStored(KEYS.mode, JSON.stringify(s.mode));
  writeStored(KEYS.brantle, s.brantleSetId === null ? null : String(s.brantleSetId));
}

export const selectedPhotos = (): string[] => readJson<string[]>(KEYS.selection, []).filter((p) => typeof p === "string");

const readTemplates = () => callCommand("settings_get", { key: "metadata_templates" }).then(parseTemplates, (e) => (traceFailure("settings_get metadata_templates")(e), parseTemplates(null)));
const INGEST_TEMPLATE_KEY = "tvl-local.browse.ingestTemplateName";

type Progress = { done: number; phase: string } | null;

export const HANDOFF_KEYS = { folder: "tvl-local.metadata.folderEditRequest", default: "tvl-local.metadata.defaultEditRequest" } as const;

// Reads and removes the hand-offs; a valid one opens the editor on that template.
function takeHandOff(): HandOff | null {
  const now = Date.now();
  let found: HandOff | null = null;
  for (const kind of ["folder", "default"] as const) {
    const h = readHandOff(kind, readStored(HANDOFF_KEYS[kind]), now);
    writeStored(HANDOFF_KEYS[kind], null);
    found = found ?? h;
  }
  return found;
}

function handOffState(h: HandOff, base: EditorState): EditorState {
  return { ...base, values: { ...h.template }, apply: Object.fromEntries(Object.keys(h.template).map((k) => [k, true])) };
}

export default function MetadataScreen() {
  const navigate = useNavigate();
  const { showToast } = useToast();
  const { pick, dialog } = usePathDialog();
  const [handOff] = useState(takeHandOff);
  const [state, setState] = useState<EditorState>(() => (handOff ? handOffState(handOff, storedState()) : storedState()));
  const [history, setHistory] = useState<History>(emptyHistory);
  const [templates, setTemplates] = useState<Templates>({});
  const [sharing, setSharing] = useState(false);
  const [managing, setManaging] = useState(false);
  const [active, setActive] = useState("Default");
  const activeTeam = templates[active]?.team;
  const activeLocked = activeTeam?.locked === true;
  const [saveAsName, setSaveAsName] = useState<string | null>(null);
  const [progress, setProgress] = useState<Progress>(null);
  const [stopping, setStopping] = useState(false);
  const lastApplied = useRef<EditorState>(state);
  const focused = useRef<{ id: string; el: HTMLInputElement | HTMLTextAreaElement } | null>(null);
  const [photos] = useState(selectedPhotos);
  const shortcodes = useShortcodeRoster(photos[0]);
  const [brantleSets, setBrantleSets] = useState<BrantleSet[]>([]);
  const [bindings, setBindings] = useState<Bindings>({ templates: {}, folders: {}, fallback: null });
  const [folders] = useState(() => [...new Set(photos.map(folderOf))]);
  // The values as last set, for handlers that run before the next render.
  const stateRef = useRef(state);

  useEffect(() => {
    stateRef.current = state;
    // While a folder or default template is edited, the session stays as it was.
    if (!handOff) storeState(state);
  }, [state, handOff]);

  // The photos' own values fill the fields not ticked for writing; a template
  // being edited is no photo's, so it shows only its own.
  const [photoValues, setPhotoValues] = useState<"loading" | "loaded" | "none">(handOff || photos.length === 0 ? "none" : "loading");
  // The values merge into the fields as they are then, so nothing typed meanwhile is lost.
  usePromised(
    handOff || photos.length === 0
      ? null
      : (stillAsked) =>
          readPhotoTags(photos, catalogueReadTags(), { fast: true }).then(
            (rows) => {
              if (!stillAsked()) return;
              const found = photoFieldValues(rows);
              const next = withPhotoValues(stateRef.current, found);
              stateRef.current = next;
              setState(next);
              lastApplied.current = withPhotoValues(lastApplied.current, found);
              setPhotoValues("loaded");
            },
            (e: unknown) => {
              if (!stillAsked()) return;
              setPhotoValues("none");
              showToast(`Couldn't read the photos' current values: ${errorText(e)}`, "error");
            },
          ),
    [handOff, photos, showToast],
  );

  useEffect(() => {
    void readTemplates().then(async (all) => {
      setTemplates(all);
      const name = await callCommand("settings_get", { key: "metadata_active_template" }).catch(traceFailure("settings_get metadata_active_template", null));
      setActive(name && all[name] ? name : "Default");
    });
  }, []);

  const readBindings = useCallback(() => loadBindings().then(setBindings), []);

  useEffect(() => {
    void callCommand("brantle_sets_list").then(setBrantleSets, (e) => (traceFailure("brantle_sets_list")(e), setBrantleSets([])));
    void loadBindings().then(setBindings);
  }, []);

  useEffect(
    () =>
      listen("metadata-apply-progress", (e) => {
        setProgress({ done: e.done, phase: e.phase });
      }),
    [],
  );

  const editValues = useCallback((values: Record<string, string>, field: string | null, tick: Record<string, boolean> = {}) => {
    const before = stateRef.current.values;
    const at = Date.now();
    setHistory((h) => recordEdit(h, before, field, at));
    stateRef.current = { ...stateRef.current, values };
    setState((s) => ({ ...s, values, apply: { ...s.apply, ...tick } }));
  }, []);

  const recordWhole = () => {
    const before = stateRef.current.values;
    const at = Date.now();
    setHistory((h) => recordEdit(h, before, null, at));
  };

  // The caret after an expanded shortcode is placed as soon as the new value
  // is in the field, before the next keystroke can land at the field's end.
  const pendingCaret = useRef<{ el: HTMLInputElement | HTMLTextAreaElement; caret: number } | null>(null);
  useLayoutEffect(() => {
    const p = pendingCaret.current;
    if (!p) return;
    pendingCaret.current = null;
    p.el.setSelectionRange(p.caret, p.caret);
  });

  const setField = (id: string, typed: string, el?: HTMLInputElement | HTMLTextAreaElement) => {
    let value = typed;
    const expanded = el ? expandTypedShortcode(typed, shortcodes.delimiter, shortcodes.lookup) : null;
    if (el && expanded) {
      value = expanded.value;
      pendingCaret.current = { el, caret: expanded.caret };
    }
    editValues({ ...stateRef.current.values, [id]: value }, id, value === MULTIPLE ? {} : { [id]: true });
  };

  const doUndo = useCallback(() => {
    const u = undo(history, stateRef.current.values);
    if (!u) return;
    setHistory(u.history);
    setState((s) => ({ ...s, values: u.values }));
  }, [history]);
  const doRedo = useCallback(() => {
    const r = redo(history, stateRef.current.values);
    if (!r) return;
    setHistory(r.history);
    setState((s) => ({ ...s, values: r.values }));
  }, [history]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      if (mod && k === "z" && !e.shiftKey) {
        e.preventDefault();
        doUndo();
      } else if (mod && ((k === "z" && e.shiftKey) || k === "y")) {
        e.preventDefault();
        doRedo();
      } else if (e.key === "Escape" && !document.querySelector("[role=dialog]")) {
        navigate(-1);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [doUndo, doRedo, navigate]);

  const apply = async () => {
    setProgress({ done: 0, phase: "writing" });
    setStopping(false);
    const out = await runApply(photos, state, (m, t) => showToast(m, t));
    setProgress(null);
    if (out.applied) lastApplied.current = state;
    if (out.clean) navigate(-1);
  };

  const stop = () => {
    setStopping(true);
    void callCommand("metadata_apply_cancel").catch(traceFailure("metadata_apply_cancel"));
  };

  const chooseTemplate = (name: string) => {
    const t = templates[name];
    if (!t) return;
    const next: EditorState = { values: { ...t.values }, apply: { ...t.apply }, mode: { ...t.mode }, brantleSetId: t.brantleSetId ?? null };
    recordWhole();
    setState(next);
    lastApplied.current = next;
    setActive(name);
    void makeActive(name);
  };

  const saveTemplate = async (name: string, overwriteTeam: boolean) => {
    const all = { ...templates };
    if (!overwriteTeam && all[name]?.team?.locked) {
      showToast(`"${name}" is locked by your team. Save As… to keep a local copy.`, "error");
      return;
    }
    all[name] = { values: state.values, apply: state.apply, mode: state.mode, brantleSetId: state.brantleSetId, ...(overwriteTeam ? {} : { team: all[name]?.team }) };
    try {
      await callCommand("settings_set", { key: "metadata_templates", value: JSON.stringify(all) });
      setTemplates(all);
      setActive(name);
      await callCommand("settings_set", { key: "metadata_active_template", value: name });
      showToast(`Saved template "${name}"`, "success");
    } catch (e) {
      showToast(`Couldn't save templates: ${errorText(e)}`, "error");
    }
  };

  const confirmSaveAs = async () => {
    const name = (saveAsName ?? "").trim();
    if (!name) {
      showToast("Name is required", "error");
      return;
    }
    if (templates[name] && name !== active && !window.confirm(`Overwrite "${name}"?`)) return;
    setSaveAsName(null);
    await saveTemplate(name, true);
  };

  const loadXmp = async () => {
    const path = await pick({ kind: "open", title: "Choose XMP file to load", filters: [{ name: "XMP", extensions: ["xmp"] }] });
    if (!path) return;
    const file = baseName(path);
    try {
      const tags = await callCommand("metadata_load_xmp_file", { xmpPath: path });
      const loaded = fieldsFromXmp(tags);
      const ids = Object.keys(loaded);
      if (ids.length === 0) throw new Error("no metadata fields found in that file");
      const hasValues = Object.values(state.values).some((v) => v.trim() !== "");
      const replace = !hasValues || window.confirm(`Load ${file}\n\nOK replaces the current values; Cancel merges them.`);
      const values = replace ? { ...loaded } : { ...state.values, ...loaded };
      const ticks = Object.fromEntries(ids.map((id) => [id, true]));
      recordWhole();
      setState((s) => ({ ...s, values, apply: replace ? ticks : { ...s.apply, ...ticks } }));
      const blank = ids.filter((id) => loaded[id].trim() === "").length;
      let msg = `Loaded ${plural(ids.length, "field")} from ${file}`;
      if (blank === ids.length) msg += `, all blank, so Apply clears ${ids.length === 1 ? "it" : "them"}`;
      else if (blank > 0) msg += `, ${num(blank)} of them blank, so Apply clears those`;
      showToast(`${msg}. Save As… keeps it as a template.`, "success");
    } catch (e) {
      showToast(`Couldn't read ${file}: ${errorText(e)}`, "error");
    }
  };

  const exportXmp = async () => {
    const fields = exportFields(state);
    if (fields.length === 0) {
      showToast("Nothing to export — check at least one field", "error");
      return;
    }
    const path = await pick({ kind: "save", title: "Export XMP", defaultPath: `${active}.xmp`, filters: [{ name: "XMP", extensions: ["xmp"] }] });
    if (!path) return;
    try {
      await callCommand("metadata_export_xmp", { xmpPath: path, fields });
      showToast(`Exported ${plural(fields.length, "field")}`, "success");
    } catch (e) {
      showToast(`Export failed: ${errorText(e)}`, "error");
    }
  };

  // Inserts at the cursor of the last focused field; false without one.
  const insertText = (text: string): boolean => {
    const f = focused.current;
    if (!f || !f.el.isConnected) return false;
    const current = stateRef.current.values[f.id] ?? "";
    const { value, caret } = insertToken(current, f.el.selectionStart ?? current.length, f.el.selectionEnd ?? current.length, text);
    setField(f.id, value);
    requestAnimationFrame(() => {
      f.el.focus();
      f.el.setSelectionRange(caret, caret);
    });
    return true;
  };

  const clickToken = (name: string) => {
    const text = `{${name}}`;
    if (insertText(text)) return;
    void callCommand("clipboard_write_text", { text }).then(
      () => showToast(`Copied ${text}`, "info"),
      () => showToast("Copy failed", "error"),
    );
  };

  const storeTemplates = async (all: Templates): Promise<boolean> => {
    try {
      await callCommand("settings_set", { key: "metadata_templates", value: JSON.stringify(all) });
      setTemplates(all);
      return true;
    } catch (e) {
      showToast(`Couldn't save templates: ${errorText(e)}`, "error");
      return false;
    }
  };

  const makeActive = async (name: string) => {
    setActive(name);
    await callCommand("settings_set", { key: "metadata_active_template", value: name }).catch(traceFailure("settings_set"));
  };

  const renameStored = async (from: string, to: string, all: Templates) => {
    if (!(await storeTemplates(all))) return false;
    if (active === from) await makeActive(to);
    // Ingest profiles and the ingest dialog's last choice follow the new name.
    const profiles = await callCommand("settings_get", { key: "ingest_profiles" }).catch((e: unknown) => {
      showToast(`Couldn't update ingest profiles: ${errorText(e)}`, "error");
      return null;
    });
    const rewritten = renameInProfiles(profiles, from, to);
    if (rewritten !== null)
      await callCommand("settings_set", { key: "ingest_profiles", value: rewritten }).then(
        () => raise("tvl:ingest-profiles-changed", { runId: null }),
        (e: unknown) => showToast(`Couldn't update ingest profiles: ${errorText(e)}`, "error"),
      );
    if (readStored(INGEST_TEMPLATE_KEY) === from) writeStored(INGEST_TEMPLATE_KEY, to);
    showToast(`Renamed to "${to}"`, "success");
    return true;
  };

  const deleteStored = async (names: string[], all: Templates, toast: string) => {
    if (!(await storeTemplates(all))) return false;
    if (names.includes(active)) await makeActive(DEFAULT_TEMPLATE);
    showToast(toast, "success");
    return true;
  };

  // Shares the saved template; the stored copy then carries the team marker.
  const share = async () => {
    const name = active;
    if (!templates[name]) return;
    setSharing(true);
    try {
      // "Default" always exists, but is stored only once something saves the
      // templates: store it first, so that the saved copy is what is shared.
      // A stored list that cannot be read counts as not stored: storing the
      // templates again first does no harm.
      const stored = await callCommand("settings_get", { key: "metadata_templates" }).catch(() => null);
      if (!isStoredTemplate(stored, name) && !(await storeTemplates(templates))) return;
      const r = await publishTemplate(name);
      setTemplates(await readTemplates());
      showToast(shareToast(name, r.version), "success");
    } catch (e) {
      showToast(shareFailed(e), "error");
    } finally {
      setSharing(false);
    }
  };

  const setTicks = (group: string | null, on: boolean) =>
    setState((s) => ({ ...s, apply: { ...s.apply, ...Object.fromEntries(FIELDS.filter((d) => !group || d.group === group).map((d) => [d.id, on])) } }));

  const setAllModes = (mode: Mode) => {
    const ids = FIELDS.filter((d) => isTokenField(d.id, state.values[d.id] ?? "")).map((d) => d.id);
    setState((s) => ({ ...s, mode: { ...s.mode, ...Object.fromEntries(ids.map((id) => [id, mode])) } }));
    showToast(`${mode === "append" ? "Append" : "Replace"} for ${plural(ids.length, "token field")}`, "info");
  };

  const fillPersonDefaults = async () => {
    const template = await defaultTemplate().catch(traceFailure("default template", {}));
    let sets: TokenSet[] = [];
    try {
      const raw = await callCommand("settings_get", { key: "token_sets" });
      const parsed: unknown = raw ? JSON.parse(raw) : [];
      if (Array.isArray(parsed)) sets = (parsed as TokenSet[]).filter((t) => t && t.id && t.name);
    } catch (e) {
      traceFailure("settings_get token_sets")(e);
      sets = [];
    }
    const out = personDefaults(stateRef.current.values, template, sets);
    if ("error" in out) {
      showToast(out.error, "error");
      return;
    }
    if (out.changed.length === 0) {
      showToast("Defaults are already in every mapped field", "info");
      return;
    }
    editValues(out.values, null, Object.fromEntries(out.changed.map((id) => [id, true])));
    showToast(`Applied defaults to ${plural(out.changed.length, "field")}`, "success");
  };

  const saveHandOff = async () => {
    if (!handOff) return;
    const selection = templateSelection(state);
    if (handOff.kind === "folder") {
      try {
        const all = await folderMapSetting<Record<string, string>>("iptc_folder_templates");
        all[handOff.folder] = selection;
        await callCommand("settings_set", { key: "iptc_folder_templates", value: JSON.stringify(all) });
      } catch (e) {
        showToast(`Couldn't save folder template: ${errorText(e)}`, "error");
        return;
      }
      try {
        const all = await folderMapSetting<number>("iptc_folder_brantle");
        if (state.brantleSetId === null) delete all[handOff.folder];
        else all[handOff.folder] = state.brantleSetId;
        await callCommand("settings_set", { key: "iptc_folder_brantle", value: JSON.stringify(all) });
        showToast("Folder template saved", "success");
      } catch (e) {
        showToast(`Template saved, but the Brantle binding didn't: ${errorText(e)}`, "error");
      }
    } else {
      try {
        await callCommand("settings_set", { key: "iptc_default_template", value: JSON.stringify(selection) });
      } catch (e) {
        showToast(`Couldn't save default template: ${errorText(e)}`, "error");
        return;
      }
      try {
        await callCommand("settings_set", { key: "iptc_default_brantle", value: state.brantleSetId === null ? "" : String(state.brantleSetId) });
        showToast("Default XMP template saved", "success");
      } catch (e) {
        showToast(`Template saved, but the Brantle binding didn't: ${errorText(e)}`, "error");
      }
    }
    navigate(-1);
  };

  const chooseBrantle = (choice: string) => {
    if (choice === "new" || choice === "edit" || choice === "manage") {
      writeStored(RETURN_KEY, String(Date.now()));
      navigate("/brantle", { state: { open: choice === "new" ? "new" : choice === "edit" ? state.brantleSetId : null } });
      return;
    }
    const id = Number(choice);
    setState((s) => ({ ...s, brantleSetId: Number.isInteger(id) && id > 0 ? id : null }));
  };

  const bindBrantleToFolders = async () => {
    const id = state.brantleSetId;
    if (id === null || folders.length === 0) return;
    try {
      const raw = await callCommand("settings_get", { key: "iptc_folder_brantle" });
      // An unreadable setting is refused rather than written over.
      const all: unknown = raw ? JSON.parse(raw) : {};
      if (!all || typeof all !== "object" || Array.isArray(all)) throw new Error("the stored folder bindings are not a JSON object");
      const next = { ...all, ...Object.fromEntries(folders.map((f) => [f, id])) };
      await callCommand("settings_set", { key: "iptc_folder_brantle", value: JSON.stringify(next) });
      showToast(folders.length === 1 ? "Brantle set for this folder" : `Brantle set for ${plural(folders.length, "folder")}`, "success");
      await readBindings();
    } catch (e) {
      showToast(`Couldn't set it for the folder: ${errorText(e)}`, "error");
    }
  };

  const makeBrantleDefault = async () => {
    const id = state.brantleSetId;
    if (id === null) return;
    try {
      await callCommand("settings_set", { key: "iptc_default_brantle", value: String(id) });
      showToast("Brantle set as the default", "success");
      await readBindings();
    } catch (e) {
      showToast(`Couldn't set the default: ${errorText(e)}`, "error");
    }
  };

  const clear = () => {
    recordWhole();
    setState((s) => ({ ...s, values: {}, apply: {} }));
  };

  const cancel = () => {
    setState((s) => ({ ...s, values: lastApplied.current.values, apply: lastApplied.current.apply }));
    navigate(-1);
  };

  const writeCount = buildWriteList(state).length;
  const running = progress !== null;

  const renderField = (d: FieldDef) => {
    const value = state.values[d.id] ?? "";
    const common = {
      "aria-label": fieldLabel(d.id),
      "data-field": d.id,
      className: "tl-input w-full",
      value,
      onFocus: (e: { currentTarget: HTMLInputElement | HTMLTextAreaElement }) => (focused.current = { id: d.id, el: e.currentTarget }),
    };
    let control;
    if (d.kind === "enum") {
      control = (
        <select aria-label={fieldLabel(d.id)} data-field={d.id} className="tl-input w-full" value={value} onChange={(e) => setField(d.id, e.target.value)}>
          <option value="" />
          {(ENUM_VALUES[d.id] ?? []).map((v) => {
            const [val, label] = Array.isArray(v) ? v : [v, v.replace(/^.*\//, "")];
            return (
              <option key={val} value={val}>
                {label}
              </option>
            );
          })}
        </select>
      );
    } else if (d.kind === "textarea") {
      control = <textarea {...common} rows={2} onChange={(e) => setField(d.id, e.target.value, e.currentTarget)} />;
    } else {
      control = <input {...common} type="text" onChange={(e) => setField(d.id, e.target.value, e.currentTarget)} />;
    }
    const tokenField = isTokenField(d.id, value);
    return (
      <div key={d.id} className="grid grid-cols-[1.5rem_10rem_1fr_6rem] items-start gap-2 py-1">
        <input type="checkbox" aria-label={`Apply ${fieldLabel(d.id)}`} checked={!!state.apply[d.id]} onChange={(e) => setState((s) => ({ ...s, apply: { ...s.apply, [d.id]: e.target.checked } }))} />
        <span className="text-sm" title={d.tag}>
          {fieldLabel(d.id)}
        </span>
        {control}
        {tokenField ? (
          <button
            type="button"
            className="tl-btn tl-btn-secondary text-xs"
            title="Append keeps what the photo has; Replace overwrites it"
            onClick={() => setState((s) => ({ ...s, mode: { ...s.mode, [d.id]: effectiveMode(s, d.id) === "append" ? "replace" : "append" } }))}
          >
            {effectiveMode(state, d.id) === "append" ? "Append" : "Replace"}
          </button>
        ) : (
          <span />
        )}
      </div>
    );
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="metadata-screen" data-photo-values={photoValues}>
      <header className="flex flex-wrap items-center gap-2 border-b border-[color:var(--tl-border)] p-3">
        <h1 className="mr-4 text-lg font-semibold">Metadata</h1>
        <select aria-label="Template" className="tl-input" value={active} onChange={(e) => chooseTemplate(e.target.value)}>
          {Object.keys(templates).map((n) => (
            <option key={n}>{n}</option>
          ))}
        </select>
        <button
          type="button"
          className="tl-btn tl-btn-secondary"
          disabled={activeLocked}
          title={activeLocked ? "Locked by your team — Save As… keeps a local copy" : undefined}
          onClick={() => void saveTemplate(active, false)}
        >
          Save
        </button>
        {saveAsName === null ? (
          <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setSaveAsName("")}>
            Save As…
          </button>
        ) : (
          <span className="flex gap-1">
            <input aria-label="Template name" className="tl-input" autoFocus value={saveAsName} onChange={(e) => setSaveAsName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void confirmSaveAs()} />
            <button type="button" className="tl-btn tl-btn-primary" onClick={() => void confirmSaveAs()}>
              Save template
            </button>
          </span>
        )}
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setManaging(true)}>
          Manage…
        </button>
        <button
          type="button"
          className="tl-btn tl-btn-secondary"
          // Until the templates are read there is nothing to share: a press then did nothing.
          disabled={activeLocked || sharing || !templates[active]}
          title={activeLocked ? "Locked by your team" : activeTeam ? "Push the saved template to the team again as a new version" : "Send the saved template to every machine on your team"}
          onClick={() => void share()}
        >
          {activeTeam ? "Update team" : "Share"}
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void loadXmp()}>
          Load XMP…
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void exportXmp()}>
          Export XMP…
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void fillPersonDefaults()}>
          Person defaults
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={clear}>
          Clear
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setTicks(null, true)}>
          Check all
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setTicks(null, false)}>
          Uncheck all
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setAllModes("append")}>
          Append all
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => setAllModes("replace")}>
          Replace all
        </button>
        <span className="flex-1" />
        <button type="button" className="tl-btn tl-btn-secondary" onClick={cancel}>
          Cancel
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => navigate(-1)}>
          Save &amp; Close
        </button>
        {running ? (
          <>
            <button type="button" className="tl-btn tl-btn-primary" disabled title={`Writing photo ${progress.done + 1} of ${photos.length}. Each one is a separate write, so closing now leaves the rest untouched.`}>
              {progress.phase === "indexing" ? "Indexing…" : `${num(progress.done)} / ${num(photos.length)}`}
            </button>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={stopping} onClick={stop} title="Stop after the photos already in flight. Nothing further is written; what has been written stays.">
              {stopping ? "Stopping…" : "Cancel"}
            </button>
          </>
        ) : (
          <button type="button" className="tl-btn tl-btn-primary" disabled={photos.length === 0} title={`Apply checked fields to ${plural(photos.length, "selected photo")}`} onClick={() => void apply()}>
            Apply ({num(photos.length)})
          </button>
        )}
      </header>
      {handOff && (
        <div className="flex items-center gap-3 border-b border-[color:var(--tl-border)] bg-[var(--tl-surface)] px-4 py-2 text-sm" data-testid="template-banner">
          <strong>{handOff.kind === "folder" ? "Folder Template" : "Default XMP Template"}</strong>
          {handOff.kind === "folder" && <span>{baseName(handOff.folder)}</span>}
          <span className="flex-1" />
          <button type="button" className="tl-btn tl-btn-primary" onClick={() => void saveHandOff()}>
            {handOff.kind === "folder" ? "Save to Folder" : "Save as Default"}
          </button>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2 border-b border-[color:var(--tl-border)] px-4 py-2 text-sm" data-testid="brantle-choice">
        <label className="flex items-center gap-2">
          Brantle set
          <select aria-label="Brantle set" className="tl-input" value={state.brantleSetId === null ? "" : String(state.brantleSetId)} onChange={(e) => chooseBrantle(e.target.value)}>
            <option value="">{noneLabel(folders, bindings, setNameOf(brantleSets))}</option>
            {brantleSets.map((b) => (
              <option key={b.id} value={String(b.id)}>
                {b.name}
              </option>
            ))}
            {state.brantleSetId !== null && !brantleSets.some((b) => b.id === state.brantleSetId) && <option value={String(state.brantleSetId)}>Set {state.brantleSetId} (deleted)</option>}
            <option value="new">New set…</option>
            {state.brantleSetId !== null && <option value="edit">Edit this set…</option>}
            <option value="manage">Manage sets…</option>
          </select>
        </label>
        {choiceDiffers(state.brantleSetId, folders, bindings) && (
          <span className="flex items-center gap-2">
            <span className="tl-muted">this screen only</span>
            {folders.length > 0 && (
              <button type="button" className="tl-link" onClick={() => void bindBrantleToFolders()}>
                use for this folder
              </button>
            )}
            <button type="button" className="tl-link" onClick={() => void makeBrantleDefault()}>
              use everywhere
            </button>
          </span>
        )}
      </div>
      <div className="flex min-h-0 flex-1">
        <main className="min-h-0 flex-1 overflow-auto p-4">
          <p className="tl-muted mb-2 text-xs">{plural(writeCount, "field")} ticked to write. Ctrl+Z undoes, Ctrl+Shift+Z redoes.</p>
          {GROUPS.map(([g, title]) => (
            <section key={g} className="mb-4">
              <div className="mb-1 flex items-center gap-2">
                <h2 className="text-sm font-semibold">{title}</h2>
                <button type="button" className="tl-link text-xs" onClick={() => setTicks(g, true)}>
                  Check all
                </button>
                <button type="button" className="tl-link text-xs" onClick={() => setTicks(g, false)}>
                  Uncheck all
                </button>
              </div>
              {FIELDS.filter((d) => d.group === g).map(renderField)}
            </section>
          ))}
        </main>
        <TokenPanel roster={shortcodes} insert={insertText} onToken={clickToken} brantle={{ chosen: state.brantleSetId, folders }} />
      </div>
      {managing && <TemplateManager templates={templates} active={active} onClose={() => setManaging(false)} onRename={renameStored} onDelete={deleteStored} />}
      {dialog}
    </div>
  );
}
