// The pixels of an export before encoding, shared by the JPEG and the
// lossless writers of this folder: decoded upright, cropped, adjusted,
// resized, sharpened and watermarked, with what the metadata copy needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "processing/render/render.h"

namespace tvl::processing::render {

struct Rendered {
  imaging::DecodedImage image;
  MetadataSource meta;
};

Result<Rendered> render_pixels(const std::filesystem::path& source, std::int64_t max_long_edge, bool dont_enlarge,
                               const std::optional<std::string>& exiftool, SharpenLevel sharpen_level,
                               const std::optional<WatermarkSpec>& watermark,
                               const std::optional<adjust::CropRecord>& crop,
                               const std::optional<adjust::AdjustRecord>& adjustments, KeepOrientation keep);

}  // namespace tvl::processing::render
