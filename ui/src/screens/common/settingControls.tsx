// Controls of the settings screen bound to one key of the settings table:
// each reads the stored text when it mounts and writes the new text at once,
// so what it shows is what the back end reads.
import { useCallback, useEffect, useState } from "react";
import { callCommand } from "../../host/callCommand";
import { invalidateCommand, useCommand } from "../../host/useCommand";
import { failedText, useToast } from "../../frame/toast";
import { Field } from "./ui";
import type { SettingKey } from "../../host/contract";

// The stored text of `key` (null for none, undefined until read) and a
// writer that shows the new text at once and the old one again on failure.
export function useSetting(key: SettingKey): [string | null | undefined, (value: string) => Promise<void>] {
  const { showToast } = useToast();
  // Read fresh: the settings screen shows what the back end reads now.
  const read = useCommand("settings_get", { key }, { fresh: true });
  // A value written from here, shown before the back end has it.
  const [written, setWritten] = useState<{ key: string; value: string | null | undefined } | null>(null);
  useEffect(() => {
    if (read.error !== undefined) showToast(failedText("Load", read.error), "error");
  }, [read.error, showToast]);
  const value = written?.key === key ? written.value : read.error !== undefined ? null : read.data;
  const save = useCallback(
    async (next: string) => {
      const before = value;
      setWritten({ key, value: next });
      try {
        await callCommand("settings_set", { key, value: next });
        invalidateCommand("settings_get", { key });
      } catch (e) {
        setWritten({ key, value: before });
        showToast(failedText("Save", e), "error");
      }
    },
    [key, value, showToast],
  );
  return [value, save];
}

// A switch stored as text: `isOn` reads the stored text the way the reader of
// the key does; `on` and `off` are the texts written.
export function SettingSwitch({
  settingKey,
  label,
  hint,
  isOn,
  on = "true",
  off = "false",
}: {
  settingKey: SettingKey;
  label: string;
  hint?: string;
  isOn: (stored: string | null) => boolean;
  on?: string;
  off?: string;
}) {
  const [value, save] = useSetting(settingKey);
  return (
    <div className="flex flex-col gap-1 text-sm">
      <label className="flex items-center gap-2 font-medium">
        <input type="checkbox" disabled={value === undefined} checked={value !== undefined && isOn(value)} onChange={(e) => void save(e.target.checked ? on : off)} />
        {label}
      </label>
      {hint && <span className="tl-muted pl-6 text-xs">{hint}</span>}
    </div>
  );
}

// A decimal number stored as text. The field is written when it loses focus
// or on Enter; a text that is no number in range is refused and the stored
// value comes back.
export function SettingNumber({
  settingKey,
  label,
  hint,
  fallback,
  min,
  max,
}: {
  settingKey: SettingKey;
  label: string;
  hint?: string;
  fallback: number;
  min: number;
  max?: number;
}) {
  const { showToast } = useToast();
  const [value, save] = useSetting(settingKey);
  const shown = value === undefined ? "" : (value ?? String(fallback));
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const text = draft.trim();
    setDraft(null);
    if (text === shown) return;
    const n = Number(text);
    if (text === "" || !Number.isFinite(n) || n < min || (max !== undefined && n > max)) {
      showToast(max === undefined ? `${label}: enter a number of at least ${min}` : `${label}: enter a number from ${min} to ${max}`, "error");
      return;
    }
    void save(text);
  };
  return (
    <Field label={label} hint={hint}>
      <input
        className="tl-input w-32 font-mono"
        inputMode="decimal"
        disabled={value === undefined}
        value={draft ?? shown}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit();
        }}
      />
    </Field>
  );
}

// One of a fixed list of texts; a stored text outside the list shows the
// choice the reader falls back to.
export function SettingChoice({
  settingKey,
  label,
  hint,
  options,
  fallback,
}: {
  settingKey: SettingKey;
  label: string;
  hint?: string;
  options: { value: string; label: string }[];
  fallback: string;
}) {
  const [value, save] = useSetting(settingKey);
  const current = options.some((o) => o.value === value) ? value! : fallback;
  return (
    <Field label={label} hint={hint}>
      <select className="tl-input w-64" disabled={value === undefined} value={current} onChange={(e) => void save(e.target.value)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </Field>
  );
}
