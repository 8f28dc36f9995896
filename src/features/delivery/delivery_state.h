// The sent and failed marks of files, derived on every call from the whole
// delivery log: each recorded outcome follows the file's later renames, is
// dropped when the file at that path has changed since the send (stamps,
// sizes, modification and capture times decide) or when the user reset it,
// and otherwise marks the file. The marks reset records the outcomes that
// mark the given files in their sends' reset lists; the lists are merged in
// one IMMEDIATE transaction so overlapping resets keep every path. Blocking
// (file-system reads): run on the blocking pool. Each query holds the
// writer for its own statement only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"
#include "features/delivery/records.h"

namespace tvl::features::delivery {

struct SentMark {
  std::string destination;
  std::optional<std::string> finished_at;
};

struct FailedMark {
  std::string destination;
  std::optional<std::string> finished_at;
  std::optional<std::string> error;
};

struct DeliveryState {
  std::map<std::string, std::vector<SentMark>> sent;  // newest send first
  std::map<std::string, FailedMark> failed;
};

Result<DeliveryState> compute_delivery_state(db::DbPool& pool, const std::vector<std::string>& paths);

// Answers the number of distinct current paths whose marks were reset.
Result<std::int64_t> reset_marks(db::DbPool& pool, const std::vector<std::string>& paths);

// Whether that send delivered the source file's own bytes.
bool recipe_keeps_source_bytes(const SendRecipe& recipe, const std::string& source_path);
bool stamp_unchanged(const std::string& current_path, const SourceStamp& recorded, const SourceStamp& present);
struct CaptureStamp {
  std::int64_t seconds = 0;
  std::optional<std::uint32_t> subsec_ms;
};
// CreateDate first, then DateTimeOriginal; the stamps are recorded and
// compared with this same reader.
std::optional<CaptureStamp> read_capture_time(const std::string& path);
bool is_raster_or_dng(const std::string& path);
// A stamp of the file as it is now, with its capture time when it is a photo.
std::optional<SourceStamp> stamp_with_capture(const std::string& path);

}  // namespace tvl::features::delivery
