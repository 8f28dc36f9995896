// Packed RGB pixels: three bytes a pixel, rows without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tvl::test {

// One channel of the pixel at (x, y) of an image `width` pixels wide.
inline std::uint8_t rgb_at(std::span<const std::uint8_t> px, std::uint32_t width, std::uint32_t x, std::uint32_t y,
                           int c = 0) {
  return px[(std::size_t{y} * width + x) * 3 + static_cast<std::size_t>(c)];
}

}  // namespace tvl::test
