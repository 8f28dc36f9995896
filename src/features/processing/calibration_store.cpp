/*
 * Counts how one job's face matches agree with the person names stored for its photos, and
 * switches the flags that these counts respect. The SQL fragments at the top are written for the
 * aliases d (detection) and p (photo), which Counter's queries supply. calibration_counts joins
 * fragments with all_of and lets Counter run one COUNT query per figure. The 'auraface' detections
 * are also split into similarity bands, while the 'aws' figures are filled only when the job has
 * such detections.
 */
#include "features/processing/calibration_store.h"

#include <fmt/format.h>

namespace tvl::db {
namespace {

// The band labels and their conditions on the detection's top similarity.
constexpr std::array<std::pair<std::string_view, std::string_view>, kCalibrationBands> kBands = {{
    {"0.60+", "d.adaface_top_similarity >= 0.60"},
    {"0.50-0.59", "d.adaface_top_similarity >= 0.50 AND d.adaface_top_similarity < 0.60"},
    {"0.40-0.49 auto", "d.adaface_top_similarity >= 0.40 AND d.adaface_top_similarity < 0.50"},
    {"0.30-0.39 border", "d.adaface_top_similarity >= 0.30 AND d.adaface_top_similarity < 0.40"},
    {"0.20-0.29", "d.adaface_top_similarity >= 0.20 AND d.adaface_top_similarity < 0.30"},
    {"< 0.20", "d.adaface_top_similarity < 0.20"},
    {"null", "d.adaface_top_similarity IS NULL"},
}};

// Parameters of every detection count: ?1 job, ?2 engine, ?3 area fraction.
// The largest face of a photo is always taken among its non-excluded
// on-device faces; a photo without one lets every face pass.
constexpr std::string_view kPassesFilter =
    "(?3 <= 0 OR d.bbox_w * d.bbox_h >= ?3 * COALESCE((SELECT MAX(x.bbox_w * x.bbox_h) FROM face_detections x "
    "WHERE x.photo_id = d.photo_id AND x.engine = 'auraface' AND x.excluded_from_calibration = 0), 0.0))";
// Excluding a photo takes all its faces out of the judged counts without changing the faces' own
// flags.
constexpr std::string_view kCounted = "(d.excluded_from_calibration = 0 AND p.excluded_from_calibration = 0)";
// The photo names the matched subject, exactly as its display name is stored.
constexpr std::string_view kNamed =
    "EXISTS (SELECT 1 FROM photo_iptc_persons i JOIN subjects s ON s.id = d.matched_subject_id "
    "WHERE i.photo_id = d.photo_id AND i.iptc_name = s.display_name)";
// A photo with no stored names can prove no match wrong, so its matches are kept out of the false
// positives and counted separately.
constexpr std::string_view kGroundTruth = "EXISTS (SELECT 1 FROM photo_iptc_persons i WHERE i.photo_id = d.photo_id)";
// Stricter than kGroundTruth: at least one name must have been resolved to a subject. A photo
// whose names all stayed unresolved adds no false negatives.
constexpr std::string_view kResolvedTruth =
    "EXISTS (SELECT 1 FROM photo_iptc_persons i WHERE i.photo_id = d.photo_id AND i.resolved_subject_id IS NOT NULL)";

// Conditions are pasted into the SQL as text, so they must be fixed fragments from this code;
// values travel as bound parameters. The connection is held by reference and must outlive the
// counter.
class Counter {
 public:
  Counter(Connection& conn, std::int64_t job_id, double fraction) : conn_(conn), job_(job_id), fraction_(fraction) {}

  Result<std::int64_t> photos(std::string_view condition) {
    const std::string sql = fmt::format("SELECT COUNT(*) FROM job_photos p WHERE p.job_id = ?1 AND ({})", condition);
    return scalar(sql, {job_});
  }

  // Detections of the job with `engine` that meet `condition`.
  Result<std::int64_t> detections(std::string_view engine, std::string_view condition) {
    // Three values are bound whatever the condition is, and SQLite rejects a binding for a
    // parameter the statement does not mention. The "?3 IS NOT NULL" term keeps ?3 present for
    // conditions without the area filter.
    const std::string sql = fmt::format(
        "SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
        "WHERE p.job_id = ?1 AND d.engine = ?2 AND ?3 IS NOT NULL AND ({})",
        condition);
    return scalar(sql, {job_, engine, fraction_});
  }

 private:
  Result<std::int64_t> scalar(const std::string& sql, const Params& params) {
    auto row = TRY(conn_.query_row(sql, params));
    // A missing row or a NULL value counts as 0; only a failed query is passed on as an error.
    return row ? row->int_at(0).value_or(0) : 0;
  }

  Connection& conn_;
  std::int64_t job_;
  double fraction_;
};

// Adds no parentheses of its own, so a part containing OR must bring them, as kPassesFilter and
// `missed` do. An empty list gives an empty string, which Counter would turn into the invalid
// condition "()".
std::string all_of(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += " AND ";
    out += part;
  }
  return out;
}

}  // namespace

Status set_calibration_flag(Connection& conn, CalibrationFlag flag, std::int64_t id, bool on) {
  std::string_view sql;
  switch (flag) {
    case CalibrationFlag::FaceExcluded:
      sql = "UPDATE face_detections SET excluded_from_calibration = ?1 WHERE id = ?2";
      break;
    case CalibrationFlag::FaceOcrMiss:
      sql = "UPDATE face_detections SET ocr_miss_visible_jersey = ?1 WHERE id = ?2";
      break;
    case CalibrationFlag::PhotoExcluded:
      sql = "UPDATE job_photos SET excluded_from_calibration = ?1 WHERE id = ?2";
      break;
    case CalibrationFlag::PhotoOcrMiss:
      sql = "UPDATE job_photos SET ocr_miss_visible_jersey = ?1 WHERE id = ?2";
      break;
  }
  // All four statements take the flag as ?1 and the id as ?2, so one call serves them. The flag is
  // stored as 1 or 0, the values the counting queries compare with.
  TRY(conn.execute(sql, {std::int64_t{on ? 1 : 0}, id}));
  return {};
}

Result<CalibrationCounts> calibration_counts(Connection& conn, std::int64_t job_id, double min_area_fraction) {
  Counter n(conn, job_id, min_area_fraction);
  CalibrationCounts c;
  constexpr std::string_view kLocal = "auraface";
  constexpr std::string_view kCloud = "aws";
  const std::string matched = "d.matched_subject_id IS NOT NULL";
  const std::string not_named = fmt::format("NOT {}", kNamed);
  const std::string no_truth = fmt::format("NOT {}", kGroundTruth);
  // A face given the wrong subject also counts as missed. In a photo with a resolved name it
  // therefore appears both as a false positive and as a false negative, and the two figures must
  // not be added up as distinct faces.
  const std::string missed = fmt::format("(d.matched_subject_id IS NULL OR NOT {})", kNamed);

  c.photos = TRY(n.photos("1"));
  c.photos_with_iptc = TRY(n.photos("EXISTS (SELECT 1 FROM photo_iptc_persons i WHERE i.photo_id = p.id)"));
  // Excluded faces are still part of this total. With a fraction of 0.25 and a largest face of 0.2
  // x 0.2 = 0.04, the limit is 0.01: a 0.15 x 0.15 face (0.0225) passes and a 0.05 x 0.1 face
  // (0.005) does not.
  c.detections_total = TRY(n.detections(kLocal, kPassesFilter));
  c.detections_excluded = TRY(n.detections(kLocal, "d.excluded_from_calibration = 1"));
  c.ocr_miss_count = TRY(n.detections(kLocal, "d.ocr_miss_visible_jersey = 1"));
  c.photo_ocr_miss_count = TRY(n.photos("p.ocr_miss_visible_jersey = 1"));
  c.photo_excluded_count = TRY(n.photos("p.excluded_from_calibration = 1"));
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    // The bands do not overlap, and their order fixes the order of the result. Lower bounds are
    // inclusive: 0.60 belongs to the first band and 0.595 to the second.
    const auto [label, band] = kBands[i];
    auto& b = c.bands[i];
    b.band = label;
    // tp and fp may add up to less than this count, which also holds unmatched faces, faces of
    // excluded photos and matches in photos without names.
    b.detections = TRY(n.detections(kLocal, all_of({"d.excluded_from_calibration = 0", band, kPassesFilter})));
    b.tp = TRY(n.detections(kLocal, all_of({kCounted, band, kPassesFilter, matched, kNamed})));
    b.fp = TRY(n.detections(kLocal, all_of({kCounted, band, kPassesFilter, matched, not_named, kGroundTruth})));
  }
  c.false_negatives = TRY(n.detections(kLocal, all_of({kCounted, kPassesFilter, kResolvedTruth, missed})));
  c.false_positives_no_iptc = TRY(n.detections(kLocal, all_of({kCounted, kPassesFilter, matched, no_truth})));
  // Tested without the area filter, so cloud faces that are all too small still count as present.
  c.aws_present = TRY(n.detections(kCloud, "1")) > 0;
  // The remaining aws fields keep their zero defaults here; aws_present tells this apart from
  // measured zeros.
  if (!c.aws_present) return c;
  c.aws_detections_total = TRY(n.detections(kCloud, kPassesFilter));
  c.aws_detections_excluded = TRY(n.detections(kCloud, all_of({"d.excluded_from_calibration = 1", kPassesFilter})));
  c.aws_tp = TRY(n.detections(kCloud, all_of({kCounted, kPassesFilter, matched, kNamed})));
  c.aws_fp = TRY(n.detections(kCloud, all_of({kCounted, kPassesFilter, matched, not_named, kGroundTruth})));
  c.aws_false_negatives = TRY(n.detections(kCloud, all_of({kCounted, kPassesFilter, kResolvedTruth, missed})));
  c.aws_false_positives_no_iptc = TRY(n.detections(kCloud, all_of({kCounted, kPassesFilter, matched, no_truth})));
  return c;
}

}  // namespace tvl::db
