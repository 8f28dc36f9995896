// The records of a metadata write: the fields for one file and the outcome
// for one file. Plain data; the field record is the core library's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "tvl_core/field.h"

namespace tvl::exif {

using WriteField = tvl_core::WriteField;

struct PerFileApply {
  std::string file_path;  // the photo's own path, also for a RAW file
  std::vector<WriteField> fields;
};

struct WriteOutcome {
  std::string file_path;  // the request's path, never a sidecar's
  bool ok = false;
  std::optional<std::string> error;
  bool operator==(const WriteOutcome&) const = default;
};

// JSON forms: {"tag", "value", "list"} (all required), {"file_path",
// "fields"} and {"file_path", "ok", "error"} with error null when absent.
Json to_json(const WriteField& field);
Json to_json(const PerFileApply& request);
Json to_json(const WriteOutcome& outcome);

}  // namespace tvl::exif

namespace tvl {
template <>
struct FromJson<tvl_core::WriteField> {
  static Result<tvl_core::WriteField> read(const Json& j);
};
template <>
struct FromJson<exif::PerFileApply> {
  static Result<exif::PerFileApply> read(const Json& j);
};
template <>
struct FromJson<exif::WriteOutcome> {
  static Result<exif::WriteOutcome> read(const Json& j);
};
}  // namespace tvl
