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

// A text column's value from a file's XMP value and its IPTC twin's, as
// ExifTool reads them (", " between list items): the XMP value, then what
// the IPTC one adds to it (list items it lacks; a text that differs, on a
// line of its own). A search must find what either holds: a stamp writes
// Keywords and Caption-Abstract into a JPEG whose XMP may say otherwise.
std::optional<std::string> merged_twins(const std::optional<std::string>& xmp, const std::optional<std::string>& iptc,
                                        bool list);

// One UPDATE per file of the written index columns (persons, keywords,
// title, headline, description with their lower-case copies), and of the
// preserved card name where the row has none yet.
Result<IndexUpdate> index_from_written_values(Connection& conn, const std::vector<IndexedWrite>& items);
// INSERT OR IGNORE of a row per item from its written values (the first of
// each tag, XMP and IPTC twins merged).
Status provisional_index(Connection& conn, const std::vector<IndexedWrite>& items);

}  // namespace tvl::db
