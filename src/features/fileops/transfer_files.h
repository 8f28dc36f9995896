// Copying or moving a list of files into one folder, byte for byte or as
// re-rendered exports (crop and adjustments baked in, resized, sharpened,
// watermarked, JPEG within a size cap), with a conflict policy per run.
// Sidecars and voice memos follow a photo; records follow a moved file.
// Each run has its own id and cancel mark. Blocking: runs on one thread of
// the blocking pool, file after file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/pool.h"
#include "processing/render/render.h"
#include "processing/transfer/outcome.h"

namespace tvl::features::fileops {

enum class ConflictPolicy { Rename, Skip, Overwrite };
enum class ExportFormat { Original, Jpeg, Png, Tiff };

std::optional<ConflictPolicy> parse_conflict_policy(std::string_view text);
std::optional<ExportFormat> parse_export_format(std::string_view text);

struct TransferOptions {
  bool copy = true;
  bool apply_crops = false;
  bool apply_adjustments = false;
  std::int64_t max_long_edge = 0;
  bool dont_enlarge = true;
  std::int64_t jpeg_quality = 0;
  std::int64_t max_file_size_kb = 0;
  bool embed_metadata = true;
  std::optional<std::string> exiftool;
  ConflictPolicy on_conflict = ConflictPolicy::Rename;
  ExportFormat format = ExportFormat::Original;
  std::optional<processing::render::WatermarkPlacement> watermark;
  processing::render::SharpenLevel sharpen = processing::render::SharpenLevel::Off;
  std::optional<std::vector<std::string>> target_stems;
  std::string run_id;  // empty: the run can be stopped only by a cancel of every run
};

Result<processing::transfer::TransferOutcome> transfer_files(db::DbPool& pool, const std::vector<std::string>& paths,
                                                             const std::string& dest, const TransferOptions& options);

// Stops the run `run_id` before its next file (also when it has not started
// yet); with no id, every run now going.
void cancel_transfer(const std::optional<std::string>& run_id);

}  // namespace tvl::features::fileops
