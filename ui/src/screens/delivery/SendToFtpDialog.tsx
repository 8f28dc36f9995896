// The Send to FTP dialog: the destination, this send's folder and options;
// Send closes it and hands the send to `runFtpSend`, which follows it in the
// task tray.
import { useCallback, useEffect, useState } from "react";

import { ModalDialog } from "../../frame/ModalDialog";
import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { usePromised } from "../../host/useCommand";
import type { PatternPhoto } from "../files/namingPattern";
import { DestinationDialog } from "./DestinationDialog";
import { PatternField } from "./PatternField";
import { hasSeqToken, hasTokens, landsInText, needsMeta, photoOf, resolveFolders } from "./sendNaming";
import { readPatternMeta } from "../files/patternMeta";
import { LOCKED_TIP, useShareState } from "../teamLibrary/shareUi";
import { SHARPEN_LABELS, anchorLabel } from "./parse";
import { LAST_PATHS, counted, mixedKinds, effective, pickDestination, reencodes, rememberedFolder, type DeliverySet, type Kind, type Overrides } from "./sendRules";
import type { FtpDestination, WatermarkPreset } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

export type SendRequest = { destination: FtpDestination; files: string[]; overrides: Overrides; folder: string; photos?: ReadonlyMap<string, Partial<PatternPhoto>> };

const SHARPEN_NOTES: Record<string, string> = {
  off: "Pixels as resized",
  low: "Gentle — screen and social",
  standard: "Typical delivery JPEG",
  high: "Print or heavy downsizing",
};

const fresh = (): Overrides => ({ applyEdits: true });
// How long the typing must stop before the landing folder is worked out.
const LANDS_IN_WAIT_MS = 350;
const digits = (t: string) => t.replace(/\D/g, "");
const readLocal = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    // storage unavailable: the default
    return null;
  }
};

// The lists of an opening, and the destination to choose: the one just saved,
// else the one of the last send.
async function loadLists(savedId: number | null) {
  const [ds, ps] = await Promise.all([callCommand("ftp_destinations_list"), callCommand("watermark_presets_list")]);
  const remembered = savedId !== null ? String(savedId) : await callCommand("settings_get", { key: "ftp_last_destination_id" }).catch(traceFailure("settings_get ftp_last_destination_id", null));
  return { ds, ps, remembered };
}

export function SendToFtpDialog({ set, defaultKind, onClose, onSend, photos }: { set: DeliverySet; defaultKind: Kind; onClose: () => void; onSend: (r: SendRequest) => void; photos?: ReadonlyMap<string, Partial<PatternPhoto>> }) {
  const { showToast } = useToast();
  const [list, setList] = useState<FtpDestination[] | null>(null);
  const [presets, setPresets] = useState<WatermarkPreset[]>([]);
  const [dest, setDest] = useState<FtpDestination | null>(null);
  const { share: teamShare } = useShareState("destination");
  const destLocked = dest !== null && teamShare.locked.has(dest.id);
  const [o, setO] = useState<Overrides>(fresh);
  const [folder, setFolder] = useState("");
  const [kind, setKind] = useState<Kind>(defaultKind);
  const [editor, setEditor] = useState<"edit" | "new" | null>(null);
  // The files of this send already delivered to the chosen destination, and
  // whether they go again (under new numbers) or are left out (the default).
  const [resend, setResend] = useState(false);

  const choose = useCallback((d: FtpDestination | null) => {
    setDest(d);
    setO((prev) => ({ ...prev, longEdge: undefined, dontEnlarge: undefined, quality: undefined, sizeLimit: undefined, pattern: undefined, restart: false, restartAt: 1 }));
    setFolder(d ? rememberedFolder(readLocal(LAST_PATHS), d) : "");
  }, []);

  const load = useCallback(
    (savedId: number | null) =>
      loadLists(savedId).then(
        ({ ds, ps, remembered }) => {
          setList(ds);
          setPresets(ps);
          choose(pickDestination(ds, remembered));
        },
        (e: unknown) => {
          setList([]);
          showToast(`Load destinations failed: ${String(e)}`, "error");
        },
      ),
    [choose, showToast],
  );
  useEffect(() => {
    void load(null);
  }, [load]);

  const both = mixedKinds(set);
  const files = both ? set[kind] : set.both;
  const e = effective(o, dest);
  const sidecars = e.includeSidecars && kind !== "jpeg";
  const differs = dest !== null && (e.longEdge !== dest.max_long_edge || e.sizeLimit !== dest.max_file_size_kb || e.quality !== dest.jpeg_quality || e.dontEnlarge !== dest.dont_enlarge || e.sharpen !== (dest.sharpen || "off") || e.watermark !== (dest.watermark_preset_id != null ? String(dest.watermark_preset_id) : ""));
  const fromFolder = (set.both[0] ?? "").split("/").slice(-2, -1)[0] ?? "";
  const seq = hasSeqToken(e.pattern);
  // Where the files land, once the typing stopped: every file's folder is
  // resolved as the send resolves it, so per-year folders show as such.
  const landsKey = `${folder}\u0000${files.join("\u0000")}`;
  const landsIn = usePromised(
    hasTokens(folder) && files.length > 0
      ? async (stillAsked) => {
          await new Promise((r) => setTimeout(r, LANDS_IN_WAIT_MS));
          if (!stillAsked()) return null;
          const shots = files.map((f) => photoOf(f, photos?.get(f)));
          const m = needsMeta(folder) ? await readPatternMeta(shots).then((r) => r.meta, traceFailure("pattern metadata", undefined)) : undefined;
          let path = "";
          try {
            path = landsInText(resolveFolders(folder, shots, m) ?? []);
          } catch {
            // not shown when it cannot be resolved
          }
          return { key: landsKey, path };
        }
      : null,
    // The key holds the files (no path holds a NUL), so a new list of the same files resolves once.
    [folder, landsKey, photos],
  );
  const deliveredKey = `${dest?.name ?? ""}\u0000${files.join("\u0000")}`;
  const delivered = usePromised(
    dest && files.length > 0
      ? () =>
          callCommand("ftp_delivery_state", { paths: files }).then((state) => {
            const paths = new Set<string>();
            for (const [path, marks] of Object.entries(state.sent)) if (marks.some((m) => m.destination === dest.name)) paths.add(path);
            return { key: deliveredKey, paths };
          })
      : null,
    [deliveredKey],
  );
  const already = delivered?.key === deliveredKey ? delivered.paths : new Set<string>();
  const send = () => {
    if (!dest) return showToast("Pick a destination", "error");
    if (files.length === 0) return showToast("Selection is empty", "error");
    if (!dest.password_present) return showToast(`${dest.name} has no password — set it in Settings first`, "error");
    const chosen = resend ? files : files.filter((f) => !already.has(f));
    if (chosen.length === 0) return showToast(`All ${counted(files.length, "file")} were already delivered to ${dest.name}`, "error");
    // Sidecars follow their RAW files, so none go when no RAW does.
    const noRaw = both && kind === "jpeg";
    onSend({ destination: dest, files: chosen, overrides: { ...o, includeSidecars: noRaw ? false : o.includeSidecars }, folder, photos });
  };

  const going = resend ? files.length : files.filter((f) => !already.has(f)).length;
  const title = `Send ${counted(going, "file")} to FTP`;
  return (
    <>
      <ModalDialog
        open
        onClose={onClose}
        title={title}
        widthClass="max-w-xl"
        onEnter={() => dest && send()}
        actions={
          <>
            <span className="mr-auto flex gap-1 text-xs tl-muted">
              <span className="rounded border px-1">{e.longEdge > 0 ? `${e.longEdge} px${e.dontEnlarge ? "" : " (enlarges)"}` : "Full size"}</span>
              {e.sizeLimit > 0 && <span className="rounded border px-1">≤ {e.sizeLimit} KB</span>}
              {reencodes(e) && <span className="rounded border px-1">JPEG {e.quality}</span>}
              {e.pattern !== "" && <span className="rounded border px-1">Renamed</span>}
            </span>
            <button type="button" className="tl-btn" onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="tl-btn tl-btn-primary" disabled={!list || list.length === 0} onClick={send}>
              Send {counted(going, "file")}
            </button>
          </>
        }
      >
        {list === null ? (
          <p className="tl-muted">Loading destinations…</p>
        ) : list.length === 0 ? (
          <div className="space-y-2">
            <p>No FTP destinations yet.</p>
            <button type="button" className="tl-btn" onClick={() => setEditor("new")}>
              New destination…
            </button>
          </div>
        ) : (
          <div className="space-y-3 text-sm">
            <label className="block">
              <span className="block font-medium">Destination</span>
              <select aria-label="Destination" className="tl-input w-full" value={dest ? String(dest.id) : ""} onChange={(ev) => choose(list.find((d) => String(d.id) === ev.target.value) ?? null)}>
                <option value="" disabled>
                  Pick a destination…
                </option>
                {list.map((d) => (
                  <option key={d.id} value={String(d.id)} disabled={!d.password_present}>
                    {d.name} — {d.host}
                    {d.password_present ? "" : " (no password set)"}
                  </option>
                ))}
              </select>
            </label>
            <div className="flex gap-2">
              <button type="button" className="tl-btn" disabled={!dest || destLocked} title={destLocked ? LOCKED_TIP : undefined} onClick={() => setEditor("edit")}>
                Edit destination…
              </button>
              <button type="button" className="tl-btn" onClick={() => setEditor("new")}>
                New destination…
              </button>
            </div>
            {dest && !dest.password_present && <p className="text-red-700">{`Password missing, so Send will fail.${destLocked ? "" : " Add it with Edit destination."}`}</p>}
            {dest && (
              <p className="tl-muted text-xs">
                {dest.username || "(anon)"}@{dest.host}:{dest.port} · {dest.parallel_uploads === 1 ? "one file at a time" : `${dest.parallel_uploads || 4} at a time`}
              </p>
            )}
            <label className="block">
              <span className="block font-medium">Folder on the server</span>
              <input aria-label="Folder on the server" className="tl-input w-full" value={folder} onChange={(ev) => setFolder(ev.target.value)} />
            </label>
            {dest && folder.trim() !== dest.remote_path.trim() && (
              <p className="text-xs">
                Your next send to this destination starts here.{" "}
                <button type="button" className="tl-link" onClick={() => setFolder(dest.remote_path)}>
                  Reset to default
                </button>
              </p>
            )}
            <p className="text-xs tl-muted">From folder {fromFolder}</p>
            {hasTokens(folder) && !(landsIn?.key === landsKey && landsIn.path === "") && <p className="text-xs tl-muted">Lands in {landsIn?.key === landsKey ? landsIn.path : "…"}</p>}
            {dest && already.size > 0 && (
              <div role="radiogroup" aria-label="Files already delivered" className="flex flex-col gap-1 text-sm">
                <span>
                  {counted(already.size, "file")} of these {already.size === 1 ? "was" : "were"} already delivered to {dest.name}.
                </span>
                <label className="flex items-center gap-2">
                  <input type="radio" name="already-delivered" checked={!resend} onChange={() => setResend(false)} />
                  Skip {already.size === 1 ? "it" : "them"}
                </label>
                <label className="flex items-center gap-2">
                  <input type="radio" name="already-delivered" checked={resend} onChange={() => setResend(true)} />
                  Send {already.size === 1 ? "it" : "them"} again under new numbers
                </label>
              </div>
            )}
            {both && (
              <fieldset className="space-y-1">
                {(["both", "jpeg", "raw"] as Kind[]).map((k) => (
                  <label key={k} className="mr-3">
                    <input type="radio" name="send-kind" checked={kind === k} onChange={() => setKind(k)} /> Send {k === "both" ? "Both" : k === "jpeg" ? "JPEG only" : "RAW only"} ({set[k].length})
                  </label>
                ))}
                <label className="block">
                  <input type="checkbox" checked={sidecars} disabled={kind === "jpeg"} onChange={(ev) => setO({ ...o, includeSidecars: ev.target.checked })} /> Include .xmp sidecars
                </label>
                <p className="text-xs tl-muted">A RAW's metadata lives in its sidecar. Send it to another photographer or an archive; leave it off for a wire service, which reads the metadata inside the JPEG.</p>
              </fieldset>
            )}
            <div className="space-y-1">
              <span className="block font-medium">Rename</span>
              <PatternField label="Rename" placeholder="Keep the original names" value={o.pattern ?? dest?.filename_pattern ?? ""} onChange={(v) => setO({ ...o, pattern: v })} />
              {dest && e.pattern !== (dest.filename_pattern ?? "").trim() && <p className="text-xs tl-muted">This send only. The destination keeps its own rename.</p>}
              {seq && (
                <div className="text-xs">
                  <label>
                    <input type="checkbox" checked={!!o.restart} onChange={(ev) => setO({ ...o, restart: ev.target.checked })} /> Start numbering over at{" "}
                    <input aria-label="Start numbering over at" type="number" min={0} className="tl-input w-20" value={o.restartAt ?? 1} onChange={(ev) => setO({ ...o, restartAt: Math.max(0, Number.parseInt(ev.target.value, 10) || 0) })} />
                  </label>
                  <p className="tl-muted">{o.restart ? "Can reuse names already in that folder, which the server may overwrite." : "Otherwise it carries on after the last number sent to that folder."}</p>
                </div>
              )}
            </div>
            <fieldset className="grid grid-cols-3 gap-2">
              <legend className="font-medium">
                Size and finish {differs && <span className="text-xs tl-muted">this send only</span>}
              </legend>
              <label>
                Long edge (px)
                <input className="tl-input w-full" placeholder="Full size" value={o.longEdge ?? (dest && dest.max_long_edge > 0 ? String(dest.max_long_edge) : "")} onChange={(ev) => setO({ ...o, longEdge: digits(ev.target.value) })} />
              </label>
              <label>
                File size limit (KB)
                <input className="tl-input w-full" placeholder="No limit" value={o.sizeLimit ?? (dest && dest.max_file_size_kb > 0 ? String(dest.max_file_size_kb) : "")} onChange={(ev) => setO({ ...o, sizeLimit: digits(ev.target.value) })} />
              </label>
              <label>
                JPEG quality
                <input className="tl-input w-full" placeholder="85" value={o.quality ?? (dest ? String(dest.jpeg_quality) : "")} onChange={(ev) => setO({ ...o, quality: digits(ev.target.value) })} />
              </label>
            </fieldset>
            <label className="block">
              <input type="checkbox" checked={e.dontEnlarge} disabled={e.longEdge === 0} onChange={(ev) => setO({ ...o, dontEnlarge: ev.target.checked })} /> Don't enlarge smaller photos
            </label>
            <label className="block">
              Sharpen{" "}
              <select aria-label="Sharpen" className="tl-input" value={e.sharpen} onChange={(ev) => setO({ ...o, sharpen: ev.target.value })}>
                {Object.entries(SHARPEN_LABELS).map(([v, l]) => (
                  <option key={v} value={v}>
                    {l} ({SHARPEN_NOTES[v]})
                  </option>
                ))}
              </select>
            </label>
            {e.sharpen !== "off" && <p className="text-xs tl-muted">Applied after the resize and before any watermark, to the delivered file only — the Edit view never shows it.</p>}
            <label className="block">
              Watermark{" "}
              <select aria-label="Watermark" className="tl-input" value={e.watermark} onChange={(ev) => setO({ ...o, watermark: ev.target.value })}>
                <option value="">None</option>
                {presets.map((p) => (
                  <option key={p.id} value={String(p.id)}>
                    {p.name} — {p.image_present ? `${anchorLabel(p.position)} · ${p.opacity}% · ${p.scale_pct}%` : "Image missing"}
                  </option>
                ))}
              </select>
            </label>
            <label className="block">
              <input type="checkbox" checked={o.applyEdits} onChange={(ev) => setO({ ...o, applyEdits: ev.target.checked })} /> Apply crops & edits
            </label>
            {reencodes(e) && (
              <p className="text-xs tl-muted">
                Resized, size-limited, sharpened or watermarked files are re-encoded as JPEG. A file the app can’t render fails rather than going out unchanged.
                {e.sizeLimit > 0 && " The size limit is met by lowering quality as far as 50, never by shrinking the picture."}
              </p>
            )}
            {differs && dest && (
              <button type="button" className="tl-link text-xs" onClick={() => setO({ ...o, longEdge: undefined, dontEnlarge: undefined, quality: undefined, sizeLimit: undefined, sharpen: undefined, watermark: undefined })}>
                Back to {dest.name}'s settings
              </button>
            )}
          </div>
        )}
      </ModalDialog>
      {editor && (
        <DestinationDialog
          destination={editor === "edit" ? dest : null}
          onClose={() => setEditor(null)}
          onSaved={(id) => {
            setEditor(null);
            void load(id);
          }}
        />
      )}
    </>
  );
}
