// Controls the roster dialogs share: the shortcode structure with the coach
// and staff codes, a labelled picker, the Cancel / primary button pair and
// the roster name, one team slot of a game.
import type { ReactNode } from "react";
import { useToast } from "../../frame/toast";
import type { Structure } from "./shortcodes";
import { traceFailure } from "../../frame/activity";

const STRUCTURES: Structure[] = ["none", "prefix", "suffix"];

export function StructurePicker({
  label,
  structure,
  onStructure,
  coachCode,
  staffCode,
  onCodes,
  showCodes = true,
  hints = false,
}: {
  label: string;
  structure: Structure;
  onStructure: (s: Structure) => void;
  coachCode: string;
  staffCode: string;
  onCodes: (codes: { coachCode?: string; staffCode?: string }) => void;
  showCodes?: boolean;
  hints?: boolean;
}) {
  return (
    <>
      <span className="font-medium">{label}</span>
      {STRUCTURES.map((st) => (
        <button
          key={st}
          type="button"
          className={`tl-btn ${structure === st ? "tl-btn-primary" : "tl-btn-secondary"}`}
          onClick={() => onStructure(st)}
        >
          {st[0].toUpperCase() + st.slice(1)}
        </button>
      ))}
      {showCodes && (
        <>
          <label className="flex flex-col text-xs" title={hints ? "Head coach / manager" : undefined}>
            HC prefix
            <input className="tl-input w-20" value={coachCode} onChange={(e) => onCodes({ coachCode: e.target.value })} />
          </label>
          <label className="flex flex-col text-xs" title={hints ? "Assistant coaches + other staff" : undefined}>
            Staff prefix
            <input className="tl-input w-20" value={staffCode} onChange={(e) => onCodes({ staffCode: e.target.value })} />
          </label>
        </>
      )}
    </>
  );
}

export function SmallSelect<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: { value: T; label: string }[];
  onChange: (v: T) => void;
}) {
  return (
    <label className="flex flex-col text-xs">
      {label}
      <select className="tl-input" value={value} onChange={(e) => onChange(e.target.value as T)}>
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function DialogButtons({
  onCancel,
  label,
  disabled,
  onPrimary,
}: {
  onCancel: () => void;
  label: string;
  disabled: boolean;
  onPrimary: () => Promise<unknown>;
}) {
  return (
    <>
      <button type="button" className="tl-btn tl-btn-secondary" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="tl-btn tl-btn-primary" disabled={disabled} onClick={() => void onPrimary().catch(traceFailure("onPrimary"))}>
        {label}
      </button>
    </>
  );
}

// A roster name input whose validation toast goes once a name is typed.
export function NameField({ value, onChange, toastId }: { value: string; onChange: (v: string) => void; toastId: string }) {
  const { dismissToast } = useToast();
  return (
    <label className="flex flex-col gap-1">
      <span className="font-medium">Roster name</span>
      <input
        className="tl-input"
        aria-label="Roster name"
        value={value}
        onChange={(e) => {
          onChange(e.target.value);
          if (e.target.value.trim()) dismissToast(toastId);
        }}
      />
    </label>
  );
}

// One team slot of a game: its label, the team control the caller gives and
// the slot's shortcode prefix.
export function TeamSlot({ label, code, onCode, children }: { label: string; code: string; onCode: (v: string) => void; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <span className="w-14 text-xs font-medium">{label}</span>
      {children}
      <input className="tl-input w-20" aria-label={`Code ${label}`} placeholder="prefix" value={code} onChange={(e) => onCode(e.target.value)} />
    </div>
  );
}
