// The stamp of one job photo: its people's caption fields composed from the
// job's template set (every catalog token; several people merged into one
// text, list entries each once) and written through ExifTool, into the file itself or,
// for a RAW file, into its XMP sidecar. Blocking; call from a worker.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"
#include "imaging/file_kind.h"
#include "platform/child_spawn.h"
#include "templates/template_set.h"

namespace tvl::commands::stamp {

using StampValue = std::variant<std::string, std::vector<std::string>>;

struct StampField {
  tvl::templates::StampTarget target;
  StampValue value;
};

// The tag a target is written to: IPTC and EXIF for raster files, their XMP
// equivalents for a RAW file's sidecar.
std::string_view stamp_tag(tvl::templates::StampTarget target, imaging::FileKind kind);

// One "-TAG=item" per list item, so an item holding the joiner stays whole.
// A RAW file is written through `metadata_target`: its existing sidecar, or
// a new one through "-o %d%f.xmp" when it has none.
platform::ChildCommand stamp_write_command(const std::string& exiftool, const std::vector<StampField>& fields,
                                           imaging::FileKind kind, const std::string& path, bool lenient);

struct StampResult {
  std::string mode;  // "direct" or "raw_sidecar"
  std::map<std::string, StampValue> stamped;
  std::size_t subject_count = 0;
  // The IPTC tags of a raster file that got shorter than their composed text.
  std::vector<std::string> iptc_shortened;
};
Json to_json(const StampResult& result);

Result<StampResult> stamp_job_photo(db::DbPool& pool, const std::string& exiftool, std::int64_t photo_id);
// The same for several photos, written by one ExifTool run: one result per
// photo, in order.
std::vector<Result<StampResult>> stamp_job_photos(db::DbPool& pool, const std::string& exiftool,
                                                  const std::vector<std::int64_t>& photo_ids);

}  // namespace tvl::commands::stamp
