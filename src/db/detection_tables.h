// The vocabularies and records of the detection tables: job_photos (a job's
// photos and their processing state), face_detections (one row per face or
// jersey-only suggestion) and match_shadow_log (the side-by-side record of
// the two reference aggregations). Readers take a connection whose lock the
// caller holds and pass SQLite's errors on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// job_photos.status. Nothing writes Unmatched or Stamped ("stamped" is the
// old name of "embedded"), but stored rows may hold them.
enum class PhotoStatus { Pending, Matched, Error, Embedded, Unmatched, Stamped };

std::string_view photo_status_text(PhotoStatus status);
std::optional<PhotoStatus> parse_photo_status(std::string_view text);

// face_detections.match_source: what the matcher decided and what the user
// did since.
enum class MatchSource { AutoApproved, Auto, Unmatched, Rejected, Confirmed, Reassigned, OcrOnly };

std::string_view match_source_text(MatchSource source);
std::optional<MatchSource> parse_match_source(std::string_view text);
// "auto_approved", "confirmed" and "reassigned": who is in the photo.
bool is_accepted_identity(MatchSource source);

// face_detections.match_source_cascade.
enum class CascadeBand { AdafaceDirect, Borderline, BelowFloor };

std::string_view cascade_band_text(CascadeBand band);
std::optional<CascadeBand> parse_cascade_band(std::string_view text);

// One job_photos row, in column order. `status` keeps the stored text, since
// the status counts report whatever is stored.
struct JobPhoto {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::string file_path;
  std::optional<std::string> file_hash;
  std::optional<std::int64_t> detected_subject_id;
  std::optional<double> match_confidence;
  std::optional<std::string> stamped_values;
  std::string status;
  std::optional<std::string> error_message;
  std::optional<std::string> processed_at;
  bool ocr_miss_visible_jersey = false;
  bool excluded_from_calibration = false;
};

// The columns photo_from_row reads, in its order.
inline constexpr std::string_view kPhotoColumns =
    "id, job_id, file_path, file_hash, detected_subject_id, match_confidence, stamped_values, status, "
    "error_message, processed_at, ocr_miss_visible_jersey, excluded_from_calibration";
JobPhoto photo_from_row(const Row& r);

// The photos of a job, by id.
Result<std::vector<JobPhoto>> load_job_photos(Connection& conn, std::int64_t job_id);
Result<std::optional<JobPhoto>> load_job_photo(Connection& conn, std::int64_t photo_id);

// The matcher's columns of one face_detections row. An "ocr_only" row has an
// empty embedding and no confidence, band, top similarity, focus score or
// model version.
struct FaceDetectionRecord {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  double bbox_x = 0;
  double bbox_y = 0;
  double bbox_w = 0;
  double bbox_h = 0;
  Blob embedding;
  std::optional<double> quality;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::optional<std::string> ocr_number;
  std::optional<std::string> match_source_cascade;
  std::optional<double> adaface_top_similarity;
  std::optional<double> focus_score;
  std::optional<std::string> model_version;
};

// The face rows of a photo, by id.
Result<std::vector<FaceDetectionRecord>> load_photo_detections(Connection& conn, std::int64_t photo_id);

}  // namespace tvl::db
