#include "face/local/rgb_image.h"

#include <fmt/format.h>

namespace tvl::face::local {

Status check_rgb_buffer(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t need = std::uint64_t{width} * height * 3;
  if (width != 0 && height != 0 && pixels.size() >= need) return {};
  return Error(fmt::format("source buffer {} bytes is too small for {}×{} RGB", pixels.size(), width, height));
}

}  // namespace tvl::face::local
