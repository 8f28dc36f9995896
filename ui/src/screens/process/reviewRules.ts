// The review screen's figures of a job: faces waiting for a decision are the
// matches the engine proposed without approving them ("auto") and the
// jersey-only suggestions ("ocr_only"); approved, confirmed, rejected and
// unmatched faces are settled.
const TO_REVIEW = new Set(["auto", "ocr_only"]);

export function facesToReview(sources: readonly (readonly [string, number])[]): number {
  return sources.reduce((n, [source, count]) => (TO_REVIEW.has(source) ? n + count : n), 0);
}

export type ReviewRow = { id: number; name: string; org: string; status: string; photos: number; matched: number; toReview: number };

// Jobs with faces to review first, most first; then the others by name.
export function reviewOrder(rows: readonly ReviewRow[]): ReviewRow[] {
  return [...rows].sort((a, b) => b.toReview - a.toReview || a.name.localeCompare(b.name));
}
