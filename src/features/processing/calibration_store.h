// The calibration flags of faces and photos and the counts of the
// calibration report: how the on-device matches of one job compare with the
// person names read from its photos. Every function takes a connection
// whose lock the caller holds and passes SQLite's errors on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

enum class CalibrationFlag { FaceExcluded, FaceOcrMiss, PhotoExcluded, PhotoOcrMiss };

// One UPDATE of one row; an id that names no row changes nothing.
Status set_calibration_flag(Connection& conn, CalibrationFlag flag, std::int64_t id, bool on);

struct CalibrationBandCounts {
  std::string_view band;
  std::int64_t detections = 0, tp = 0, fp = 0;
};

inline constexpr std::size_t kCalibrationBands = 7;

struct CalibrationCounts {
  std::int64_t photos = 0, photos_with_iptc = 0, detections_total = 0, detections_excluded = 0;
  std::array<CalibrationBandCounts, kCalibrationBands> bands{};
  std::int64_t false_negatives = 0, false_positives_no_iptc = 0, ocr_miss_count = 0, photo_ocr_miss_count = 0,
               photo_excluded_count = 0;
  bool aws_present = false;
  std::int64_t aws_detections_total = 0, aws_detections_excluded = 0, aws_tp = 0, aws_fp = 0, aws_false_negatives = 0,
               aws_false_positives_no_iptc = 0;
};

// `min_area_fraction` is already held to 0..1; 0 keeps every face. All
// counts come from one state of the database: the caller holds the lock
// for the whole call.
Result<CalibrationCounts> calibration_counts(Connection& conn, std::int64_t job_id, double min_area_fraction);

}  // namespace tvl::db
