// The catalog metadata reader: thirteen searchable fields of many files read
// with one ExifTool run (arguments on the command line, JSON reply), one
// record per input path in input order. A reply is matched to its input by
// the normalised full path only, never by file name alone, and a file that
// ExifTool did not report or reported with an "Error" member is marked as a
// failed read, so callers keep what they stored before. Blocking; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::exif::read {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::exif::read";

struct CatalogMeta {
  std::string path;  // exactly as the caller passed it
  std::vector<std::string> people;
  std::vector<std::string> keywords;
  std::optional<std::string> caption;
  std::optional<std::string> headline;
  std::optional<std::string> title;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> location;
  std::optional<std::string> creator;
  std::optional<std::string> event;
  std::optional<std::string> category;
  std::vector<std::string> supp_categories;
  std::vector<std::string> personality;
  // False when ExifTool gave no reply for the file or reported an error for
  // it: the fields are then unknown, not empty.
  bool read_ok = true;

  // All lists empty and all texts absent.
  bool is_empty() const;
};

// The 24 tag arguments, in the order they are passed.
const std::vector<std::string>& catalog_tag_arguments();

// One record per path, in order; an empty list starts no process. Errors:
// "spawning exiftool" (with the cause), "exiftool failed ({}): {}" when
// standard output is not JSON, "exiftool returned non-array JSON".
Result<std::vector<CatalogMeta>> read_catalog_meta(const std::string& exiftool, const std::vector<std::string>& paths);

// Builds the records from a reply (the part of read_catalog_meta after the run).
Result<std::vector<CatalogMeta>> match_catalog_reply(const Json& reply, const std::vector<std::string>& paths);

// A string split at commas, or an array's string elements, each trimmed,
// empty ones dropped; anything else gives nothing.
std::vector<std::string> json_value_to_list(const Json& value);
// A number as plain decimal text, a trimmed string, an array's list joined
// with ", "; nothing when empty or of another kind.
std::optional<std::string> json_value_to_text(const Json& value);

// The compact JSON array text of a list column; nothing for an empty list.
std::optional<std::string> list_column_text(const std::vector<std::string>& list);

// A stored list column as the array of strings the interface shows; null
// when the column is empty. Text that is not a JSON array (written by hand
// or by an older program) is kept as one item rather than dropped.
Json list_column_json(const std::optional<std::string>& column);

}  // namespace tvl::exif::read
