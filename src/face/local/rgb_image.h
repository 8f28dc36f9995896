// An owned 8-bit RGB raster: rows from the top without gaps, three bytes per
// pixel (R, G, B), so pixel (x, y) starts at byte (y * width + x) * 3.
// Plain data; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace tvl::face::local {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace tvl::face::local
