// The pixels of an export before encoding, shared by the JPEG and the
// lossless writers of this folder: decoded upright, cropped, adjusted,
// resized, sharpened and watermarked, with what the metadata copy needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "processing/render/render.h"

namespace tvl::processing::render {

struct Rendered {
  imaging::DecodedImage image;
  MetadataSource meta;
};

Result<Rendered> render_pixels(const std::filesystem::path& source, std::int64_t max_long_edge, bool dont_enlarge,
                               const std::optional<std::string>& exiftool, ExifToolSessions* sessions,
                               SharpenLevel sharpen_level, const std::optional<WatermarkPlacement>& watermark,
                               const std::optional<adjust::CropRecord>& crop,
                               const std::optional<adjust::AdjustRecord>& adjustments, KeepOrientation keep);

// Writes an encoded export over `target` atomically, with the source's
// modification time; fails with "writing {target}" over the cause.
Status write_export(const std::filesystem::path& source, const std::filesystem::path& target,
                    const std::vector<std::uint8_t>& bytes);

}  // namespace tvl::processing::render
