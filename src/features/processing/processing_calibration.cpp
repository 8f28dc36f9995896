/*
 * Serves the calibration commands by passing each one through to the calibration store under the
 * pool's write call. The four flag commands differ only in the flag kind and in whether the id
 * names a detection or a photo; all go through one helper. The report command cleans its one
 * tuning value, lets the store count, and copies the counts into the record that is sent back.
 */
#include "features/processing/processing_calibration.h"

#include <algorithm>

#include "contract/features/processing/processing_calibration.commands.h"
#include "contract/features/processing/records.h"
#include "db/pool.h"
#include "features/processing/calibration_store.h"

namespace tvl::commands::processing {
namespace {

// The id must fit the flag: a detection id for the Face flags, a photo id for the Photo flags.
// Both are plain 64-bit integers, so the compiler cannot catch a mix-up.
Status set_flag(Call& call, db::CalibrationFlag flag, std::int64_t id, bool on) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  TRY(pool->write([&](db::Connection& c) { return db::set_calibration_flag(c, flag, id, on); }));
  return {};
}

// Copies field by field and computes nothing, so a new count in the store must be added here as
// well to reach the caller.
CalibrationReport report_of(std::int64_t job_id, const db::CalibrationCounts& c) {
  CalibrationReport r;
  r.job_id = job_id;
  r.photos = c.photos;
  r.photos_with_iptc = c.photos_with_iptc;
  r.detections_total = c.detections_total;
  r.detections_excluded = c.detections_excluded;
  // Bands keep the store's order, and the band label is copied into a string that the report owns.
  for (const auto& b : c.bands) r.bands.push_back({std::string(b.band), b.detections, b.tp, b.fp});
  r.false_negatives = c.false_negatives;
  r.false_positives_no_iptc = c.false_positives_no_iptc;
  r.ocr_miss_count = c.ocr_miss_count;
  r.photo_ocr_miss_count = c.photo_ocr_miss_count;
  r.photo_excluded_count = c.photo_excluded_count;
  r.aws_present = c.aws_present;
  r.aws_detections_total = c.aws_detections_total;
  r.aws_detections_excluded = c.aws_detections_excluded;
  r.aws_tp = c.aws_tp;
  r.aws_fp = c.aws_fp;
  r.aws_false_negatives = c.aws_false_negatives;
  r.aws_false_positives_no_iptc = c.aws_false_positives_no_iptc;
  return r;
}

Result<commands::processing::CalibrationReport> processing_calibration_report(
    Call& call, const contract::processing_calibration::ProcessingCalibrationReportArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const auto fraction = args.min_bbox_pct_of_largest;
  // A fraction of the largest face's area, held to 0..1.
  const double p = std::clamp(fraction.value_or(0.0), 0.0, 1.0);
  // The counting goes through write() although the command itself changes nothing; all figures
  // come from this one call.
  const auto counts = TRY(pool->write([&](db::Connection& c) { return db::calibration_counts(c, job_id, p); }));
  return report_of(job_id, counts);
}

namespace cal = contract::processing_calibration;

Status processing_set_excluded_from_calibration(Call& call, const cal::ProcessingSetExcludedFromCalibrationArgs& args) {
  return set_flag(call, db::CalibrationFlag::FaceExcluded, args.detection_id, args.flag);
}
Status processing_set_ocr_miss_flag(Call& call, const cal::ProcessingSetOcrMissFlagArgs& args) {
  return set_flag(call, db::CalibrationFlag::FaceOcrMiss, args.detection_id, args.flag);
}
Status processing_set_photo_excluded_from_calibration(Call& call,
                                                      const cal::ProcessingSetPhotoExcludedFromCalibrationArgs& args) {
  // Passes a photo id, unlike the two face commands above.
  return set_flag(call, db::CalibrationFlag::PhotoExcluded, args.photo_id, args.flag);
}
Status processing_set_photo_ocr_miss_flag(Call& call, const cal::ProcessingSetPhotoOcrMissFlagArgs& args) {
  return set_flag(call, db::CalibrationFlag::PhotoOcrMiss, args.photo_id, args.flag);
}

}  // namespace

void register_processing_calibration_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_PROCESSING_CALIBRATION);
}

}  // namespace tvl::commands::processing
