// Upkeep of the search index (photo_index) straight from the values a
// metadata write has just put into the files, so that written photos need no
// second read. Every function takes a borrowed connection whose write lock the
// caller holds and runs one transaction; a failure leaves the table unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct IndexedWrite {
  std::string file_path;
  std::int64_t mtime = 0;  // whole seconds after the write, 0 before 1970
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;                   // provisional rows only
  std::vector<std::pair<std::string, std::string>> fields;  // tag and value as written
};

struct IndexUpdate {
  std::size_t updated = 0;
  std::vector<std::string> missing;  // written files without a row, in item order
};

// One UPDATE per file of the written index columns (persons, keywords,
// title, headline, description with their lower-case copies).
Result<IndexUpdate> index_from_written_values(Connection& conn, const std::vector<IndexedWrite>& items);
// INSERT OR IGNORE of a row per item from its first value of each tag.
Status provisional_index(Connection& conn, const std::vector<IndexedWrite>& items);

}  // namespace tvl::db
