// Rendering a photo that leaves the application: decode upright, crop and
// straighten, adjust, resize, sharpen, watermark, and encode as a JPEG
// within a size cap with the source's metadata carried over. The renderers
// hold no shared state and may run on several threads at once; each
// metadata copy has its own temporary file, and runs in one of the job's
// lasting ExifTool sessions when the job has them, else in an ExifTool run
// of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "imaging/decoded_image.h"
#include "processing/adjust/records.h"
#include "processing/thumbnails/exiftool_session.h"

namespace tvl::processing::render {

using thumbnails::ExifToolSessions;

// The sessions for the metadata copies of one job with `workers` threads
// rendering side by side: one each, at most four and at most one for two
// processors (ExifTool's part of a render is small beside the pixels'),
// none without ExifTool.
std::shared_ptr<ExifToolSessions> metadata_sessions(const std::optional<std::string>& exiftool, std::size_t workers);

inline constexpr std::string_view kTransferTarget = "tarnsvale_local_lib::processing::transfer";
inline constexpr std::string_view kWatermarkTarget = "tarnsvale_local_lib::watermark";

enum class SharpenLevel { Off = 0, Low = 1, Standard = 2, High = 3 };
// Trimmed, ASCII case folded; "" is Off; any other word is invalid.
std::optional<SharpenLevel> parse_sharpen_level(std::string_view text);

struct WatermarkPlacement {
  std::string image_path;
  std::string position;  // one of the nine anchors; anything else is bottom-right
  std::int64_t opacity_pct = 100;
  std::int64_t scale_pct = 20;
};

struct RenderSettings {
  std::int64_t max_long_edge = 0;  // 0 or less: no resize
  bool dont_enlarge = false;
  std::int64_t jpeg_quality = 92;
  std::int64_t max_file_size_kb = 0;  // 0 or less: no cap
  SharpenLevel sharpen = SharpenLevel::Off;
  std::optional<WatermarkPlacement> watermark;
  std::optional<std::string> exiftool;
  // Where the metadata copies run; none: an ExifTool run per photo.
  std::shared_ptr<ExifToolSessions> exiftool_sessions;
};

// What the encoder copies metadata from.
struct MetadataSource {
  std::optional<std::uint32_t> orientation;  // 1 when the pixels were made upright
  std::filesystem::path source;
  std::optional<std::filesystem::path> sidecar;  // a RAW file's XMP, copied after the source
};

enum class KeepOrientation { No, Yes };

// The new size for a longer side of `long_edge`; the current one when
// nothing changes.
std::pair<std::uint32_t, std::uint32_t> target_size(std::uint32_t w, std::uint32_t h, std::int64_t long_edge,
                                                    bool dont_enlarge);
imaging::DecodedImage resize_to_long_edge(imaging::DecodedImage image, std::int64_t long_edge, bool dont_enlarge);

// Unsharp mask on luma; any layout other than 8-bit RGB or RGBA becomes
// 8-bit RGB first.
imaging::DecodedImage sharpen(imaging::DecodedImage image, SharpenLevel level);
void unsharp_mask(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels, float sigma,
                  float amount, float threshold);

// The mark drawn over the photo (8-bit RGBA), or the photo unchanged when
// there is no active watermark or no such file. A mark that cannot be read is
// logged and left off.
imaging::DecodedImage apply_watermark(imaging::DecodedImage image, const std::optional<WatermarkPlacement>& wm,
                                      const std::string& source_path);
// The mark's top-left corner for one anchor.
std::pair<std::int64_t, std::int64_t> watermark_origin(const std::string& position, std::int64_t photo_w,
                                                       std::int64_t photo_h, std::int64_t mark_w, std::int64_t mark_h);

// The encoded bytes with the source's metadata copied in by ExifTool (in
// one of `sessions` when given), or the bytes unchanged, with a warning,
// when there is no ExifTool or ExifTool refuses the copy. Fails when a
// session's ExifTool could not start, ended or gave no answer in time,
// with "copying the metadata of {source}" over the session's text; the
// next copy gets a new session.
Result<std::vector<std::uint8_t>> copy_metadata_into(const std::optional<std::string>& exiftool,
                                                     ExifToolSessions* sessions, const MetadataSource& meta,
                                                     const std::vector<std::uint8_t>& encoded, std::uint32_t width,
                                                     std::uint32_t height, std::string_view extension);

// The highest quality at most `quality` (searching down to 50) whose file
// fits `cap_kb`; the floor's encoding, with a warning, when none does.
// `qualities_tried`, when given, receives every quality encoded, in order.
enum class EmbedMetadata { No, Yes };
Result<std::vector<std::uint8_t>> encode_jpeg_within(const imaging::DecodedImage& image, const MetadataSource& meta,
                                                     int quality, std::int64_t cap_kb,
                                                     const std::optional<std::string>& exiftool,
                                                     ExifToolSessions* sessions, EmbedMetadata embed,
                                                     std::vector<int>* qualities_tried = nullptr);

// Gives the target the source's modification time; best effort, logged.
void stamp_mtime(const std::filesystem::path& source, const std::filesystem::path& target);

Result<std::vector<std::uint8_t>> render_for_send(const std::filesystem::path& source, const RenderSettings& settings,
                                                  const std::optional<adjust::CropRecord>& crop,
                                                  const std::optional<adjust::AdjustRecord>& adjust,
                                                  KeepOrientation keep);

struct ExportSettings {
  std::int64_t max_long_edge = 0;
  bool dont_enlarge = false;
  std::int64_t jpeg_quality = 0;  // 0 means 92; others are used within 50..100
  std::int64_t max_file_size_kb = 0;
  std::optional<std::string> exiftool;
  std::shared_ptr<ExifToolSessions> exiftool_sessions;  // as for a send
  EmbedMetadata embed_metadata = EmbedMetadata::Yes;
  std::optional<WatermarkPlacement> watermark;
  SharpenLevel sharpen = SharpenLevel::Off;
};
// Writes the JPEG to `target` by an atomic replace; fails with
// "writing {target}" over the cause.
Status render_to_file(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::optional<adjust::CropRecord>& crop, const std::optional<adjust::AdjustRecord>& adjust,
                      const ExportSettings& settings);

}  // namespace tvl::processing::render
