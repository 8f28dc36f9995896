// The Export to ZIP dialog: the archive's options, remembered for the next
// opening; "Choose location…" hands them to the browse screen's export.
import { useEffect, useState } from "react";

import { ModalDialog } from "../../frame/ModalDialog";
import { callCommand } from "../../host/callCommand";
import { SHARPEN_LABELS, anchorLabel } from "./parse";
import { LONG_EDGES, mixedKinds, readZipChoices, writeZipChoices, zipOptions, type DeliverySet, type Kind, type ZipChoices, type ZipOptions } from "./sendRules";
import type { WatermarkPreset } from "../../host/contract";
import { traceFailure } from "../../frame/activity";
import { photosAndFiles } from "../browse/pairs";

const WATERMARK_KEY = "tvl-local.zip.lastWatermarkPresetId";
const store = {
  get: (k: string): string | null => {
    try {
      return localStorage.getItem(k);
    } catch {
      // storage unavailable: the default
      return null;
    }
  },
  set: (k: string, v: string | null) => {
    try {
      if (v === null) localStorage.removeItem(k);
      else localStorage.setItem(k, v);
    } catch {
      // storage refused: the choice is simply not remembered
    }
  },
};

export function ExportZipDialog({ set, defaultKind, onClose, onConfirm }: { set: DeliverySet; defaultKind: Kind; onClose: () => void; onConfirm: (files: string[], options: ZipOptions) => void }) {
  const [c, setC] = useState<ZipChoices>(() => readZipChoices(store.get));
  const [kind, setKind] = useState<Kind>(defaultKind);
  const [presets, setPresets] = useState<WatermarkPreset[]>([]);
  const [watermark, setWatermark] = useState<number | null>(null);
  const [edited, setEdited] = useState<{ crops: Set<string>; adjusted: Set<string> }>({ crops: new Set(), adjusted: new Set() });

  useEffect(() => {
    callCommand("watermark_presets_list").then(
      (ps) => {
        setPresets(ps);
        const id = Number(store.get(WATERMARK_KEY));
        if (ps.some((p) => p.id === id)) setWatermark(id);
        else store.set(WATERMARK_KEY, null);
      },
      traceFailure("watermark presets"),
    );
    Promise.all([callCommand("crops_get_batch", { filePaths: set.both }), callCommand("adjust_get_batch", { filePaths: set.both })]).then(
      ([cr, ad]) => setEdited({ crops: new Set(Object.keys(cr)), adjusted: new Set(Object.keys(ad)) }),
      traceFailure("adjust_get_batch"),
    );
  }, [set.both]);

  const both = mixedKinds(set);
  const files = both ? set[kind] : set.both;
  const cropped = files.filter((f) => edited.crops.has(f)).length;
  const adjusted = files.filter((f) => edited.adjusted.has(f)).length;
  const options = zipOptions(c, watermark, cropped + adjusted > 0);
  const reencode = options.jpegQuality > 0;
  const preset = presets.find((p) => p.id === watermark) ?? null;
  const px = options.maxLongEdge;
  const size = options.maxFileSizeKb;

  const confirm = () => {
    writeZipChoices(c, store.set);
    onConfirm(files, options);
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title={`Export ${photosAndFiles(files)} to ZIP`}
      widthClass="max-w-xl"
      actions={
        <>
          <button type="button" className="tl-btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="tl-btn tl-btn-primary" disabled={files.length === 0} onClick={confirm}>
            Choose location…
          </button>
        </>
      }
    >
      <div className="space-y-3 text-sm">
        {both && (
          <fieldset>
            {(["both", "jpeg", "raw"] as Kind[]).map((k) => (
              <label key={k} className="mr-3">
                <input type="radio" name="zip-kind" checked={kind === k} onChange={() => setKind(k)} /> Export {k === "both" ? "Both" : k === "jpeg" ? "JPEG only" : "RAW only"} ({set[k].length})
              </label>
            ))}
          </fieldset>
        )}
        <label className="block">
          Long edge{" "}
          <select aria-label="Long edge" className="tl-input" value={String(c.longEdge)} onChange={(e) => setC({ ...c, longEdge: Number(e.target.value) })}>
            {LONG_EDGES.map(([v, l]) => (
              <option key={v} value={String(v)}>
                {l}
              </option>
            ))}
          </select>
          {c.longEdge === -1 && <input aria-label="Custom long edge" className="tl-input ml-2 w-24" placeholder="px" value={c.custom} onChange={(e) => setC({ ...c, custom: e.target.value.replace(/\D/g, "") })} />}
        </label>
        <p className="text-xs tl-muted">{px === 0 ? "Archive original pixels" : c.dontEnlarge ? `Scale down to ${px}px (Lanczos3). Smaller photos stay as they are.` : `Scale to ${px}px (Lanczos3), up or down.`}</p>
        <label className="block">
          <input type="checkbox" checked={c.dontEnlarge} disabled={px === 0} onChange={(e) => setC({ ...c, dontEnlarge: e.target.checked })} /> Don't enlarge
        </label>
        <p className="text-xs tl-muted">{px === 0 ? "Only applies when a long edge is set." : "On: a photo already smaller than the target keeps its own size. Off: it gets scaled up to the target, which softens it."}</p>
        <label className="block">
          Sharpen{" "}
          <select aria-label="Sharpen" className="tl-input" value={c.sharpen} onChange={(e) => setC({ ...c, sharpen: e.target.value })}>
            {Object.entries(SHARPEN_LABELS).map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </label>
        {c.sharpen !== "off" && <p className="text-xs tl-muted">Applied after the resize and before any watermark, to the delivered file only — the Edit view never shows it. Anything the app can’t render will fail rather than go out unsharpened.</p>}
        <label className="block">
          Watermark{" "}
          <select
            aria-label="Watermark"
            className="tl-input"
            disabled={presets.length === 0}
            value={watermark === null ? "" : String(watermark)}
            onChange={(e) => {
              const id = e.target.value === "" ? null : Number(e.target.value);
              setWatermark(id);
              store.set(WATERMARK_KEY, id === null ? null : String(id));
            }}
          >
            <option value="">{presets.length === 0 ? "No watermarks saved" : "None"}</option>
            {presets.map((p) => (
              <option key={p.id} value={String(p.id)}>
                {p.name}
              </option>
            ))}
          </select>
        </label>
        {presets.length === 0 && <p className="text-xs tl-muted">Add one in Settings → Delivery → Watermarks.</p>}
        {preset && (
          <p className="text-xs tl-muted">
            {preset.image_present ? `Applied after any resize, ${preset.scale_pct}% of the long edge, ${anchorLabel(preset.position).toLowerCase()}.` : `${preset.name} points at a file that isn’t there. These photos will export without a watermark.`} Anything the app can’t render — RAW without a usable preview, unsupported formats — will fail rather than go into the archive unmarked.
          </p>
        )}
        <label className="block">
          File size limit (KB){" "}
          <input aria-label="File size limit (KB)" className="tl-input w-28" placeholder="0 = no limit" value={c.sizeLimit} onChange={(e) => setC({ ...c, sizeLimit: e.target.value.replace(/\D/g, "") })} />
        </label>
        <p className="text-xs tl-muted">{size === 0 ? "No cap." : `Quality drops as far as 50 to bring each photo under ${size} KB. Dimensions never change to meet the cap. Anything still over at 50 goes in the archive anyway.`}</p>
        <label className="block">
          JPEG quality{" "}
          <input aria-label="JPEG quality" type="range" min={60} max={100} step={1} disabled={!reencode} value={c.quality} onChange={(e) => setC({ ...c, quality: Number(e.target.value) })} /> {reencode ? c.quality : "—"}
        </label>
        <p className="text-xs tl-muted">
          {reencode
            ? "Applied to any photo that gets re-encoded. RAW files and anything without a transform are copied in untouched."
            : "Nothing forces a re-encode, so every photo is copied into the archive byte-for-byte. Set a long edge or a size limit to enable this."}
        </p>
        <label className="block">
          <input type="checkbox" checked={c.embedMetadata} onChange={(e) => setC({ ...c, embedMetadata: e.target.checked })} /> Include .xmp sidecars for RAW files
        </label>
        <p className="text-xs tl-muted">RAW keeps its IPTC in a sibling .xmp. JPEGs carry theirs inline and always have, re-encoded or not.</p>
        <p className="text-xs">
          {cropped + adjusted === 0 ? "No saved crops or adjustments in this selection." : `${cropped} cropped, ${adjusted} adjusted. Both are always applied on the way into a ZIP — a delivery archive ships what you edited.`}
        </p>
      </div>
    </ModalDialog>
  );
}
