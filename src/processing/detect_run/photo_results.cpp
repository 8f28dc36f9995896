/*
 * Stores what the analysis of one photo found. Detection rows, shadow comparisons, jersey
 * suggestions, subject tags and the photo's status go into one transaction; the focus score and
 * the kit colour samples follow after the commit. write_photo_rows fills the counts and the list
 * of approved faces, and that list then drives both the tagging and the colour sampling. An error
 * inside the transaction is returned to the caller, whereas a failure in the later steps is logged
 * or skipped and the counts are still returned.
 */
#include "processing/detect_run/photo_results.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/logging.h"
#include "db/detect_run_store.h"
#include "db/focus_store.h"
#include "face/local/embedding_blob.h"
#include "face/local/torso_crop.h"
#include "imaging/decode.h"
#include "imaging/pixel_ops.h"
#include "processing/detect/color.h"
#include "processing/detect/color_region_model.h"
#include "processing/detect_run/analyze.h"
#include "processing/thumbnails/previews.h"

namespace tvl::processing::detect {
namespace {

using tvl::Error;
using tvl::Result;
using tvl::Status;
using tvl::db::Connection;
using tvl::face::local::pipeline::LocalAnalysis;
using tvl::face::local::pipeline::LocalFace;

// An automatically approved face, collected inside the transaction and needed again after it, when
// the box places the crop for the colour sample.
struct Approved {
  std::int64_t subject_id = 0;
  Box box;
};

std::optional<double> widen(std::optional<float> v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// An id alone is not a pick: a decision can name subject 7 and still be Unmatched, which counts as
// nobody.
bool picked(const std::optional<std::int64_t>& subject, tvl::db::MatchSource source) {
  return subject.has_value() && source != tvl::db::MatchSource::Unmatched;
}

// Compares who was picked, not how. Subject 7 as Auto on one side and AutoApproved on the other
// agrees, two sides without a pick agree, and a pick on one side only disagrees. The ids are read
// only after picked has shown that both exist.
bool shadow_agrees(const MatchDecision& d) {
  const bool old_picked = picked(d.old_subject_id, d.old_source);
  const bool new_picked = picked(d.new_subject_id, d.new_source);
  if (!old_picked && !new_picked) return true;
  return old_picked && new_picked && *d.old_subject_id == *d.new_subject_id;
}

// Modification time in whole milliseconds, 0 when the file cannot be read by stat. The seconds are
// widened to 64 bits before the multiplication; 12 s and 345,678,901 ns give 12,345.
std::int64_t file_mtime_ms(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Steps inside the photo transaction; the caller rolls back on failure.
Status write_photo_rows(Connection& conn, const PhotoStoreInputs& in, std::int64_t photo_id, const std::string& path,
                        const LocalAnalysis& analysis, PhotoCounts& counts, std::vector<Approved>& approved) {
  // Clearing the photo's earlier detections first makes a repeated run replace its rows instead of
  // adding to them.
  TRY(tvl::db::delete_photo_detections(conn, photo_id));
  const auto rejected = TRY(tvl::db::rejected_subjects_of_file(conn, path));

  const std::vector<FaceForAdmission> gates = admission_inputs(analysis);
  std::vector<Box> admitted_boxes;
  std::vector<MatchDecision> decisions;
  // Holds indexes into analysis.faces. decisions is built in the same order, so entry k of both
  // belongs to the same face in the second loop.
  const std::vector<std::size_t> admitted = admitted_faces(gates, in.admission);
  for (std::size_t index : admitted) {
    const LocalFace& face = analysis.faces[index];
    std::optional<std::string_view> number;
    if (face.jersey_number) number = *face.jersey_number;
    decisions.push_back(decide_match(face.embedding, number, std::nullopt, rejected, *in.context, face_evidence(face)));
  }
  // One person is once in a photo: settled before anything is written.
  settle_photo(decisions);
  // Writing needs a loop of its own, because settle_photo must see the decisions of all admitted
  // faces before the first row is inserted.
  for (std::size_t k = 0; k < admitted.size(); ++k) {
    const LocalFace& face = analysis.faces[admitted[k]];
    const MatchDecision& d = decisions[k];
    const Box box{face.x, face.y, face.w, face.h};
    admitted_boxes.push_back(box);
    auto blob = TRY(tvl::face::local::pipeline::embedding_to_blob(face.embedding));
    std::optional<double> confidence = widen(d.score);
    const auto source = tvl::db::match_source_text(d.source);
    const auto detection_id = TRY(tvl::db::insert_face_detection(
        conn,
        {photo_id, face.x, face.y, face.w, face.h, std::move(blob), face.score, d.subject_id, confidence, source,
         face.jersey_number, tvl::db::cascade_band_text(d.band), d.match_confidence, face.quality, in.model_version}));
    // The shadow row refers to the detection by its id, so it can only follow the insert above.
    if (d.shadow_computed) {
      TRY(tvl::db::insert_match_shadow(
          conn, {in.job_id, photo_id, detection_id, d.old_subject_id, widen(d.old_score),
                 tvl::db::match_source_text(d.old_source), d.old_embedding_id, d.new_subject_id, widen(d.new_score),
                 tvl::db::match_source_text(d.new_source), shadow_agrees(d)}));
    }
    ++counts.faces;
    // Each admitted face lands in exactly one of the three counters, so together they add up to
    // counts.faces.
    switch (d.source) {
      case tvl::db::MatchSource::AutoApproved:
        ++counts.auto_approved;
        // Without a subject there is nobody to tag or sample, though the face still counts as
        // approved.
        if (d.subject_id) approved.push_back({*d.subject_id, box});
        break;
      case tvl::db::MatchSource::Auto:
        ++counts.review;
        break;
      default:
        ++counts.unmatched;
        break;
    }
  }

  // in.wearers is read only when there are jersey readings, and must not be null then.
  if (!analysis.jersey_reads.empty() && !in.wearers->empty()) {
    const std::vector<JerseyReading> readings = jersey_readings(analysis);
    const bool owned = face_match_owns_photo(decisions, in.noise_floor);
    const JerseyResolution resolution =
        resolve_jersey_wearers(readings, admitted_boxes, owned, in.body_height, *in.wearers, rejected, in.pick_one);
    for (const auto& line : resolution.reasons) {
      tvl::logging::info(kDetectTarget, "jersey-only: photo {}: {}", photo_id, line);
    }
    // suggestions counts hits and candidate_rows counts rows: one hit with three possible wearers
    // adds 1 and 3.
    for (const JerseyHit& hit : resolution.hits) {
      ++counts.suggestions;
      for (std::int64_t subject : hit.candidates) {
        TRY(tvl::db::insert_ocr_only_detection(conn, photo_id, hit.box.x, hit.box.y, hit.box.w, hit.box.h,
                                               hit.confidence, subject, hit.number));
        ++counts.candidate_rows;
      }
    }
  }
  return {};
}

// Runs after the photo is committed, so nothing here can undo its rows. A failed decode ends the
// sampling; any other obstacle only skips the one face.
void take_color_samples(tvl::db::DbPool& pool, const PhotoStoreInputs& in, const std::string& photo_path,
                        std::span<const Approved> approved) {
  // Decoding a whole photo (or making a RAW preview) is paid only when a
  // sample will be taken. The boxes are fractions, so any size will do.
  const std::string path = tvl::processing::thumbnails::preview_path_for_pipeline(photo_path);
  auto decoded = tvl::imaging::open_oriented(path);
  if (!decoded) {
    tvl::logging::warn(kDetectTarget, "color sample: image decode failed for {} — skipping: {}", path,
                       decoded.error().full());
    return;
  }
  // The crop reads packed 8-bit RGB, so any other layout is converted first, with white as the
  // background.
  const tvl::imaging::DecodedImage rgb = decoded->layout == tvl::imaging::PixelLayout::Rgb8
                                             ? std::move(decoded).value()
                                             : tvl::imaging::to_rgb8_on_white(*decoded);
  for (const Approved& a : approved) {
    auto crop = tvl::face::local::pipeline::crop_below_face(rgb.u8(), rgb.width, rgb.height,
                                                            static_cast<float>(a.box.x), static_cast<float>(a.box.y),
                                                            static_cast<float>(a.box.w), static_cast<float>(a.box.h));
    if (!crop) continue;
    const RgbView view{crop->width, crop->height, crop->pixels};
    std::optional<std::uint32_t> color;
    // The region model is optional. The dominant colour of the crop stands in both when there is
    // no model and when the model finds no colour.
    if (in.color_region_engine != nullptr) color = kit_color(*in.color_region_engine, view);
    if (!color) color = dominant_color(view);
    if (!color) continue;
    // Samples belong to a category, so a subject without one gives none; a failed lookup is
    // treated the same way.
    auto category = pool.write([&](Connection& c) { return tvl::db::subject_category(c, a.subject_id); });
    if (!category || !category->has_value()) continue;
    const std::int64_t cat = **category;
    auto inserted = pool.write([&](Connection& c) {
      return tvl::db::insert_category_color_sample(c, cat, *color, std::nullopt, "auto_approved");
    });
    if (!inserted) {
      tvl::logging::warn(kDetectTarget, "color sample: insert failed for subject {} cat {}: {}", a.subject_id, cat,
                         inserted.error().full());
      continue;
    }
    // The colour is packed as 0xRRGGBB, so 0xFF8000 is logged as #ff8000.
    tvl::logging::info(kDetectTarget, "color sample: photo {} subject {} cat {} → #{:02x}{:02x}{:02x}", path,
                       a.subject_id, cat, (*color >> 16) & 0xFF, (*color >> 8) & 0xFF, *color & 0xFF);
  }
}

}  // namespace

// Two passes: the first finds the largest face scoring at least 0.5, the second takes the best
// sharpness among faces scoring at least 0.4 with at least a quarter of that area. Take areas
// 0.04, 0.02 and 0.005 with scores 0.9, 0.45 and 0.8 and sharpness 30, 50 and 90. The limit is
// 0.01, so the third is dropped, the score is 50 and the count is 1.
FaceFocus face_focus(const LocalAnalysis& analysis) {
  float largest = 0;
  for (const LocalFace& f : analysis.faces) {
    const float area = static_cast<float>(f.w) * static_cast<float>(f.h);
    if (static_cast<float>(f.score) >= 0.5f) largest = std::max(largest, area);
  }
  FaceFocus out;
  // Without a face of at least 0.5 there is no size to measure against, and the result stays
  // empty.
  if (!(largest > 0)) return out;
  for (const LocalFace& f : analysis.faces) {
    const float score = static_cast<float>(f.score);
    const float area = static_cast<float>(f.w) * static_cast<float>(f.h);
    if (score < 0.4f || area < 0.25f * largest || !f.quality) continue;
    const float sharpness = static_cast<float>(*f.quality);
    out.score = out.score ? std::max(*out.score, sharpness) : sharpness;
    // Weaker faces may supply the score but are not counted, so a score can come with a count of
    // 0.
    if (score >= 0.5f) ++out.count;
  }
  if (!out.score) out.count = 0;
  return out;
}

Result<PhotoCounts> store_photo_results(tvl::db::DbPool& pool, const PhotoStoreInputs& in, std::int64_t photo_id,
                                        const std::string& path, const LocalAnalysis& analysis) {
  PhotoCounts counts;
  // Lives outside the transaction because the colour sampling needs it after the commit.
  std::vector<Approved> approved;
  // The photo's status changes with its rows: a photo is "matched" exactly
  // when its detections and approvals are stored.
  Status stored = pool.write([&](Connection& conn) -> Status {
    auto tx = TRY(conn.begin());
    TRY(write_photo_rows(conn, in, photo_id, path, analysis, counts, approved));
    for (const Approved& a : approved) TRY(tvl::db::tag_photo_subject(conn, photo_id, a.subject_id));
    // A photo the run has read is never left "pending": one without a face
    // is done too, and counts as unmatched.
    const bool matched = counts.faces + counts.suggestions > 0;
    // counts.faces includes unmatched faces, so a photo with one unknown face is "matched" as
    // well.
    TRY(tvl::db::set_job_photo_status(conn, photo_id, matched ? "matched" : "unmatched", std::nullopt, std::nullopt));
    return tx.commit();
  });
  // Leaving here keeps the focus score and colour samples from being written for a photo whose
  // rows were not stored.
  if (!stored) return Error(stored.error().message());

  // Uses all analysed faces, including those that admission left out.
  const FaceFocus focus = face_focus(analysis);
  const std::int64_t mtime = file_mtime_ms(path);
  auto focus_written = pool.write([&](Connection& c) {
    return tvl::db::store_face_score(c, path, focus.score, focus.count, mtime, tvl::db::sensitivity_thresholds(c));
  });
  if (!focus_written) {
    tvl::logging::warn(kDetectTarget, "blur focus write-along: {}: {}", path, focus_written.error().full());
  }

  if (in.color_sampling && !approved.empty()) take_color_samples(pool, in, path, approved);

  // Added only now, since suggestions were counted separately for the status above. Two faces for
  // review and one suggestion return a review count of 3, with suggestions still 1.
  counts.review += counts.suggestions;
  return counts;
}

}  // namespace tvl::processing::detect
