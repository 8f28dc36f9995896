// The Save As dialog: rendered copies of the chosen photos (one per photo,
// from its raster file when it has one) in another size, quality or format,
// with their crops, adjustments, a watermark and sharpening, landing in
// per-photo sub-folders and new names. Its choices are kept for next time.
import { useEffect, useMemo, useRef, useState } from "react";
import { ModalDialog } from "../../frame/ModalDialog";
import { recordActivity, traceFailure } from "../../frame/activity";
import { raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { browseSlots } from "../browse/slots";
import { readStored, writeStored } from "../common/storage";
import { errorText } from "../common/text";
import { usePathDialog } from "../common/usePathDialog";
import { groupCaptures, usablePattern } from "./namingPattern";
import { LONG_EDGES, cancelledText, clampQuality, landingFolder, landingGroups, nextSeqText, readSeqMemory, rememberSeq, saveToast, sizeCapKb, type SaveSum } from "./saveAsPlan";
import { NamePatternRow } from "./FileDialogs";
import { failureReasons, transferStems } from "./transferPlan";
import type { ScannedFile, WatermarkPreset } from "../../host/contract";

const K = {
  dest: "tvl-local.export.lastDest",
  subfolder: "tvl-local.export.subfolder",
  pattern: "tvl-local.export.lastRenamePattern",
  seqNext: "tvl-local.export.seqNext",
  longEdge: "tvl-local.export.lastLongEdge",
  quality: "tvl-local.export.lastQuality",
  dontEnlarge: "tvl-local.export.lastDontEnlarge",
  sizeCap: "tvl-local.export.lastMaxFileSizeKb",
  crops: "tvl-local.export.lastApplyCrops",
  adjustments: "tvl-local.export.lastApplyAdjustments",
  format: "tvl-local.export.lastFormat",
  watermark: "tvl-local.export.lastWatermarkPresetId",
  sharpen: "tvl-local.export.lastSharpen",
};
const bool = (key: string, dflt: boolean) => {
  const v = readStored(key);
  return v === null ? dflt : v === "true";
};
type Format = "jpg" | "png" | "tiff";
const plural = (n: number) => (n === 1 ? "" : "s");

export function SaveAsDialog({ files, onDone }: { files: ScannedFile[]; onDone: () => void }) {
  const { showToast } = useToast();
  const { pick, dialog: pathDialog } = usePathDialog();
  const photos = useMemo(() => groupCaptures(files).map((c) => c.rep), [files]);
  const paths = useMemo(() => photos.map((p) => p.file_path), [photos]);
  const edited = browseSlots.useEditMarks(paths);
  const anyEdited = paths.some(edited);

  const [dest, setDest] = useState<string>(() => readStored(K.dest) ?? "");
  const [subfolder, setSubfolder] = useState(() => readStored(K.subfolder) ?? "");
  const [pattern, setPattern] = useState(() => readStored(K.pattern) ?? "");
  const [start, setStart] = useState(() => readSeqMemory(readStored(K.seqNext))[readStored(K.pattern) ?? ""] ?? "1");
  const [longEdge, setLongEdge] = useState(() => {
    const n = Number(readStored(K.longEdge) ?? "0");
    return Number.isInteger(n) && n >= 0 ? n : 0;
  });
  const [custom, setCustom] = useState(() => !LONG_EDGES.some((e) => e.value === longEdge));
  const [dontEnlarge, setDontEnlarge] = useState(() => bool(K.dontEnlarge, true));
  const [quality, setQuality] = useState(() => clampQuality(Number(readStored(K.quality) ?? "85")));
  const [sizeCap, setSizeCap] = useState(() => readStored(K.sizeCap) ?? "");
  const [format, setFormat] = useState<Format>(() => {
    const v = readStored(K.format);
    return v === "png" || v === "tiff" ? v : "jpg";
  });
  const [cropsWanted, setCropsWanted] = useState(() => bool(K.crops, true));
  const [adjustWanted, setAdjustWanted] = useState(() => bool(K.adjustments, true));
  const [embed, setEmbed] = useState(true);
  const [presets, setPresets] = useState<WatermarkPreset[]>([]);
  const [watermark, setWatermark] = useState<number | null>(() => {
    const n = Number(readStored(K.watermark) ?? "");
    return Number.isInteger(n) && n > 0 ? n : null;
  });
  const [sharpen, setSharpen] = useState(() => readStored(K.sharpen) ?? "off");
  const [busy, setBusy] = useState(false);
  const [stopping, setStopping] = useState(false);
  const run = useRef<{ id: string; cancelled: boolean } | null>(null);
  const [firstLands, setFirstLands] = useState("");

  useEffect(() => {
    void callCommand("watermark_presets_list").then(setPresets, (e) => (traceFailure("watermark_presets_list")(e), setPresets([])));
  }, []);

  // The start offered is the one remembered for the pattern.
  const changePattern = (p: string) => {
    setPattern(p);
    setStart(readSeqMemory(readStored(K.seqNext))[p] ?? "1");
  };

  // Where the first photo lands, 250 ms after the last edit.
  useEffect(() => {
    const t = setTimeout(() => setFirstLands(dest && photos[0] ? landingFolder(photos[0], dest, subfolder) : ""), 250);
    return () => clearTimeout(t);
  }, [dest, subfolder, photos]);

  const choose = async () => {
    try {
      const picked = await pick({ kind: "open", title: "Save to folder", directory: true, defaultPath: dest || undefined });
      if (picked) setDest(picked);
    } catch (e) {
      showToast(errorText(e), "error");
    }
  };

  const applyCrops = anyEdited && cropsWanted;
  const applyAdjustments = anyEdited && adjustWanted;

  const save = async () => {
    if (!dest) return;
    writeStored(K.dest, dest);
    writeStored(K.subfolder, subfolder);
    writeStored(K.pattern, pattern);
    writeStored(K.longEdge, String(longEdge));
    writeStored(K.quality, String(quality));
    writeStored(K.dontEnlarge, String(dontEnlarge));
    writeStored(K.sizeCap, sizeCap.trim());
    writeStored(K.format, format);
    if (anyEdited) {
      writeStored(K.crops, String(cropsWanted));
      writeStored(K.adjustments, String(adjustWanted));
    }
    writeStored(K.watermark, watermark === null ? null : String(watermark));
    writeStored(K.sharpen, sharpen);
    let stems: string[] | null = null;
    let groups: ReturnType<typeof landingGroups<{ photo: ScannedFile; stem: string | null }>>;
    try {
      stems = pattern.trim() ? transferStems(photos, pattern, start) : null;
    } catch (e) {
      return showToast(`Couldn't resolve the new names: ${errorText(e)}`, "error");
    }
    try {
      groups = landingGroups(
        photos.map((p, i) => ({ photo: p, stem: stems ? stems[i] : null })),
        dest,
        subfolder,
      );
    } catch (e) {
      showToast(`Couldn't resolve the sub-folder pattern: ${errorText(e)}`, "error");
      groups = [{ dest, items: photos.map((p, i) => ({ photo: p, stem: stems ? stems[i] : null })) }];
    }
    setBusy(true);
    const id = `save-as-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    run.current = { id, cancelled: false };
    const sum: SaveSum = { total: photos.length, succeeded: 0, failed: 0, renamed: 0 };
    const failures: { source: string; error: string }[] = [];
    try {
      for (const g of groups) {
        if (run.current.cancelled) break;
        const out = await callCommand("files_transfer", {
          paths: g.items.map((it) => it.photo.file_path),
          dest: g.dest,
          mode: "copy",
          applyCrops,
          applyAdjustments,
          maxLongEdge: longEdge,
          dontEnlarge,
          maxFileSizeKb: sizeCapKb(sizeCap),
          jpegQuality: quality,
          embedMetadata: embed,
          format,
          watermarkPresetId: watermark,
          sharpen,
          runId: id,
          ...(stems ? { targetStems: g.items.map((it) => it.stem ?? "") } : {}),
        });
        sum.succeeded += out.succeeded;
        sum.failed += out.failed.length;
        sum.renamed += out.renamed;
        failures.push(...out.failed);
      }
    } catch (e) {
      setBusy(false);
      return showToast(`Save As failed: ${errorText(e)}`, "error");
    }
    if (failures.length > 0) recordActivity("error", failureReasons("Saved", dest, failures));
    if (run.current.cancelled) {
      showToast(cancelledText(sum.succeeded, sum.total, dest), "info");
    } else {
      const t = saveToast(sum, groups.length);
      showToast(t.text, t.error ? "error" : "success");
    }
    if (sum.succeeded > 0 && usablePattern(pattern) && /\{seqn?(?::[^}]*)?\}/.test(pattern)) {
      writeStored(K.seqNext, JSON.stringify(rememberSeq(readSeqMemory(readStored(K.seqNext)), pattern, nextSeqText(start, photos.length))));
    }
    if (sum.succeeded > 0) raise("tvl:open-folder-tab", { path: groups[0].dest, background: true });
    run.current = null;
    onDone();
  };

  const cancel = () => {
    if (!busy) return onDone();
    if (!run.current || run.current.cancelled) return;
    run.current.cancelled = true;
    setStopping(true);
    void callCommand("files_transfer_cancel", { runId: run.current.id }).catch(traceFailure("files_transfer_cancel"));
  };

  const preset = presets.find((p) => p.id === watermark);
  return (
    <>
      <ModalDialog
        open
        onClose={cancel}
        title={`Save ${photos.length} photo${plural(photos.length)} as…`}
        widthClass="max-w-2xl"
        actions={
          <>
            <button type="button" className="tl-btn tl-btn-secondary" disabled={stopping} onClick={cancel}>
              {stopping ? "Stopping…" : "Cancel"}
            </button>
            <button type="button" className="tl-btn tl-btn-primary" disabled={busy || !dest || photos.length === 0} onClick={() => void save()}>
              Save
            </button>
          </>
        }
      >
        <fieldset disabled={busy} className="flex flex-col gap-3 text-sm" data-testid="save-as-dialog">
          <div className="flex items-center gap-2">
            <span className="flex-1 truncate font-mono" data-testid="save-as-dest">
              {dest || "No folder chosen"}
            </span>
            <button type="button" className="tl-btn tl-btn-secondary" onClick={() => void choose()}>
              {dest ? "Change…" : "Pick…"}
            </button>
          </div>
          <label className="flex items-center gap-2">
            Sub-folder
            <input className="tl-input flex-1 font-mono" aria-label="Sub-folder pattern" placeholder="none — straight into the folder" value={subfolder} onChange={(e) => setSubfolder(e.target.value)} />
          </label>
          {firstLands && (
            <p className="tl-muted" data-testid="save-as-first">
              First photo lands in <span className="font-mono">{firstLands}</span>
            </p>
          )}
          <NamePatternRow label="File names" pattern={pattern} start={start} onPattern={changePattern} onStart={setStart} />
          <div className="flex flex-wrap items-center gap-3">
            <label className="flex items-center gap-1">
              Long edge
              <select
                className="tl-input"
                aria-label="Long edge"
                value={custom ? "custom" : String(longEdge)}
                onChange={(e) => {
                  if (e.target.value === "custom") return setCustom(true);
                  setCustom(false);
                  setLongEdge(Number(e.target.value));
                }}
              >
                {LONG_EDGES.map((o) => (
                  <option key={o.value} value={String(o.value)}>
                    {o.label}
                  </option>
                ))}
                <option value="custom">Custom…</option>
              </select>
            </label>
            {custom && (
              <input
                className="tl-input w-24"
                aria-label="Custom long edge"
                type="number"
                min={1}
                value={longEdge || ""}
                onChange={(e) => {
                  const n = Math.trunc(Number(e.target.value));
                  setLongEdge(Number.isFinite(n) && n > 0 ? n : 0);
                }}
              />
            )}
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={dontEnlarge} onChange={(e) => setDontEnlarge(e.target.checked)} />
              Don't enlarge
            </label>
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <label className="flex items-center gap-1">
              Format
              <select className="tl-input" aria-label="Format" value={format} onChange={(e) => setFormat(e.target.value as Format)}>
                <option value="jpg">JPEG</option>
                <option value="png">PNG</option>
                <option value="tiff">TIFF</option>
              </select>
            </label>
            {format === "jpg" && (
              <label className="flex items-center gap-1">
                Quality
                <input className="w-28" type="range" aria-label="JPEG quality" min={60} max={100} value={quality} onChange={(e) => setQuality(clampQuality(Number(e.target.value)))} />
                <span className="w-8 tabular-nums">{quality}</span>
              </label>
            )}
            <label className="flex items-center gap-1">
              Size cap
              <input className="tl-input w-24" aria-label="File-size cap in KB" placeholder="no cap" value={sizeCap} onChange={(e) => setSizeCap(e.target.value)} />
              KB
            </label>
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <label className="flex items-center gap-1" title={anyEdited ? undefined : "None of these photos has a crop"}>
              <input type="checkbox" disabled={!anyEdited} checked={applyCrops} onChange={(e) => setCropsWanted(e.target.checked)} />
              Apply crops
            </label>
            <label className="flex items-center gap-1" title={anyEdited ? undefined : "None of these photos has adjustments"}>
              <input type="checkbox" disabled={!anyEdited} checked={applyAdjustments} onChange={(e) => setAdjustWanted(e.target.checked)} />
              Apply adjustments
            </label>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={embed} onChange={(e) => setEmbed(e.target.checked)} />
              Embed metadata
            </label>
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <label className="flex items-center gap-1">
              Watermark
              <select
                className="tl-input"
                aria-label="Watermark"
                value={watermark === null ? "" : String(watermark)}
                onChange={(e) => setWatermark(e.target.value === "" ? null : Number(e.target.value))}
              >
                <option value="">None</option>
                {presets.map((p) => (
                  <option key={p.id} value={String(p.id)}>
                    {p.image_present ? p.name : `${p.name} — Image missing`}
                  </option>
                ))}
              </select>
            </label>
            {preset && !preset.image_present && <span className="text-amber-600">Image missing — these save without a watermark</span>}
            <label className="flex items-center gap-1">
              Sharpen
              <select className="tl-input" aria-label="Sharpen" value={sharpen} onChange={(e) => setSharpen(e.target.value)}>
                <option value="off">Off</option>
                <option value="low">Low</option>
                <option value="standard">Standard</option>
                <option value="high">High</option>
              </select>
            </label>
          </div>
          {busy && <p data-testid="save-as-running">{stopping ? "Stopping…" : "Saving…"}</p>}
        </fieldset>
      </ModalDialog>
      {pathDialog}
    </>
  );
}
