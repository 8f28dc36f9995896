/*
 * Looks up ratings for a list of paths in chunked IN queries and merges the rows into one map.
 */
#include "features/browse/search_ratings.h"

#include <algorithm>

namespace tvl::db {

Result<std::unordered_map<std::string, RatingRecord>> ratings_for_paths(Connection& conn,
                                                                        const std::vector<std::string>& paths) {
  // 1,201 paths take three statements, with 500, 500 and 201 placeholders; an empty list takes
  // none and gives an empty map.
  constexpr std::size_t kChunk = 500;
  std::unordered_map<std::string, RatingRecord> out;
  for (std::size_t begin = 0; begin < paths.size(); begin += kChunk) {
    const std::size_t n = std::min(kChunk, paths.size() - begin);
    std::string sql = "SELECT file_path, rating, color_label FROM photo_ratings WHERE file_path IN (";
    for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    Params params(paths.begin() + begin, paths.begin() + begin + n);
    auto rows = TRY(conn.query(sql, params));
    // A missing rating becomes 0, while a missing label stays an empty optional.
    for (const auto& r : rows) out[r.text_at(0).value_or("")] = {r.int_at(1).value_or(0), r.text_at(2)};
  }
  return out;
}

}  // namespace tvl::db
