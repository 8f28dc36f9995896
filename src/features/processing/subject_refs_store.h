// The statements behind a subject's reference faces: listing and counting
// them, deleting one, the photos a subject is linked to, the headshot each
// subject's jersey number is read from, the subjects without a main photo,
// and the stored references that inspection and diagnosis compare. Every
// function takes a connection whose lock the caller holds and passes
// SQLite's errors on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/detect_run_store.h"

namespace tvl::db {

struct SubjectHeadshot {
  std::int64_t id = 0;
  std::string display_name;
  // The earliest reference's source path, else the thumbnail; none when
  // both are missing. An empty text is a path.
  std::optional<std::string> source;
};

// Every subject (or those of one organisation), by display name without
// regard to case.
Result<std::vector<SubjectHeadshot>> subjects_with_headshot(Connection& conn,
                                                            std::optional<std::int64_t> organization_id);

// Stores the number and stamps updated_at, even when it is unchanged.
Status store_jersey_number(Connection& conn, std::int64_t subject_id, std::string_view number);

struct EmbeddingCount {
  std::int64_t subject_id = 0;
  std::int64_t count = 0;
};
Result<std::vector<EmbeddingCount>> embedding_counts(Connection& conn);
Result<std::int64_t> embedding_count(Connection& conn, std::int64_t subject_id);

// Whether a row was there is not reported.
Status delete_embedding(Connection& conn, std::int64_t embedding_id);

struct ArchiveRow {
  std::int64_t photo_id = 0;
  std::int64_t job_id = 0;
  std::string file_path;
  std::string status;
  std::optional<std::string> processed_at;
  std::string job_name;
  std::string job_external_id;
};
// The job photos linked to the subject, newest shoot first (undated last),
// then by path.
Result<std::vector<ArchiveRow>> subject_archive(Connection& conn, std::int64_t subject_id);

struct BackfillCandidate {
  std::int64_t subject_id = 0;
  std::optional<std::string> newest_source;  // of the newest reference, any kind
};
// Subjects whose thumbnail_path is NULL or ''.
Result<std::vector<BackfillCandidate>> subjects_without_thumbnail(Connection& conn);

// The subject's thumbnail_path; none when NULL or the subject is missing.
Result<std::optional<std::string>> subject_thumbnail(Connection& conn, std::int64_t subject_id);

struct StoredReference {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  Blob embedding;
  std::optional<std::string> source_image_path;
};
// Every reference of every subject and model, by id.
Result<std::vector<ScopedReferenceRow>> all_references(Connection& conn);
// One subject's references, by id.
Result<std::vector<StoredReference>> references_of(Connection& conn, std::int64_t subject_id);

struct DetectionEmbedding {
  Blob embedding;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
};
// Fails with "Query returned no rows" for an unknown id.
Result<DetectionEmbedding> detection_embedding(Connection& conn, std::int64_t detection_id);

struct SubjectLabel {
  std::string display_name;
  std::string external_id;
  bool is_staff = false;
};
// Fails with "Query returned no rows" for an unknown id.
Result<SubjectLabel> subject_label(Connection& conn, std::int64_t subject_id);

}  // namespace tvl::db
