// Rows the scripted back end answers for the job workspace's tests.
export const subject = (id: number, display_name: string, more: { jersey_number?: string | null; category_id?: number | null } = {}) => ({
  id,
  display_name,
  jersey_number: more.jersey_number ?? null,
  external_id: `P${id}`,
  organization_id: 1,
  category_id: more.category_id ?? null,
  subcategory_id: null,
  thumbnail_path: null,
});

// A review-queue detection on /s/a.jpg (photo 1) or /s/b.jpg.
export const det = (id: number, photo_id: number, matched_subject_id: number, match_source: string, match_confidence: number | null, ocr_number: string | null = null) => ({
  id,
  photo_id,
  photo_path: photo_id === 1 ? "/s/a.jpg" : "/s/b.jpg",
  bbox_x: 0.1,
  bbox_y: 0.1,
  bbox_w: 0.2,
  bbox_h: 0.2,
  quality: null,
  matched_subject_id,
  matched_subject_name: null,
  matched_subject_external_id: null,
  match_confidence,
  match_source,
  iptc_persons: null,
  ocr_miss_visible_jersey: false,
  excluded_from_calibration: false,
  ocr_number,
});
