// The reference embeddings of a subject as the thumbnail maker needs them:
// the headshot each came from, or the job photo and face box of the
// detection it was promoted from. Borrowed connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct RefThumbSource {
  std::int64_t id = 0;
  std::int64_t subject_id = 0;
  std::optional<std::string> source_image_path;
  std::optional<double> quality_score;
  std::string created_at;
  std::optional<std::int64_t> detection_id;
  std::optional<std::string> photo_path;
  std::optional<double> bbox_x, bbox_y, bbox_w, bbox_h;
};

// The id in "alternate:detection_id=<id>"; nothing for any other text.
std::optional<std::int64_t> detection_id_of(const std::optional<std::string>& source_image_path);

// The subject's references, newest first. A detection that cannot be read
// leaves the photo and box empty.
Result<std::vector<RefThumbSource>> reference_sources(Connection& conn, std::int64_t subject_id);

// Subjects that have at least one reference embedding.
Result<std::vector<std::int64_t>> subjects_with_embeddings(Connection& conn);

// Records the subject's thumbnail file; a missing subject changes nothing.
Status set_subject_thumbnail_path(Connection& conn, std::int64_t subject_id, const std::string& path);

}  // namespace tvl::db
