// The Cloud photo viewer: one photo of the grid large, stepping through the
// loaded photos, zoom to the full-size file, and the metadata panel whose
// caption fields save to the service, with the gallery's roster at hand.
import { useCallback, useEffect, useRef, useState } from "react";

import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { readStored, writeStored } from "../common/storage";
import { errorText } from "../common/text";
import { fullSizeUrl, imageUrl, nameList, peopleOf, photoName, text } from "./cloudRules";
import { CAPTION_GROUPS, PANEL_KEY, changedFields, formOf, rosterMatches, sameName, toggleName, type Form } from "./viewerRules";
import type { CloudPerson, CloudPhoto } from "../../host/contract";
import { traceFailure } from "../../frame/activity";

const typing = (t: EventTarget | null) => t instanceof HTMLElement && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT");

// The roster of a gallery, asked for again only when the gallery changes.
export function useGalleryRoster(galleryId: string | null): CloudPerson[] | null {
  const [roster, setRoster] = useState<{ for: string; people: CloudPerson[] } | null>(null);
  const asked = useRef<string | null>(null);
  useEffect(() => {
    if (!galleryId || asked.current === galleryId) return;
    asked.current = galleryId;
    callCommand("cloud_gallery_roster", { galleryId: galleryId }).then(
      (people) => asked.current === galleryId && setRoster({ for: galleryId, people }),
      (e) => (traceFailure("cloud_gallery_roster")(e), asked.current === galleryId && setRoster({ for: galleryId, people: [] })),
    );
  }, [galleryId]);
  return roster && roster.for === galleryId ? roster.people : null;
}

export function PhotoViewer({ photos, index, forceMeta, onClose, onNavigate, onDownload, onUpdated }: { photos: CloudPhoto[]; index: number; forceMeta: boolean; onClose: () => void; onNavigate: (i: number) => void; onDownload?: (p: CloudPhoto) => void; onUpdated: (p: CloudPhoto) => void }) {
  const { showToast } = useToast();
  const photo = photos[index] as CloudPhoto | undefined;
  const [panel, setPanel] = useState(() => forceMeta || readStored(PANEL_KEY) !== "0");
  const [form, setForm] = useState<Form>(() => (photo ? formOf(photo) : new Map()));
  const [formFor, setFormFor] = useState(photo?.photo_id);
  const [zoom, setZoom] = useState<"fit" | "full" | "large">("fit");
  const [saving, setSaving] = useState(false);
  const [search, setSearch] = useState("");
  const roster = useGalleryRoster(photo ? text(photo.gallery_id) || null : null);

  useEffect(() => {
    if (forceMeta) writeStored(PANEL_KEY, "1");
  }, [forceMeta]);

  // Another photo: the form starts again from it, and the zoom ends.
  if (photo && formFor !== photo.photo_id) {
    setFormFor(photo.photo_id);
    setForm(formOf(photo));
    setZoom("fit");
  }

  const changed = photo ? Object.keys(changedFields(form, photo)).length > 0 : false;

  // Saves a changed form; false when the save failed, so the viewer stays.
  const save = useCallback(async (): Promise<boolean> => {
    if (!photo) return true;
    const fields = changedFields(form, photo);
    if (Object.keys(fields).length === 0) return true;
    setSaving(true);
    try {
      const updated = await callCommand("cloud_update_photo", { photoId: photo.photo_id, fields });
      onUpdated(updated);
      showToast("Metadata saved", "success", { id: "cloud-meta" });
      return true;
    } catch (e) {
      showToast(`Couldn't save metadata: ${errorText(e)}`, "error", { id: "cloud-meta" });
      return false;
    } finally {
      setSaving(false);
    }
  }, [form, photo, onUpdated, showToast]);

  const leave = useCallback(
    async (then: () => void) => {
      if (saving) return;
      if (await save()) then();
    },
    [save, saving],
  );

  const togglePanel = useCallback(() => {
    setPanel((open) => {
      writeStored(PANEL_KEY, open ? "0" : "1");
      return !open;
    });
  }, []);

  const saveRef = useRef({ leave, togglePanel, index, count: photos.length, onClose, onNavigate });
  useEffect(() => {
    saveRef.current = { leave, togglePanel, index, count: photos.length, onClose, onNavigate };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const r = saveRef.current;
      if (typing(e.target)) {
        if (e.key === "Escape") (e.target as HTMLElement).blur();
        return;
      }
      if (e.key === "Escape") void r.leave(r.onClose);
      else if (e.key === "ArrowLeft" && r.index > 0) void r.leave(() => r.onNavigate(r.index - 1));
      else if (e.key === "ArrowRight" && r.index < r.count - 1) void r.leave(() => r.onNavigate(r.index + 1));
      else if (e.key === "i" && !e.ctrlKey && !e.metaKey) r.togglePanel();
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  if (!photo || text(photo.photo_url) === "") return null;
  const key = text(photo.photo_url);
  const updatedAt = text(photo.updated_at) || null;
  const token = text(photo.variant_token) || null;
  const neighbours = [photos[index - 1], photos[index + 1]].filter((p): p is CloudPhoto => !!p && text(p.photo_url) !== "");
  const shown = form.get("approved_people") ?? "";
  const set = (k: string, v: string) => setForm((f) => new Map(f).set(k, v));

  return (
    <div className="fixed inset-0 z-50 flex flex-col bg-black/90 text-white" role="dialog" aria-label="Photo viewer" onClick={() => void leave(onClose)}>
      <div className="flex items-center gap-3 p-2 text-sm" onClick={(e) => e.stopPropagation()}>
        <span className="font-medium" data-testid="viewer-name">
          {photoName(photo)}
        </span>
        {onDownload && (
          <button type="button" className="tl-btn" onClick={() => onDownload(photo)}>
            Download
          </button>
        )}
        <button type="button" className="tl-btn" title="Toggle the metadata panel (i)" aria-pressed={panel} onClick={togglePanel}>
          Metadata
        </button>
        <span className="opacity-70">
          {index + 1} / {photos.length} · {zoom === "fit" ? "click image to zoom" : "click image to fit"} · Esc to close
        </span>
      </div>
      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col items-center justify-center">
          {zoom === "fit" ? (
            <img src={imageUrl(key, 1300, updatedAt, token)} alt={photoName(photo)} className="max-h-[80vh] max-w-full cursor-zoom-in object-contain" title="Click to zoom to the original" onClick={(e) => (e.stopPropagation(), setZoom("full"))} />
          ) : (
            <div className="max-h-[80vh] max-w-full overflow-auto" onClick={(e) => e.stopPropagation()}>
              <img src={zoom === "full" ? fullSizeUrl(key, updatedAt) : imageUrl(key, 2400, updatedAt, token)} alt={photoName(photo)} className="cursor-zoom-out" title="Click to fit" onError={() => setZoom((z) => (z === "full" ? "large" : z))} onClick={() => setZoom("fit")} />
            </div>
          )}
          <div className="mt-2 flex flex-wrap gap-1" onClick={(e) => e.stopPropagation()}>
            {peopleOf(photo).map((n) => (
              <span key={n} className="rounded-full bg-white/20 px-2 text-xs">
                {n}
              </span>
            ))}
          </div>
          {neighbours.map((p) => (
            <link key={p.photo_id} rel="prefetch" href={imageUrl(text(p.photo_url), 1300, text(p.updated_at) || null, text(p.variant_token) || null)} />
          ))}
        </div>
        {panel && (
          <aside className="w-96 shrink-0 overflow-auto bg-white p-3 text-sm text-black" aria-label="Metadata" onClick={(e) => e.stopPropagation()}>
            <div className="mb-2 flex items-center justify-between">
              <h2 className="font-semibold">Metadata</h2>
              <button type="button" className="tl-btn tl-btn-primary" disabled={!changed || saving} onClick={() => void save()}>
                {saving ? "Saving…" : "Save"}
              </button>
            </div>
            {CAPTION_GROUPS.map((g) => (
              <fieldset key={g.group} className="mb-3">
                <legend className="font-medium">{g.group}</legend>
                {g.group === "People" && (
                  <div className="mb-2">
                    <input
                      className="tl-input w-full"
                      aria-label="Roster search"
                      disabled={roster !== null && roster.length === 0}
                      placeholder={roster === null ? "Loading roster…" : roster.length === 0 ? "No roster for this gallery" : "Quillet — search name or jersey #"}
                      value={search}
                      onChange={(e) => setSearch(e.target.value)}
                    />
                    {roster && roster.length > 0 && (
                      <ul className="max-h-40 overflow-auto">
                        {rosterMatches(roster, search).map((p) => {
                          const on = nameList(shown).some((n) => sameName(n, p.name ?? ""));
                          return (
                            <li key={p.person_id}>
                              <button type="button" className={`w-full rounded px-1 text-left ${on ? "bg-blue-600/20" : ""}`} title={on ? "Click to remove from Persons Shown" : "Click to add to Persons Shown"} onClick={() => set("approved_people", toggleName(shown, p.name ?? ""))}>
                                {p.name} {p.jersey_number && <span className="tl-muted">#{p.jersey_number}</span>} {p.team_name && <span className="tl-muted">{p.team_name}</span>}
                              </button>
                            </li>
                          );
                        })}
                        {rosterMatches(roster, search).length === 0 && <li className="tl-muted">No roster names match.</li>}
                      </ul>
                    )}
                  </div>
                )}
                {g.fields.map((f) => (
                  <label key={f.key} className="mb-1 block">
                    <span className="block text-xs">{f.label}</span>
                    {f.multi ? <textarea rows={3} className="tl-input w-full" value={form.get(f.key) ?? ""} onChange={(e) => set(f.key, e.target.value)} /> : <input className="tl-input w-full" value={form.get(f.key) ?? ""} onChange={(e) => set(f.key, e.target.value)} />}
                  </label>
                ))}
              </fieldset>
            ))}
            <p className="text-xs tl-muted">Changes save to Tarnsvale Cloud and re-embed in the file’s metadata for downloads. Editing Persons Shown also updates face-search.</p>
          </aside>
        )}
      </div>
    </div>
  );
}
