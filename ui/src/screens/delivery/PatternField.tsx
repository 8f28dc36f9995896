// The rename pattern field with the shared rename presets (setting
// "filename_presets"), and the token pickers of the destination editor.
import { useEffect, useRef, useState, type RefObject } from "react";

import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { TOKEN_LIST, tokenInsertText } from "../files/namingPattern";
import { traceFailure } from "../../frame/activity";

export type NamePreset = { id: string; name: string; pattern: string };

export function readPresets(text: string | null): NamePreset[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    if (!Array.isArray(v)) return [];
    return v.filter((p): p is NamePreset => !!p && typeof p.id === "string" && typeof p.name === "string" && typeof p.pattern === "string");
  } catch {
    // text that does not parse reads as the fallback
    return [];
  }
}

// Saving under a name met before (without case) replaces that preset.
export function savePreset(list: readonly NamePreset[], name: string, pattern: string, newId: () => string): NamePreset[] {
  const old = list.find((p) => p.name.toLowerCase() === name.toLowerCase());
  const next = old ? list.map((p) => (p === old ? { ...p, name, pattern } : p)) : [...list, { id: newId(), name, pattern }];
  return next.sort((a, b) => a.name.localeCompare(b.name));
}

const PRESETS_KEY = "filename_presets";

export function PatternField({ id, value, onChange, placeholder, label, inputRef }: { id?: string; value: string; onChange: (v: string) => void; placeholder: string; label: string; inputRef?: RefObject<HTMLInputElement | null> }) {
  const { showToast } = useToast();
  const [presets, setPresets] = useState<NamePreset[]>([]);
  const [menu, setMenu] = useState(false);
  useEffect(() => {
    callCommand("settings_get", { key: PRESETS_KEY }).then(
      (t) => setPresets(readPresets(t)),
      traceFailure(`settings_get ${PRESETS_KEY}`),
    );
  }, []);
  const current = presets.find((p) => p.pattern === value.trim());
  const store = async (next: NamePreset[]) => {
    await callCommand("settings_set", { key: PRESETS_KEY, value: JSON.stringify(next) });
    setPresets(next);
  };
  const saveAs = async () => {
    const name = window.prompt(`${current ? "Update preset…" : "Save as preset…"} (e.g. Imagn, AP)`, current?.name ?? "")?.trim();
    if (!name) return;
    try {
      await store(savePreset(presets, name, value.trim(), () => crypto.randomUUID()));
      showToast(`Preset "${name}" saved`, "success");
    } catch (e) {
      showToast(`Couldn't save the preset: ${String(e)}`, "error");
    }
  };
  const remove = async (p: NamePreset) => {
    try {
      await store(presets.filter((x) => x.id !== p.id));
      showToast(`Preset "${p.name}" deleted`, "success");
    } catch (e) {
      showToast(`Couldn't save the preset: ${String(e)}`, "error");
    }
  };
  return (
    <div className="relative flex gap-1">
      <input id={id} ref={inputRef} aria-label={label} className="tl-input min-w-0 flex-1" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
      <button type="button" className="tl-btn tl-btn-secondary" aria-expanded={menu} onClick={() => setMenu((m) => !m)}>
        Presets…
      </button>
      {value.trim() !== "" && (
        <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void saveAs()}>
          {current ? "Update preset…" : "Save as preset…"}
        </button>
      )}
      {menu && (
        <div role="menu" className="tl-menu absolute right-0 top-full z-50 rounded border bg-white p-1 text-sm shadow" onMouseLeave={() => setMenu(false)}>
          {presets.length === 0 && <div className="px-2 tl-muted">No presets yet</div>}
          {presets.map((p) => (
            <div key={p.id} className="flex items-center gap-2">
              <button
                type="button"
                role="menuitem"
                className="flex-1 px-2 text-left"
                onClick={() => {
                  onChange(p.pattern);
                  setMenu(false);
                }}
              >
                {p.name} <span className="font-mono tl-muted">{p.pattern}</span>
              </button>
              <button type="button" className="tl-link text-xs" onClick={() => void remove(p)}>
                Delete preset
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

const FEW = ["{year4}", "{month}", "{day}", "{headline}", "{credit}", "{folder}"];
const GROUPS: [string, (label: string) => boolean][] = [
  ["Date and time", (l) => /date|year|month|day|dow|time|hour|minute|second|\{ms\}|today/.test(l)],
  ["Numbering and file", (l) => /seq|name|ext|rating|color|folder/.test(l)],
  ["Caption", (l) => /headline|title|description|credit|writer|source|copyright|creator|persons|instructions|jobid|city|state|country/.test(l)],
  ["Camera", () => true],
];

// Insert `token` at the caret of `input`, answering the new text.
export function insertAt(text: string, token: string, start: number | null, end: number | null): string {
  const a = start ?? text.length;
  const b = end ?? a;
  return text.slice(0, a) + token + text.slice(b);
}

export function TokenPicker({ title, example, target, value, onChange }: { title: string; example: string; target: RefObject<HTMLInputElement | null>; value: string; onChange: (v: string) => void }) {
  const [all, setAll] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const insert = (token: string) => {
    const el = target.current;
    onChange(insertAt(value, token, el?.selectionStart ?? null, el?.selectionEnd ?? null));
    void navigator.clipboard?.writeText(token).catch(traceFailure("writeText"));
    setCopied(token);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), 1200);
  };
  const button = (e: (typeof TOKEN_LIST)[number]) => {
    const token = tokenInsertText(e.label);
    return (
      <button key={e.label} type="button" className="tl-btn tl-btn-secondary px-1 py-0 font-mono text-xs" title={`${e.description}\nClick to insert and copy`} onClick={() => insert(token)}>
        {copied === token ? "copied" : token}
      </button>
    );
  };
  const placed = new Set<string>();
  return (
    <div className="col-span-2 flex flex-col gap-1 rounded border border-[color:var(--tl-border)] p-2 text-xs" aria-label={title} role="group">
      <div className="flex items-center gap-2">
        <span className="font-medium">{title}</span>
        <span className="tl-muted">click to insert + copy</span>
        <button type="button" className="tl-link ml-auto" onClick={() => setAll((v) => !v)}>
          {all ? "Show fewer" : "Show all"}
        </button>
      </div>
      {all ? (
        GROUPS.map(([name, test]) => {
          const entries = TOKEN_LIST.filter((e) => !placed.has(e.label) && test(e.label));
          entries.forEach((e) => placed.add(e.label));
          return (
            <div key={name} className="flex flex-wrap items-center gap-1">
              <span className="tl-muted w-28">{name}</span>
              {entries.map(button)}
            </div>
          );
        })
      ) : (
        <div className="flex flex-wrap gap-1">{TOKEN_LIST.filter((e) => FEW.includes(tokenInsertText(e.label))).map(button)}</div>
      )}
      <span className="tl-muted">
        Also accepts {"{iptcyear4}"}, {"{head}"}, {"{fldr}"}, {"{cwrt}"} and {"{seqn}"}. Example: <code>{example}</code>
      </span>
    </div>
  );
}
