// The ZIP export: a list of photos packed into one archive, each copied as
// it is or rendered on the way (crop, adjustments, resize, sharpening,
// watermark, JPEG within a size cap), with a RAW file's XMP sidecar after
// it. The archive is built as "<name>.part" beside the target and renamed
// over it only when it is whole, so a failed export leaves an earlier
// archive of that name alone. Copies stream through one buffer; only a
// rendered photo is held in memory, one at a time. Blocking; touches no
// database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "features/delivery/records.h"
#include "features/delivery/send_engine.h"
#include "features/delivery/zip_writer.h"

namespace tvl::features::delivery {

struct ZipExportOptions {
  std::filesystem::path output;
  std::optional<std::string> exiftool;
  std::optional<WatermarkPlacement> watermark;
  std::int64_t max_long_edge = 0, jpeg_quality = 0, max_file_size_kb = 0;
  bool embed_metadata = false, dont_enlarge = true;
  processing::render::SharpenLevel sharpen = processing::render::SharpenLevel::Off;
};

struct ZipOutcome {
  std::string source_path;
  std::uint64_t bytes = 0;
  bool ok = false;
  std::optional<std::string> error;
};

struct ZipExportSummary {
  std::string status;
  std::uint64_t success_count = 0, failure_count = 0, total_bytes = 0;
  std::vector<ZipOutcome> outcomes;
  std::string output_path;
};

Result<ZipExportSummary> write_zip_export(const ZipExportOptions& options, const std::vector<std::string>& files,
                                          const CropMap& crops, const AdjustMap& adjustments);

// A bare file name for an entry: "\" and ":" (which unpackers read as
// folders or drives) become "_".
std::string zip_entry_name(std::string_view file_name);
// `name`, or the first of name_1.ext, name_2.ext, ... the set does not hold.
std::string unique_entry_name(const std::set<std::string>& used, const std::string& name);

}  // namespace tvl::features::delivery
