// The full-window view of one catalogued photo: its preview, metadata and
// the file instances that hold it, with the neighbouring rows one key away.
import { useEffect, useState } from "react";
import { raise } from "../../frame/bus";
import { useToast } from "../../frame/toast";
import { convertFileSrc } from "../../host/asset";
import { callCommand } from "../../host/callCommand";
import type { CatalogMetaKey } from "../../host/catalogCommands";
import { errorText } from "../common/text";
import { jsonList, previewFileName } from "./editRules";
import { useSingleExport } from "./ExportDialog";
import { MetadataEditor } from "./MetadataEditor";
import { plural, sizeText } from "./rules";
import { CloseIcon, PencilIcon } from "../../frame/icons";
import type { CatalogAssetDetail, CatalogListRow } from "../../host/contract";

const FIELDS: [CatalogMetaKey | "supp1" | "supp2" | "supp3", string, string][] = [
  ["caption", "Description / Caption", "The main caption describing the photo"],
  ["headline", "Headline", "A short synopsis of the caption"],
  ["title", "Title / Object Name", "A short name or reference for the photo"],
  ["event", "Event", "The event the photo was taken at"],
  ["city", "City", "The city where the photo was taken"],
  ["state", "State / Province", "The state or province where the photo was taken"],
  ["location", "Sublocation", "The venue or place within the city"],
  ["creator", "Creator", "The photographer"],
  ["category", "Category", "The subject category code"],
  ["supp1", "Supp Cat 1", "First supplemental category"],
  ["supp2", "Supp Cat 2", "Second supplemental category"],
  ["supp3", "Supp Cat 3", "Third supplemental category"],
];

export const captureDate = (t: number | null) => (t === null ? "—" : new Date(t * 1000).toLocaleDateString(undefined, { timeZone: "UTC" }));

export function AssetDetail({
  row,
  detail,
  hasPrev,
  hasNext,
  onPrev,
  onNext,
  onClose,
  onPerson,
  onRemove,
}: {
  row: CatalogListRow;
  detail: CatalogAssetDetail | null;
  hasPrev: boolean;
  hasNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  onClose: () => void;
  onPerson: (name: string) => void;
  onRemove: () => void;
}) {
  const { showToast } = useToast();
  const [editing, setEditing] = useState(false);
  const { exportFile, dialog: exportDialog } = useSingleExport();
  useEffect(() => {
    // The editor has the keys while it is open.
    if (editing) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
      else if (e.key === "ArrowLeft" && hasPrev) onPrev();
      else if (e.key === "ArrowRight" && hasNext) onNext();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [editing, hasPrev, hasNext, onPrev, onNext, onClose]);

  const image = detail?.preview_path ?? row.thumb_path;
  const first = detail?.instances[0];
  const asset = detail?.asset;
  const supp = jsonList(detail?.meta.supp_categories);
  const value = (k: (typeof FIELDS)[number][0]) => (k === "supp1" ? supp[0] : k === "supp2" ? supp[1] : k === "supp3" ? supp[2] : detail?.meta[k]) ?? "";
  const reveal = (path: string) => callCommand("shell_reveal_in_finder", { path }).catch((e) => showToast(errorText(e), "error"));

  return (
    <div className="fixed inset-0 flex bg-black/80" style={{ zIndex: 1030 }} role="dialog" aria-label="Catalog Item Preview" onClick={onClose} data-testid="catalog-detail">
      <div className="flex min-w-0 flex-1 items-center justify-center gap-2 p-4">
        <button type="button" className="tl-icon-button text-3xl text-white" title="Previous (←)" disabled={!hasPrev} onClick={(e) => (e.stopPropagation(), onPrev())}>
          ‹
        </button>
        <div className="flex min-w-0 flex-1 items-center justify-center" onClick={(e) => e.stopPropagation()}>
          {image ? <img src={convertFileSrc(image)} alt="" className="max-h-[85vh] max-w-full object-contain" /> : <span className="text-white">No preview generated for this asset.</span>}
        </div>
        <button type="button" className="tl-icon-button text-3xl text-white" title="Next (→)" disabled={!hasNext} onClick={(e) => (e.stopPropagation(), onNext())}>
          ›
        </button>
      </div>
      <aside className="flex w-96 flex-col gap-3 overflow-auto bg-[var(--tl-surface)] p-4 text-sm" onClick={(e) => e.stopPropagation()}>
        <div className="flex items-center gap-2">
          <span className="tl-muted text-xs uppercase">Catalog Item Preview</span>
          {detail && !editing && (
            <button
              type="button"
              className="tl-icon-button ml-auto"
              aria-label="Edit metadata"
              title="Edit metadata — saves to the catalog now, writes to the original when its drive connects"
              onClick={() => setEditing(true)}
            >
              <PencilIcon />
            </button>
          )}
          <button type="button" className={`tl-icon-button ${detail && !editing ? "" : "ml-auto"}`} aria-label="Close" onClick={onClose}>
            <CloseIcon />
          </button>
        </div>
        <h2 className="text-lg font-semibold break-all">{first?.filename ?? "Asset"}</h2>
        {asset && (
          <div className="tl-muted">
            {asset.width && asset.height ? `${asset.width} × ${asset.height}` : "Dimensions unknown"} · {captureDate(asset.capture_at)}
          </div>
        )}
        {detail && editing && <MetadataEditor key={detail.asset.id} detail={detail} onClose={() => setEditing(false)} />}
        {detail && !editing && detail.pending_edits > 0 && <div>{plural(detail.pending_edits, "edit")} waiting to write back — applies when the drive connects.</div>}
        <div className="flex flex-wrap gap-1">
          {jsonList(asset?.people).map((p) => (
            <button key={p} type="button" className="tl-badge" title={`Search catalog for ${p}`} onClick={() => onPerson(p)}>
              {p}
            </button>
          ))}
          {jsonList(asset?.keywords).map((k) => (
            <span key={k} className="tl-badge tl-muted">
              {k}
            </span>
          ))}
        </div>
        {FIELDS.filter(([k]) => value(k) !== "").map(([k, label, help]) => (
          <div key={k} title={help}>
            <div className="tl-muted text-xs">{label}</div>
            <div>{value(k)}</div>
          </div>
        ))}
        {detail?.preview_path && (
          <div className="flex items-center gap-2">
            <button
              type="button"
              className="tl-btn tl-btn-secondary"
              onClick={() => void exportFile(detail.preview_path!, previewFileName(detail.instances[0]?.filename), detail.asset.id)}
            >
              Export Preview…
            </button>
            <span className="tl-muted">HD JPEG — client-ready, works with drives offline.</span>
          </div>
        )}
        <h3 className="font-semibold">Originals</h3>
        {detail?.instances.map((x) => {
          const folders = x.rel_path.split("/").slice(0, -1);
          return (
            <div key={x.id} className="rounded border border-[color:var(--tl-border)] p-2" data-testid="catalog-instance">
              <div className="flex items-center gap-2">
                <span className={`inline-block h-2 w-2 rounded-full ${x.volume_online ? "tl-dot-success" : "tl-dot-info"}`} />
                <span className="font-medium break-all">{x.filename}</span>
                <span className="tl-muted ml-auto text-xs">{x.role.toUpperCase()}</span>
              </div>
              <div className="tl-muted" title={`${x.volume_label}/${x.rel_path}`}>
                {[x.volume_label, ...folders].join(" › ")}
              </div>
              <div className="tl-muted">
                {sizeText(x.bytes)} · {x.volume_online ? "connected" : "offline — preview available"}
              </div>
              {x.absolute_path && (
                <div className="mt-1 flex gap-3">
                  <button
                    type="button"
                    className="tl-link"
                    onClick={() => {
                      const path = x.absolute_path!;
                      const folder = path.slice(0, path.lastIndexOf("/"));
                      if (folder === "") return;
                      onClose();
                      raise("tvl:reveal-in-local", { folder, file: path });
                    }}
                  >
                    Reveal in Local
                  </button>
                  <button type="button" className="tl-link" onClick={() => void reveal(x.absolute_path!)}>
                    Reveal in the file manager
                  </button>
                  <button type="button" className="tl-link" onClick={() => void exportFile(x.absolute_path!, x.filename, null)}>
                    Copy Full-Res…
                  </button>
                </div>
              )}
            </div>
          );
        })}
        <button type="button" className="tl-link tl-danger self-start" onClick={onRemove}>
          Remove from Catalog…
        </button>
        <p className="tl-muted">Removing items from the catalog never deletes files on your drives.</p>
        <p className="tl-muted">
          Catalog previews support export and share. For Copy, Move, Vorlink, ratings, and the full toolset, connect the drive and open its folder in Browse.
        </p>
        {exportDialog}
      </aside>
    </div>
  );
}
