// The statements of the grown-reference shadow run: the job's stored faces,
// the capture times of its photos, the earlier folders of the organisation
// and their hand-captioned photos, and the run's results, written in one
// transaction so that a failure keeps the previous run's rows. Every
// function takes a connection whose lock the caller holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct ShadowCandidateRow {
  std::int64_t detection_id = 0;
  std::int64_t photo_id = 0;
  std::string file_path;
  Value embedding;
  std::optional<std::string> ocr_number;
  std::optional<std::int64_t> live_subject;
  std::optional<double> live_score;
  std::string live_source;
};

Result<std::vector<ShadowCandidateRow>> load_shadow_candidates(Connection& conn, std::int64_t job_id,
                                                               std::string_view model_version);

// Upserts (photo id, capture seconds); an unreadable time keeps the stored
// one. One transaction.
Status store_capture_times(Connection& conn,
                           std::span<const std::pair<std::int64_t, std::optional<std::int64_t>>> times);

Result<std::vector<std::pair<std::int64_t, std::string>>> subject_display_names(Connection& conn,
                                                                                std::span<const std::int64_t> ids);

struct JobFolder {
  std::int64_t organization_id = 0;
  std::optional<std::string> source_folder;
};
Result<std::optional<JobFolder>> job_folder(Connection& conn, std::int64_t job_id);

// The distinct capture days of the job's photos with a stored time.
Result<std::vector<std::int64_t>> run_capture_days(Connection& conn, std::int64_t job_id);

// Every earlier folder of the organisation with its latest job, newest first.
Result<std::vector<std::pair<std::string, std::int64_t>>> earlier_folders(Connection& conn,
                                                                          std::int64_t organization_id,
                                                                          std::int64_t job_id);

struct CaptionedRow {
  std::string file_path;
  std::int64_t photo_id = 0;
  std::optional<std::string> name;
  std::optional<std::int64_t> capture_at;
};
// Photos of the folder's earlier jobs whose only roster caption a person
// made and that carry no automatic identification; by file, newest job first.
Result<std::vector<CaptionedRow>> captioned_photos(Connection& conn, std::int64_t organization_id,
                                                   std::string_view folder, std::int64_t job_id);

// The photo's largest stored face of the model version (ties: lowest id).
Result<std::optional<Value>> largest_stored_face(Connection& conn, std::int64_t photo_id,
                                                 std::string_view model_version);

inline constexpr std::size_t kShadowCounters = 12;

struct ShadowRefRow {
  std::int64_t subject_id = 0;
  std::int64_t source_job_id = 0;
  std::vector<std::int64_t> source_photo_ids;
};

struct ShadowLogRow {
  std::int64_t photo_id = 0;
  std::int64_t detection_id = 0;
  std::optional<std::int64_t> live_subject;
  std::optional<double> live_score;
  std::string live_source;
  std::optional<std::int64_t> hs_subject;
  std::optional<double> hs_score;
  std::string hs_source;
  bool has_grown = false;
  std::optional<std::int64_t> grown_subject;
  std::optional<double> grown_score;
  std::string grown_source;
  std::optional<std::int64_t> grown_ref_job_id;
};

// Replaces the job's summary, references and log in one transaction.
Status save_shadow_run(Connection& conn, std::int64_t job_id, std::string_view model_version,
                       const std::array<std::uint64_t, kShadowCounters>& counters, std::span<const ShadowRefRow> refs,
                       std::span<const ShadowLogRow> log);

}  // namespace tvl::db
