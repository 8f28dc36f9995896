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

}  // namespace tvl::exif

// Their JSON forms, and the apply answers built of them, are generated from
// commands.json beside this header.
#include "contract/exif/records.h"
