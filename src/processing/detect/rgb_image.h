// A read-only view of an 8-bit RGB raster: rows from the top, each row
// width * 3 bytes, each pixel R, G, B. The view borrows the bytes; the caller
// keeps them alive. Operations that take a view read only the whole pixels
// that the byte span actually holds, so a short span is never overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvl::processing::detect {

struct RgbView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

// An owned raster of the same layout.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  RgbView view() const { return {width, height, pixels}; }
};

}  // namespace tvl::processing::detect
