// The catalog's metadata editor of one asset: changes go to the catalog at
// once and queue for write-back into the original when its drive connects.
import { useEffect, useMemo, useState } from "react";
import { raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { errorText } from "../common/text";
import { buildEdits, COLOR_LABELS, EDIT_FIELDS, formFromDetail, type EditForm } from "./editRules";
import { plural } from "./rules";
import { StarIcon, StarOutlineIcon } from "../../frame/icons";
import type { CatalogAssetDetail } from "../../host/contract";

const title = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function MetadataEditor({ detail, onClose }: { detail: CatalogAssetDetail; onClose: () => void }) {
  const { showToast } = useToast();
  const opened = useMemo(() => formFromDetail(detail), [detail]);
  const [form, setForm] = useState<EditForm>(opened);
  const [saving, setSaving] = useState(false);
  const edits = buildEdits(opened, form);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [onClose]);
  const save = async () => {
    if (edits.length === 0) return onClose();
    setSaving(true);
    try {
      await callCommand("catalog_save_edits", { assetId: detail.asset.id, edits });
      showToast(`Saved ${plural(edits.length, "field")} — queued for write-back`, "success");
      onClose();
      raise("tvl:pending-edits-changed", { reason: "save" });
    } catch (e) {
      showToast(`Save failed: ${errorText(e)}`, "error");
    } finally {
      setSaving(false);
    }
  };
  const setText = (id: string, v: string) => setForm({ ...form, texts: { ...form.texts, [id]: v } });
  return (
    <div className="flex flex-col gap-2" data-testid="catalog-editor">
      <p className="tl-muted text-xs">Saves to the catalog instantly (search sees it right away) and writes into the original file/sidecar when its drive is connected.</p>
      <div className="flex items-center gap-1">
        <span className="tl-muted w-24 text-xs">Rating</span>
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            type="button"
            className="tl-icon-button"
            title={`${n} star${n === 1 ? "" : "s"}${n === form.rating ? " — click again to clear" : ""}`}
            onClick={() => setForm({ ...form, rating: n === form.rating ? 0 : n })}
          >
            {n <= form.rating ? <StarIcon /> : <StarOutlineIcon />}
          </button>
        ))}
      </div>
      <div className="flex items-center gap-1">
        <span className="tl-muted w-24 text-xs">Color label</span>
        <button type="button" className="tl-icon-button" title="No color label" aria-pressed={!form.colorLabel} onClick={() => setForm({ ...form, colorLabel: null })}>
          —
        </button>
        {COLOR_LABELS.map((c) => (
          <button
            key={c}
            type="button"
            title={title(c)}
            aria-pressed={form.colorLabel === c}
            className={`inline-block h-4 w-4 rounded-full border ${form.colorLabel === c ? "ring-2 ring-[color:var(--tl-accent)]" : ""}`}
            style={{ background: c === "trash" ? "#555" : c }}
            onClick={() => setForm({ ...form, colorLabel: c })}
          />
        ))}
      </div>
      {EDIT_FIELDS.map((f) => (
        <label key={f.id} className="flex flex-col gap-1" title={f.help}>
          <span className="tl-muted text-xs">{f.label}</span>
          {f.rows ? (
            <textarea className="tl-input" rows={f.rows} value={form.texts[f.id]} onChange={(e) => setText(f.id, e.target.value)} />
          ) : (
            <input className="tl-input" value={form.texts[f.id]} onChange={(e) => setText(f.id, e.target.value)} />
          )}
        </label>
      ))}
      <div className="flex gap-2">
        <button type="button" className="tl-btn tl-btn-primary" disabled={edits.length === 0 || saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save"}
        </button>
        <button type="button" className="tl-btn tl-btn-secondary" onClick={onClose}>
          Cancel
        </button>
      </div>
      <p className="tl-muted text-xs">Only changed fields queue. Esc cancels.</p>
    </div>
  );
}
