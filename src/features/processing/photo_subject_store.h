// The people of a job photo as the user sets them: photo_subjects links
// replaced whole by 'manual' ones, the photo's status moved with them, and
// the links listed with the subjects' names. Each takes a connection whose
// lock the caller holds; a replacement changes nothing when it fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// Deletes every link of the photo, whatever its source, inserts one 'manual'
// link per subject in order, and sets the photo 'matched' (or 'pending' for
// an empty list) with its error, stamped values and processed_at renewed, in
// one transaction. A repeated subject, or an id that names no subject or
// photo, fails with SQLite's text and leaves the photo as it was.
Status replace_photo_subjects(Connection& conn, std::int64_t photo_id, std::span<const std::int64_t> subject_ids);

struct PhotoSubjectEntry {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::int64_t subject_id = 0;
  std::optional<double> confidence;
  std::string source;
  std::string subject_external_id;
  std::string subject_display_name;
};

// The photo's links with their subjects, by display name without regard to
// ASCII case; empty for a photo without links or an unknown id.
Result<std::vector<PhotoSubjectEntry>> list_photo_subjects(Connection& conn, std::int64_t photo_id);

// The job's photos with at least one link, by file_path.
Result<std::vector<std::int64_t>> job_photos_with_subjects(Connection& conn, std::int64_t job_id);

}  // namespace tvl::db
