// Sending photos to the desktop's Trash (the freedesktop Trash of GIO, so
// the file manager can put them back) together with the XMP sidecars that
// belong only to them. Touches no database row. Thread-safe; blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::features::fileops {

// One item to the Trash, with its .trashinfo; the error is GIO's text.
Status trash_item(const std::string& path);

// The sidecars that go with the RAW files among `paths`, sorted, unique.
std::vector<std::string> sidecars_to_trash(const std::vector<std::string>& paths);

struct TrashFileOutcome {
  std::string source_path;
  bool ok = false;
  std::optional<std::string> error;
};
struct TrashReport {
  std::int64_t total = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::vector<TrashFileOutcome> outcomes;
};

// Each photo, then its sidecars; a photo already gone counts as trashed.
TrashReport move_to_trash(const std::vector<std::string>& paths);

}  // namespace tvl::features::fileops
