// The statements of headshot indexing and of the embedding heal: Person ID
// checks, a subject created together with its first reference face, team
// names, and the subjects whose thumbnail has no reference of the current
// recogniser. Every function takes a connection whose lock the caller holds
// and passes SQLite's errors on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// Subjects of the organisation (every team) with this Person ID, as given.
Result<std::int64_t> count_subjects_with_external_id(Connection& conn, std::int64_t organization_id,
                                                     std::string_view external_id);

// team_name of a subcategory (none when NULL); a missing row is an error.
Result<std::optional<std::string>> subcategory_team_name(Connection& conn, std::int64_t subcategory_id);

struct HeadshotSubject {
  std::string external_id;
  std::string display_name;
  std::int64_t organization_id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::string> team_or_group;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
};

struct FirstReference {
  Blob embedding;
  std::string source_image_path;
  double quality_score = 0;
  std::string model_version;
};

// Creates the subject and its first reference in one write transaction
// (BEGIN IMMEDIATE), checking inside it that the Person ID is still free, so
// two batches at once cannot both create it. Answers the new subject's id,
// or none when the Person ID is taken; nothing remains after an error.
Result<std::optional<std::int64_t>> create_headshot_subject(Connection& conn, const HeadshotSubject& subject,
                                                            const FirstReference& reference);

Status set_subject_jersey_number(Connection& conn, std::int64_t subject_id, std::string_view number);

struct ThumbnailSubject {
  std::int64_t id = 0;
  std::string external_id;
  std::string thumbnail_path;
};

// The organisation's subjects with a thumbnail and no reference of
// `model_id`, by id.
Result<std::vector<ThumbnailSubject>> subjects_missing_reference(Connection& conn, std::int64_t organization_id,
                                                                 std::string_view model_id);

Status insert_face_embedding(Connection& conn, std::int64_t subject_id, const FirstReference& reference);

}  // namespace tvl::db
