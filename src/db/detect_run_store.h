// The statements of the detection run and of single-photo matching: the
// job's scope and reset, the references and jersey numbers in scope, the
// photo list and statuses, the rows one photo's results write, and the tag
// sets of a file. Lists of subject ids are bound as one JSON array
// (json_each), so any number of subjects stays within SQLite's limit on
// bound variables. Every function takes a connection whose lock the caller
// holds and passes SQLite's errors on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// "global" or "job": the job's own match_scope when it is exactly one of
// the two, else the setting match_scope when it is, else "job".
std::string read_match_scope(Connection& conn, std::int64_t job_id);

// One reference face in scope; staff never contribute references.
struct ScopedReferenceRow {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  Value embedding;  // as stored; the caller decodes and judges it
  bool alternate = false;
};

// The references of one recogniser model id in the job's scope ("global":
// the whole library; else the job's assigned subjects), alternates included
// only with `with_alternates`.
Result<std::vector<ScopedReferenceRow>> load_scope_references(Connection& conn, bool global, std::int64_t job_id,
                                                              std::string_view model_id, bool with_alternates);
// The same for the given subjects; an empty list runs no query.
Result<std::vector<ScopedReferenceRow>> load_subjects_references(Connection& conn, std::span<const std::int64_t> ids,
                                                                 std::string_view model_id, bool with_alternates);

// The references of the people the scope leaves out, for the open-set
// check: the organization's other subjects and staff ("job": the job's
// organization; the given subjects: theirs; "global": staff only, since the
// whole library is in scope). Alternates only with `with_alternates`; none is
// flagged as one.
Result<std::vector<ScopedReferenceRow>> load_outsider_references(Connection& conn, bool global, std::int64_t job_id,
                                                                 std::string_view model_id, bool with_alternates);
Result<std::vector<ScopedReferenceRow>> load_subjects_outsider_references(Connection& conn,
                                                                          std::span<const std::int64_t> ids,
                                                                          std::string_view model_id,
                                                                          bool with_alternates);

// Subject id and jersey_number as stored (not empty, staff included).
using SubjectNumberRows = std::vector<std::pair<std::int64_t, std::string>>;
Result<SubjectNumberRows> load_scope_jersey_numbers(Connection& conn, bool global, std::int64_t job_id);
Result<SubjectNumberRows> load_subjects_jersey_numbers(Connection& conn, std::span<const std::int64_t> ids);

struct RunPhoto {
  std::int64_t id = 0;
  std::string file_path;
};

// The start of a run, in one transaction: the job's cascade thresholds, its
// detections deleted, every photo outside the four run statuses, and every
// "matched" photo (its detections are gone), back to "pending", the job's
// shadow log cleared when `clear_shadow_log`, and the run noted as under
// way in the setting detect_status; answers the photos to analyse by path.
// Nothing changes when any step fails.
Result<std::vector<RunPhoto>> reset_job_for_run(Connection& conn, std::int64_t job_id, float auto_threshold,
                                                float review_threshold, bool clear_shadow_log);

// The run of the job is over (completed or failed): detect_status stops
// naming it, and says "idle" once no run is under way.
Status finish_detect_run(Connection& conn, std::int64_t job_id);

// At start, before any run: the runs detect_status names were left
// unfinished by an earlier process. Each is marked failed (detect_status
// "failed") and its photos go back to what their rows show: a "matched"
// photo without a detection is "pending" again, so a rerun processes it.
// Answers the jobs of those runs.
Result<std::vector<std::int64_t>> fail_unfinished_detect_runs(Connection& conn);

Status set_job_photo_status(Connection& conn, std::int64_t photo_id, std::string_view status,
                            std::optional<std::string_view> error_message,
                            std::optional<std::string_view> stamped_values);

// The end of a completed pass: no remote calls, every photo skipped them.
Status record_run_end(Connection& conn, std::int64_t job_id, std::uint64_t total_photos);

// Subjects the user rejected on the file ("rejected_subject").
Result<std::unordered_set<std::int64_t>> rejected_subjects_of_file(Connection& conn, std::string_view path);
// The rejected set and the tagged set ("vorlink_subject") of a file.
struct PhotoTagSets {
  std::unordered_set<std::int64_t> rejected;
  std::unordered_set<std::int64_t> tagged;
};
Result<PhotoTagSets> photo_tag_sets(Connection& conn, std::string_view path);

Status delete_photo_detections(Connection& conn, std::int64_t photo_id);

// One decided face of a run.
struct FaceDetectionInsert {
  std::int64_t photo_id = 0;
  double x = 0, y = 0, w = 0, h = 0;
  Blob embedding;
  double quality = 0;  // the detector score
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string_view match_source;
  std::optional<std::string> ocr_number;
  std::string_view cascade_band;
  double top_similarity = 0;
  std::optional<double> focus_score;
  std::string_view model_version;
};
// Answers the new row's id.
Result<std::int64_t> insert_face_detection(Connection& conn, const FaceDetectionInsert& row);

struct ShadowLogInsert {
  std::int64_t job_id = 0;
  std::int64_t photo_id = 0;
  std::int64_t detection_id = 0;
  std::optional<std::int64_t> old_subject_id;
  std::optional<double> old_score;
  std::string_view old_source;
  std::optional<std::int64_t> old_embedding_id;
  std::optional<std::int64_t> new_subject_id;
  std::optional<double> new_score;
  std::string_view new_source;
  bool agree = false;
};
Status insert_match_shadow(Connection& conn, const ShadowLogInsert& row);

// A jersey-only suggestion: empty embedding, no confidence, "ocr_only".
Status insert_ocr_only_detection(Connection& conn, std::int64_t photo_id, double x, double y, double w, double h,
                                 double confidence, std::int64_t subject_id, std::string_view number);

// Tags the subject on the photo as "auto_approved" unless a row exists: a
// link a person made, or an earlier approval, stays as it is. Answers
// whether a row was added.
Result<bool> tag_photo_subject(Connection& conn, std::int64_t photo_id, std::int64_t subject_id);

Result<std::optional<std::int64_t>> subject_category(Connection& conn, std::int64_t subject_id);

// What last set an approval bar that a restart can compute again: the job
// whose photo a run processed last, and the newest reference face of
// `model_id` with its subject's organization; each with its time as stored
// (CURRENT_TIMESTAMP text, which orders as it reads).
struct LastRunJob {
  std::int64_t job_id = 0;
  std::string at;
};
struct LastReference {
  std::int64_t subject_id = 0;
  std::int64_t organization_id = 0;
  std::string at;
};
Result<std::optional<LastRunJob>> last_run_job(Connection& conn);
Result<std::optional<LastReference>> last_reference(Connection& conn, std::string_view model_id);
Status insert_category_color_sample(Connection& conn, std::int64_t category_id, std::uint32_t rgb,
                                    std::optional<std::int64_t> face_detection_id, std::string_view source);

}  // namespace tvl::db
