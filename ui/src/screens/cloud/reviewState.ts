// The match review's one state object: the matches and photo order read in
// steps, the gallery's photo records, and what the photographer decided here.
// A step read before a decision landed never undoes it: decisions, tags
// added by hand and photos changed here are laid over every later read.
import type { CloudFaceMatch, CloudPerson, CloudPhoto } from "../../host/contract";
import { approvedWith, manualFace, withoutName } from "./viewerRules";

export type ReviewState = {
  loading: boolean;
  matches: CloudFaceMatch[];
  order: string[];
  copies: ReadonlyMap<string, CloudPhoto>;
  // Match statuses set here, by match.
  decided: ReadonlyMap<string, string>;
  // Photos whose record was changed here.
  patched: ReadonlySet<string>;
};

export type ReviewAction =
  // One step of the reading; what it leaves out stays as it is.
  | { type: "read"; matches?: CloudFaceMatch[]; order?: string[]; copies?: ReadonlyMap<string, CloudPhoto> }
  | { type: "decided"; match: CloudFaceMatch; status: "approved" | "rejected" }
  | { type: "tagRemoved"; photoId: string; name: string; matchId: string | null }
  | { type: "taggedByHand"; person: CloudPerson; photoId: string; galleryId: string };

export const initialReview = (photos: readonly CloudPhoto[]): ReviewState => ({
  loading: true,
  matches: [],
  order: [],
  copies: new Map(photos.map((p) => [p.photo_id, p])),
  decided: new Map(),
  patched: new Set(),
});

const LOCAL = "local-";

function patchPhoto(s: ReviewState, id: string, f: (p: CloudPhoto) => CloudPhoto): Pick<ReviewState, "copies" | "patched"> {
  const p = s.copies.get(id);
  if (!p) return s;
  return { copies: new Map(s.copies).set(id, f(p)), patched: new Set(s.patched).add(id) };
}

function withStatus(s: ReviewState, matchId: string, status: string): Pick<ReviewState, "matches" | "decided"> {
  return {
    matches: s.matches.map((x) => (x.match_id === matchId ? { ...x, status } : x)),
    decided: new Map(s.decided).set(matchId, status),
  };
}

// A read list with this screen's decisions on it and its hand tags kept.
function overRead(s: ReviewState, read: CloudFaceMatch[]): CloudFaceMatch[] {
  const ids = new Set(read.map((m) => m.match_id));
  const decided = read.map((m) => (s.decided.has(m.match_id) ? { ...m, status: s.decided.get(m.match_id) ?? m.status } : m));
  return [...decided, ...s.matches.filter((m) => m.match_id.startsWith(LOCAL) && !ids.has(m.match_id))];
}

export function reviewReducer(s: ReviewState, a: ReviewAction): ReviewState {
  switch (a.type) {
    case "read": {
      let copies = s.copies;
      if (a.copies) {
        const merged = new Map(a.copies);
        for (const id of s.patched) {
          const mine = s.copies.get(id);
          if (mine) merged.set(id, mine);
        }
        copies = merged;
      }
      return { ...s, loading: false, matches: a.matches ? overRead(s, a.matches) : s.matches, order: a.order ?? s.order, copies };
    }
    case "decided": {
      const { match: m, status } = a;
      const next = { ...s, ...withStatus(s, m.match_id, status) };
      return status === "approved" && m.person_name ? { ...next, ...patchPhoto(next, m.photo_id, (p) => approvedWith(p, m.person_name ?? "")) } : next;
    }
    case "tagRemoved": {
      const next = { ...s, ...patchPhoto(s, a.photoId, (p) => withoutName(p, a.name)) };
      return a.matchId ? { ...next, ...withStatus(next, a.matchId, "rejected") } : next;
    }
    case "taggedByHand": {
      const name = a.person.name ?? "";
      return { ...s, ...patchPhoto(s, a.photoId, (p) => approvedWith(p, name)), matches: [...s.matches, manualFace(a.person, a.photoId, a.galleryId)] };
    }
  }
}
