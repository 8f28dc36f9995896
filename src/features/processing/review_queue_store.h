// Read-only views of a job's face matching: the review queue of detections
// with their photo and match, the detections per match source, the photo
// counts of the match summary and the detections of one photo. A job id of
// none means every job. Each takes a connection whose lock the caller holds
// for all its queries, and fails with SQLite's text; nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct ReviewQueueItem {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::string photo_path;
  double bbox_x = 0, bbox_y = 0, bbox_w = 0, bbox_h = 0;
  std::optional<double> quality;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<std::string> matched_subject_name;
  std::optional<std::string> matched_subject_external_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::optional<std::string> iptc_persons;  // the photo's own names, ", "-joined
  bool ocr_miss_visible_jersey = false;
  bool excluded_from_calibration = false;
  std::optional<std::string> ocr_number;
};

struct ReviewQueueFilter {
  std::optional<std::int64_t> job_id;
  std::vector<std::string> sources;  // empty: every source
  std::string engine;                // empty: every engine
};

// Weakest match first, detections without a confidence before all others.
Result<std::vector<ReviewQueueItem>> list_review_queue(Connection& conn, const ReviewQueueFilter& filter);

// (match_source, detections) for each source present.
Result<std::vector<std::pair<std::string, std::int64_t>>> review_source_counts(Connection& conn,
                                                                               std::optional<std::int64_t> job_id);

struct JobMatchSummary {
  std::int64_t total_photos = 0;
  std::int64_t matched_photos = 0;
  std::int64_t scanned_unmatched_photos = 0;
  std::int64_t pending_photos = 0;
  std::int64_t auraface_matched_photos = 0;
  std::int64_t aws_matched_photos = 0;
  bool aws_enabled = false;
  // The same two counts with a RAW+JPEG pair as one photo: the rows count
  // files, and a pair is matched when either of its files is.
  std::int64_t photo_count = 0;
  std::int64_t matched_photo_count = 0;
};

Result<JobMatchSummary> job_match_summary(Connection& conn, std::optional<std::int64_t> job_id);

struct FaceDetectionRow {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  double bbox_x = 0, bbox_y = 0, bbox_w = 0, bbox_h = 0;
  std::optional<double> quality;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::string created_at;
};

// Every detection of the photo, of every engine and source, by id.
Result<std::vector<FaceDetectionRow>> list_face_detections(Connection& conn, std::int64_t photo_id);

}  // namespace tvl::db
