// The star ratings and colour labels of a list of photos, read for the photo
// search: one connection held for the whole lookup, 500 paths a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct RatingRecord {
  std::int64_t rating = 0;
  std::optional<std::string> color_label;
};

// Rows of photo_ratings by exact path; paths without a row are absent.
Result<std::unordered_map<std::string, RatingRecord>> ratings_for_paths(Connection& conn,
                                                                        const std::vector<std::string>& paths);

}  // namespace tvl::db
