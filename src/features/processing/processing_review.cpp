/*
 * Carries out a reviewer's decision on a detected face and the work that follows from it. The
 * decision is stored first and decides whether the command succeeds; later steps only log or
 * return quietly when they cannot go on. Confirming may also take a kit colour sample, and both
 * confirming and reassigning stamp the photo file and then refresh its catalogue entry. Images are
 * decoded and files stamped outside the short pool calls made here.
 */
#include "features/processing/processing_review.h"

#include "base/logging.h"
#include "contract/features/processing/processing_review.commands.h"
#include "db/detect_run_store.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "face/detector_settings.h"
#include "face/local/torso_crop.h"
#include "features/catalog/catalog.h"
#include "features/metadata/stamp.h"
#include "features/processing/face_decision_store.h"
#include "imaging/decode.h"
#include "imaging/pixel_ops.h"
#include "processing/detect/color.h"
#include "processing/thumbnails/previews.h"

namespace tvl::commands::processing {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::processing";

namespace review = contract::processing_review;

Status processing_confirm_face(Call& call, const review::ProcessingConfirmFaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::int64_t id = args.detection_id;
  // The store reports the source the detection had before it was confirmed, which the check below
  // needs.
  const auto outcome = TRY(pool->write([&](db::Connection& conn) { return db::confirm_face(conn, id); }));
  // A jersey-number match's box need not be a face: no kit below it.
  if (outcome.previous_source != "ocr_only") confirm_color_sample(*pool, id);
  // Runs after the decision is stored, so the stamp works from the confirmed state.
  embed_on_confirm(*pool, id);
  return {};
}

// Unlike confirm and reassign, this does not stamp the photo file; it only changes the database
// and logs how many alternates went.
Status processing_reject_face(Call& call, const review::ProcessingRejectFaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::int64_t id = args.detection_id;
  const std::int64_t removed = TRY(pool->write([&](db::Connection& conn) { return db::reject_face(conn, id); }));
  if (removed > 0) {
    logging::info(face::kDetectTarget, "reject: removed {} alternate embedding(s) for detection {}", removed, id);
  }
  return {};
}

Status processing_reassign_face(Call& call, const review::ProcessingReassignFaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::int64_t id = args.detection_id;
  const std::int64_t subject = args.subject_id;
  // The returned count is used for the log only; zero removed is a normal result.
  const std::int64_t removed =
      TRY(pool->write([&](db::Connection& conn) { return db::reassign_face(conn, id, subject); }));
  if (removed > 0) {
    logging::info(face::kDetectTarget, "reassign: removed {} stale alternate(s) for detection {}", removed, id);
  }
  embed_on_confirm(*pool, id);
  return {};
}

}  // namespace

// Learns a kit colour for the subject's category from the area below a confirmed face. It returns
// nothing, so a missing face, category, crop or colour just ends it; only decoding and the final
// insert log a warning.
void confirm_color_sample(db::DbPool& pool, std::int64_t detection_id) {
  auto face = pool.write([&](db::Connection& c) { return db::sampled_face(c, detection_id); });
  // Two cases end here alike: the query failed, or it succeeded and found no face to sample.
  if (!face || !face->has_value()) return;
  const db::SampledFace& f = **face;
  auto category = pool.write([&](db::Connection& c) { return db::subject_category(c, f.subject_id); });
  if (!category || !category->has_value()) return;
  const std::int64_t cat = **category;
  // The lock is not held while the photo is decoded.
  const std::string path = ::tvl::processing::thumbnails::preview_path_for_pipeline(f.file_path);
  auto decoded = imaging::open_oriented(path);
  if (!decoded) {
    logging::warn(face::kDetectTarget, "confirm color sample: image decode failed for {} — skipping: {}", path,
                  decoded.error().full());
    return;
  }
  // The crop below takes 8-bit RGB. An image already in that layout is moved rather than copied,
  // so decoded must not be used after this line; other layouts are converted on a white ground.
  const imaging::DecodedImage rgb =
      decoded->layout == imaging::PixelLayout::Rgb8 ? std::move(decoded).value() : imaging::to_rgb8_on_white(*decoded);
  // The box is handed on as floats together with the size of the decoded image; an empty crop
  // means there is no area to sample.
  auto crop =
      face::local::pipeline::crop_below_face(rgb.u8(), rgb.width, rgb.height, static_cast<float>(f.x),
                                             static_cast<float>(f.y), static_cast<float>(f.w), static_cast<float>(f.h));
  if (!crop) return;
  const auto color = ::tvl::processing::detect::dominant_color({crop->width, crop->height, crop->pixels});
  if (!color) return;
  // A second, separate pool call: the face and category were read before the decoding, so the
  // values used here are from that time.
  auto inserted = pool.write(
      [&](db::Connection& c) { return db::insert_category_color_sample(c, cat, *color, detection_id, "confirmed"); });
  if (!inserted) {
    logging::warn(face::kDetectTarget, "confirm color sample: insert failed for detection {} cat {}: {}", detection_id,
                  cat, inserted.error().full());
    return;
  }
  // The mask keeps the low 24 bits and the format pads to six digits, so a value of 0x00A1FF is
  // logged as #00a1ff.
  logging::info(face::kDetectTarget, "confirm color sample: detection {} subject {} cat {} → #{:06x}", detection_id,
                f.subject_id, cat, *color & 0xFFFFFFu);
}

// Writes the current decision into the photo file and brings the catalogue up to date. It reports
// nothing to its caller: without ExifTool or a photo for the detection it returns silently, and
// later failures are logged.
void embed_on_confirm(db::DbPool& pool, std::int64_t detection_id) {
  auto exiftool = exif::exiftool::resolve_exiftool_path();
  if (!exiftool) return;
  auto photo = pool.write([&](db::Connection& c) { return db::detection_photo(c, detection_id); });
  if (!photo || !photo->has_value()) return;
  const db::DetectionPhoto& p = **photo;
  // The stamp has to come before the refresh, which would otherwise pick up the file as it was; if
  // stamping fails, the refresh is skipped.
  if (auto stamped = stamp::stamp_job_photo(pool, *exiftool, p.photo_id); !stamped) {
    logging::warn(kTarget, "embed-on-confirm failed for photo {}: {}", p.photo_id, stamped.error().full());
    return;
  }
  if (auto refreshed = catalog::refresh_assets_for_paths(pool, {p.file_path}); !refreshed) {
    logging::warn(kTarget, "catalog refresh after embed failed: {}", refreshed.error().full());
  }
}

void register_processing_review_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_REVIEW); }

}  // namespace tvl::commands::processing
