// Star ratings and colour labels per absolute file path (photo_ratings). A
// row lives only while its rating is not 0 or its label is not NULL. Every
// function takes a borrowed connection whose write lock the caller holds and
// passes SQLite's own error texts on; a batch is all or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

inline constexpr std::size_t kRatingSlice = 500;

struct PhotoRatingRow {
  std::string file_path;
  std::int32_t rating = 0;
  std::optional<std::string> color_label;
  bool operator==(const PhotoRatingRow&) const = default;
};

// The rows of the paths that have one, slice by slice of kRatingSlice paths.
Result<std::vector<PhotoRatingRow>> load_ratings(Connection& conn, const std::vector<std::string>& paths);
Status store_ratings(Connection& conn, const std::vector<std::string>& paths, std::int32_t rating);
Status store_color_labels(Connection& conn, const std::vector<std::string>& paths,
                          const std::optional<std::string>& label);
// What files said: a rating or a label replaces both columns; neither
// deletes the row. One transaction, in list order.
Status apply_imported_ratings(Connection& conn, const std::vector<PhotoRatingRow>& rows);

}  // namespace tvl::db
