// The person names read from job photos' own metadata (photo_iptc_persons):
// the photos of a job not read yet, the display names the names resolve
// against, one ingest's rows written in one transaction, and one photo's
// stored names. Every function takes a connection whose lock the caller
// holds and passes SQLite's errors on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct UnreadPhoto {
  std::int64_t id = 0;
  std::string file_path;
};
// The job's photos without a person-name row, by id.
Result<std::vector<UnreadPhoto>> photos_without_person_names(Connection& conn, std::int64_t job_id);

// The job's organisation; "Query returned no rows" for an unknown job.
Result<std::int64_t> job_organization(Connection& conn, std::int64_t job_id);

struct NamedSubject {
  std::string display_name;
  std::int64_t id = 0;
};
Result<std::vector<NamedSubject>> assigned_subject_names(Connection& conn, std::int64_t job_id);
Result<std::vector<NamedSubject>> organization_subject_names(Connection& conn, std::int64_t organization_id);

struct PersonNameRow {
  std::int64_t photo_id = 0;
  std::string name;
  std::optional<std::int64_t> subject_id;
};
// INSERT OR IGNORE of every row in one deferred transaction; the first
// failing statement rolls all of them back.
Status insert_person_names(Connection& conn, const std::vector<PersonNameRow>& rows);

struct StoredPersonName {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::string iptc_name;
  std::optional<std::int64_t> resolved_subject_id;
  std::optional<std::string> resolved_display_name;
  std::optional<std::string> resolved_external_id;
  std::string created_at;
};
// One photo's names, by name without regard to case.
Result<std::vector<StoredPersonName>> person_names_of_photo(Connection& conn, std::int64_t photo_id);

}  // namespace tvl::db
