// Generated photos for the analysis tests: a dark picture with one bright
// rectangle (what the "bright square" fixture models find), and its JPEG
// file with an optional EXIF orientation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "imaging/decoded_image.h"

namespace tvl::face::test {

struct Rect {
  std::uint32_t x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

imaging::DecodedImage square_photo(std::uint32_t width, std::uint32_t height, Rect bright, std::uint8_t value = 255);

// Encodes with cjpeg at quality 100; with `orientation`, an EXIF block
// carrying it follows SOI.
void write_jpeg(const std::filesystem::path& path, const imaging::DecodedImage& rgb,
                std::optional<std::uint32_t> orientation = std::nullopt);

}  // namespace tvl::face::test
