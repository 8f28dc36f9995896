// The match review: walks the photos of a gallery that have face matches,
// outlines each face on the photo with the roster person it was matched
// to, and approves or rejects matches, removes tags and tags by hand.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";

import { useToast } from "../../frame/toast";
import { callCommand } from "../../host/callCommand";
import { useEachAnswer, usePromised } from "../../host/useCommand";
import { errorText } from "../common/text";
import { imageUrl, nameList, photoName, text } from "./cloudRules";
import { useGalleryRoster } from "./PhotoViewer";
import { initialReview, reviewReducer } from "./reviewState";
import { PILLS, faceBadge, faceDetail, firstOfEach, isApproved, isPending, pillPhotos, rosterMatches, sameName, type Pill } from "./viewerRules";
import { CheckIcon, CloseIcon } from "../../frame/icons";
import type { CloudFaceMatch, CloudPerson, CloudPhoto } from "../../host/contract";

const MATCH_PAGE = 500;

// What one step of the review's loading read; a step leaves the rest as it is.
type ReviewStep = { matches?: CloudFaceMatch[]; order?: string[]; copies?: Map<string, CloudPhoto> };
const PHOTO_PAGE = 200;

async function allMatches(galleryId: string, status: string | null): Promise<CloudFaceMatch[]> {
  const kept = new Map<string, CloudFaceMatch>();
  for (let offset = 0; ; ) {
    const page = await callCommand("cloud_list_matches", { galleryId: galleryId, status, limit: MATCH_PAGE, offset });
    if (page.matches.length === 0) break;
    firstOfEach(kept, page.matches);
    offset += page.matches.length;
    if (offset >= (page.total ?? kept.size)) break;
  }
  return [...kept.values()];
}

// Adds the records of the wanted photos that the copy lacks, page by page.
async function lookUp(galleryId: string, wanted: readonly string[], copy: Map<string, CloudPhoto>): Promise<void> {
  const missing = new Set(wanted.filter((id) => !copy.has(id)));
  for (let offset = 0; missing.size > 0; ) {
    const page = await callCommand("cloud_list_photos", { galleryId: galleryId, limit: PHOTO_PAGE, offset });
    if (page.photos.length === 0) break;
    for (const p of page.photos) {
      if (missing.delete(p.photo_id)) copy.set(p.photo_id, p);
    }
    offset += page.photos.length;
    if (page.total !== null && offset >= page.total) break;
  }
}

export function MatchReview({ galleryId, title, photos, onClose }: { galleryId: string; title: string; photos: readonly CloudPhoto[]; onClose: (changed: boolean) => void }) {
  const { showToast } = useToast();
  const [review, dispatch] = useReducer(reviewReducer, photos, initialReview);
  const { loading, matches, order, copies } = review;
  const [pill, setPill] = useState<Pill>("review");
  const [pos, setPos] = useState(0);
  const [busy, setBusy] = useState(false);
  const [full, setFull] = useState(false);
  const [hover, setHover] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const changed = useRef(false);
  const roster = useGalleryRoster(galleryId);

  // The pending matches show first, then their photos, then every match;
  // each step is shown as it comes, and none after the review closed.
  const read = usePromised<ReviewStep>(
    async (stillAsked, show) => {
      const copy = new Map(photos.map((p) => [p.photo_id, p]));
      try {
        const pendingList = (await allMatches(galleryId, "pending")).reverse();
        const first = [...new Set(pendingList.map((m) => m.photo_id))];
        show({ matches: pendingList, order: first });
        if (!stillAsked()) return {};
        await lookUp(galleryId, first, copy);
        show({ copies: new Map(copy) });
        if (!stillAsked()) return {};
        const every = await allMatches(galleryId, null);
        const ids = new Set(every.map((m) => m.match_id));
        const merged = [...every, ...pendingList.filter((m) => !ids.has(m.match_id))];
        const inOrder = new Set(first);
        const more: string[] = [];
        for (const m of every) {
          if ((isPending(m) || isApproved(m)) && !inOrder.has(m.photo_id)) {
            inOrder.add(m.photo_id);
            more.push(m.photo_id);
          }
        }
        await lookUp(galleryId, more, copy);
        return { matches: merged, order: [...first, ...more], copies: new Map(copy) };
      } catch (e) {
        if (stillAsked()) showToast(`Couldn't load matches: ${errorText(e)}`, "error");
        return {};
      }
    },
    // The review loads once per opening.
    [galleryId],
  );
  useEachAnswer(read, (step) => dispatch({ type: "read", ...step }));

  const shown = useMemo(() => pillPhotos(order, matches, pill), [order, matches, pill]);
  const at = Math.min(pos, Math.max(0, shown.length - 1));
  const photoId = shown[at] ?? null;
  const photo = photoId ? copies.get(photoId) : undefined;
  const faces = matches.filter((m) => m.photo_id === photoId && (isPending(m) || isApproved(m)));
  const pendingFaces = faces.filter(isPending);
  const tagged = photo ? nameList(photo.approved_people) : [];
  const loose = tagged.filter((n) => !faces.some((f) => isApproved(f) && f.person_name && sameName(f.person_name, n)));

  // One face's decision; throws the command's error.
  const decide = async (m: CloudFaceMatch, status: "approved" | "rejected") => {
    await callCommand("cloud_update_match", { matchId: m.match_id, status, personId: status === "approved" ? m.person_id : null });
    changed.current = true;
    dispatch({ type: "decided", match: m, status });
  };

  const one = async (m: CloudFaceMatch, status: "approved" | "rejected") => {
    if (busy || (status === "approved" && !m.person_id)) return;
    setBusy(true);
    try {
      await decide(m, status);
    } catch (e) {
      showToast(`Couldn't ${status === "approved" ? "approve" : "reject"}: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const everyPending = async (status: "approved" | "rejected") => {
    if (busy) return;
    const todo = pendingFaces.filter((m) => status === "rejected" || !!m.person_id);
    if (todo.length === 0) return;
    setBusy(true);
    try {
      for (const m of todo) await decide(m, status);
    } catch (e) {
      showToast(`Stopped mid-photo — ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const removeTag = async (name: string, matchId: string | null) => {
    if (busy || !photo) return;
    setBusy(true);
    try {
      const sent = matchId && !matchId.startsWith("local-") ? matchId : null;
      await callCommand("cloud_remove_tag", { photoId: photo.photo_id, personName: name, matchId: sent });
      changed.current = true;
      dispatch({ type: "tagRemoved", photoId: photo.photo_id, name, matchId });
    } catch (e) {
      showToast(`Couldn't remove tag: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const tagByHand = async (person: CloudPerson) => {
    if (busy || !photo || !person.name) return;
    setBusy(true);
    try {
      await callCommand("cloud_manual_tag", { photoId: photo.photo_id, personId: person.person_id });
      changed.current = true;
      dispatch({ type: "taggedByHand", person, photoId: photo.photo_id, galleryId });
    } catch (e) {
      showToast(`Couldn't tag: ${errorText(e)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  const close = useCallback(() => onClose(changed.current), [onClose]);
  const keys = useRef({ close, full, count: shown.length, everyPending });
  useEffect(() => {
    keys.current = { close, full, count: shown.length, everyPending };
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) {
        if (e.key === "Escape") t.blur();
        return;
      }
      const k = keys.current;
      if (e.key === "Escape") {
        if (k.full) setFull(false);
        else k.close();
      } else if (e.key === "ArrowRight") setPos((p) => Math.min(p + 1, Math.max(0, k.count - 1)));
      else if (e.key === "ArrowLeft") setPos((p) => Math.max(0, p - 1));
      else if (e.key === "a") void k.everyPending("approved");
      else if (e.key === "r") void k.everyPending("rejected");
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const count = (p: Pill) => pillPhotos(order, matches, p).length;
  const status = loading ? "Loading…" : shown.length === 0 ? (pill === "review" ? "All reviewed" : "No photos") : `Photo ${at + 1} of ${shown.length}`;
  const needs = pendingFaces.length;
  const stats = [tagged.length > 0 ? `${tagged.length} tagged` : "", needs > 0 ? `${needs} need${needs === 1 ? "s" : ""} review` : ""].filter(Boolean).join(" · ");

  const picture = photo ? (
    <div className="relative inline-block" onClick={() => setFull((f) => !f)} title={full ? "Click to exit full screen" : "Click to view full screen"}>
      <img src={imageUrl(text(photo.photo_url), full ? 2400 : 1300, text(photo.updated_at) || null, text(photo.variant_token) || null)} alt={photoName(photo)} style={{ maxHeight: full ? "100vh" : "calc(100vh - 9rem)" }} className="max-w-full" />
      {faces.map((f) => {
        const b = f.bounding_box;
        if (!b || b.left === null || b.top === null || b.width === null || b.height === null) return null;
        const grow = hover === f.match_id ? 0.05 : 0;
        return (
          <div
            key={f.match_id}
            data-testid="face-box"
            className={`absolute border-2 ${isPending(f) ? "border-amber-400" : "border-green-500"}`}
            style={{ left: `${(b.left - (b.width * grow) / 2) * 100}%`, top: `${(b.top - (b.height * grow) / 2) * 100}%`, width: `${b.width * (1 + grow) * 100}%`, height: `${b.height * (1 + grow) * 100}%` }}
            onMouseEnter={() => setHover(f.match_id)}
            onMouseLeave={() => setHover(null)}
          >
            <span className="absolute -top-5 left-0 whitespace-nowrap bg-black/70 px-1 text-xs text-white">{f.person_name || "Unknown"}</span>
          </div>
        );
      })}
    </div>
  ) : (
    <p className="tl-muted">{loading ? "Loading photo…" : "Photo unavailable"}</p>
  );

  if (full && photo) {
    return (
      <div className="fixed inset-0 z-50 flex items-center justify-center bg-black" role="dialog" aria-label="Vorlink review">
        {picture}
      </div>
    );
  }

  return (
    <div className="fixed inset-0 z-50 flex bg-black/60" onClick={close}>
      <div className="m-4 flex flex-1 flex-col overflow-hidden rounded bg-white p-3 text-sm" role="dialog" aria-label="Vorlink review" onClick={(e) => e.stopPropagation()}>
        <header className="mb-2 flex items-center gap-3">
          <h2 className="font-semibold">Vorlink review — {title}</h2>
          <div className="flex gap-1" role="tablist">
            {PILLS.map((p) => (
              <button key={p.id} type="button" role="tab" aria-selected={pill === p.id} className={`tl-btn ${pill === p.id ? "tl-btn-primary" : ""}`} onClick={() => (setPill(p.id), setPos(0))}>
                {p.label} {count(p.id)}
              </button>
            ))}
          </div>
          <span className="ml-auto tl-muted" data-testid="review-status">
            {status}
          </span>
          <button type="button" className="tl-btn" onClick={close}>
            Done
          </button>
        </header>
        {!loading && shown.length === 0 ? (
          <p className="p-6 tl-muted">{pill === "review" ? "No pending matches — this gallery is fully reviewed." : "No photos in this filter — try another pill above."}</p>
        ) : (
          <div className="flex min-h-0 flex-1 gap-3">
            <div className="flex min-w-0 flex-1 flex-col items-center overflow-auto">
              {picture}
              {photo && (
                <p className="mt-1">
                  <span className="font-medium">{photoName(photo)}</span> {stats && <span className="tl-muted">{stats}</span>}
                </p>
              )}
              <p className="text-xs tl-muted">←/→ photos · A approve all · R reject all · Esc close · click photo = full screen</p>
            </div>
            <aside className="flex w-96 shrink-0 flex-col overflow-auto" aria-label="Faces on this photo">
              <h3 className="font-medium">Faces on this photo</h3>
              <div className="my-2 flex gap-2">
                <button type="button" className="tl-btn tl-btn-primary" disabled={busy || needs === 0 || !pendingFaces.some((f) => f.person_id)} onClick={() => void everyPending("approved")}>
                  Approve all
                </button>
                <button type="button" className="tl-btn" disabled={busy || needs === 0} onClick={() => void everyPending("rejected")}>
                  Reject all
                </button>
              </div>
              <div className="grid grid-cols-2 gap-2">
                {faces.map((f) => (
                  <div key={f.match_id} data-testid="face-card" className={`group relative rounded border p-1 ${hover === f.match_id ? "ring-2 ring-blue-600" : ""}`} onMouseEnter={() => setHover(f.match_id)} onMouseLeave={() => setHover(null)}>
                    {f.person_headshot_url && <img src={imageUrl(f.person_headshot_url, 400)} alt="" className="aspect-square w-full object-cover" />}
                    <span className="rounded bg-black/70 px-1 text-xs text-white">{faceBadge(f)}</span>
                    <div className="font-medium">
                      {f.person_jersey ? `#${f.person_jersey} ` : ""}
                      {f.person_name || "Unknown"}
                    </div>
                    <div className="text-xs tl-muted">{faceDetail(f)}</div>
                    {!busy && (
                      <div className="mt-1 flex gap-1">
                        {isPending(f) ? (
                          <>
                            <button type="button" className="tl-btn flex-1" disabled={!f.person_id} title={f.person_id ? "Approve match" : "Roster person deleted — can only reject"} aria-label={`Approve ${f.person_name || "Unknown"}`} onClick={() => void one(f, "approved")}>
                              <CheckIcon />
                            </button>
                            <button type="button" className="tl-btn flex-1" title="Reject match" aria-label={`Reject ${f.person_name || "Unknown"}`} onClick={() => void one(f, "rejected")}>
                              <CloseIcon />
                            </button>
                          </>
                        ) : (
                          <>
                            <button type="button" className="tl-btn flex-1" title="Keep match (already approved)">
                              <CheckIcon />
                            </button>
                            <button type="button" className="tl-btn flex-1" disabled={!f.person_name} title="Remove tag" aria-label={`Remove tag ${f.person_name ?? ""}`} onClick={() => f.person_name && void removeTag(f.person_name, f.match_id)}>
                              <CloseIcon />
                            </button>
                          </>
                        )}
                      </div>
                    )}
                  </div>
                ))}
              </div>
              <div className="my-2 flex flex-wrap gap-1">
                {loose.map((n) => (
                  <button key={n} type="button" className="rounded-full border px-2 text-xs" title="Tagged without a face match — click to remove" onClick={() => void removeTag(n, null)}>
                    {n} ✕
                  </button>
                ))}
              </div>
              <input
                className="tl-input"
                aria-label="Tag anyone"
                disabled={roster !== null && roster.length === 0}
                placeholder={roster === null ? "Loading roster…" : roster.length === 0 ? "No roster for this gallery" : "Tag anyone — search name or jersey #"}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
              {roster && roster.length > 0 && (
                <ul className="max-h-48 overflow-auto">
                  {rosterMatches(roster, search).map((p) => {
                    const on = tagged.some((n) => sameName(n, p.name ?? ""));
                    const face = faces.find((f) => isApproved(f) && f.person_name && sameName(f.person_name, p.name ?? ""));
                    return (
                      <li key={p.person_id}>
                        <button type="button" className="flex w-full items-center gap-2 rounded px-1 text-left hover:bg-black/5" title={on ? "Tagged — click to remove" : "Click to tag on this photo"} onClick={() => void (on ? removeTag(p.name ?? "", face?.match_id ?? null) : tagByHand(p))}>
                          {p.headshot_url && <img src={imageUrl(p.headshot_url, 100)} alt="" className="h-6 w-6 rounded object-cover" />}
                          {p.jersey_number && <span className="tl-muted">#{p.jersey_number}</span>}
                          <span className="flex-1">{p.name}</span>
                          {on && <span aria-label="tagged"><CheckIcon /></span>}
                        </button>
                      </li>
                    );
                  })}
                  {rosterMatches(roster, search).length === 0 && <li className="tl-muted">No roster names match.</li>}
                </ul>
              )}
              <div className="mt-2 flex items-center justify-between">
                <button type="button" className="tl-btn" disabled={at <= 0} onClick={() => setPos(at - 1)}>
                  ← Prev
                </button>
                <span>
                  {shown.length === 0 ? 0 : at + 1} / {shown.length}
                </span>
                <button type="button" className="tl-btn" disabled={at >= shown.length - 1} onClick={() => setPos(at + 1)}>
                  Next →
                </button>
              </div>
            </aside>
          </div>
        )}
      </div>
    </div>
  );
}
