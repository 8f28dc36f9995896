// The reads of the matching engine: subject categories, learned kit colour
// samples, jersey wearers and a subject's reference embeddings. Lists of ids
// are bound as one JSON array (json_each), so a library of any size stays
// within SQLite's limit on bound variables. Every function takes a
// connection whose lock the caller holds and passes SQLite's errors on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// Subject id to category id for the given subjects. Subjects without a
// category are left out (one of them must not switch the colour cues off
// for everybody); an empty list runs no query.
Result<std::unordered_map<std::int64_t, std::int64_t>> load_subject_categories(Connection& conn,
                                                                               std::span<const std::int64_t> ids);

// One colour of a category and how often it was sampled.
struct ColorSampleCount {
  std::int64_t category_id = 0;
  std::int64_t rgb = 0;
  std::int64_t count = 0;
};

// The samples of the last 365 days from confirmed and automatically
// approved faces, near-white ones (channel sum above 700) left out, counted
// per category and colour, by category and then most frequent first. An
// empty list runs no query; a value of an unexpected type is an error.
Result<std::vector<ColorSampleCount>> load_color_sample_counts(Connection& conn,
                                                               std::span<const std::int64_t> category_ids);

// One player wearing a number: staff and subjects without a number are never
// read. `number` is trimmed of blanks by SQLite.
struct JerseyWearerRow {
  std::int64_t subject_id = 0;
  std::string number;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::int64_t> category_id;
};

// The whole library's wearers.
Result<std::vector<JerseyWearerRow>> load_library_jersey_wearers(Connection& conn);
// The wearers assigned to a job.
Result<std::vector<JerseyWearerRow>> load_job_jersey_wearers(Connection& conn, std::int64_t job_id);
// The wearers among the given subjects; an empty list runs no query.
Result<std::vector<JerseyWearerRow>> load_subjects_jersey_wearers(Connection& conn,
                                                                  std::span<const std::int64_t> subject_ids);

// The subject's alternate references (source_image_path "alternate:..."),
// of every model version.
Result<std::int64_t> count_alternate_references(Connection& conn, std::int64_t subject_id);

// One stored reference: its id and embedding bytes.
struct ReferenceRow {
  std::int64_t id = 0;
  Blob embedding;
};

// The subject's references under one recogniser model id, in row order. A
// stored embedding that is not a blob is an error.
Result<std::vector<ReferenceRow>> load_reference_rows(Connection& conn, std::int64_t subject_id,
                                                      std::string_view model_id);

}  // namespace tvl::db
