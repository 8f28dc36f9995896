/*
 * Guards RGB buffers by size and turns an interleaved canvas into the float planes a detector
 * reads.
 */
#include "face/local/rgb_image.h"

#include <fmt/format.h>

namespace tvl::face::local {

Status check_rgb_buffer(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying, since 40000 × 40000 × 3 is 4.8 billion and would wrap in 32 bits.
  const std::uint64_t need = std::uint64_t{width} * height * 3;
  if (width != 0 && height != 0 && pixels.size() >= need) return {};
  return Error(fmt::format("source buffer {} bytes is too small for {}×{} RGB", pixels.size(), width, height));
}

ort::Tensor planar_tensor(std::span<const std::uint8_t> canvas, std::uint32_t side, const std::array<float, 256>& lut) {
  const std::size_t plane = std::size_t{side} * side;
  ort::Tensor tensor{{1, 3, side, side}, std::vector<float>(plane * 3)};
  // The planes lie back to back: at side 640 green starts at value 409600 and blue at 819200.
  float* r = tensor.values.data();
  float* g = r + plane;
  float* b = g + plane;
  for (std::size_t i = 0; i < plane; ++i) {
    r[i] = lut[canvas[i * 3]];
    g[i] = lut[canvas[i * 3 + 1]];
    b[i] = lut[canvas[i * 3 + 2]];
  }
  return tensor;
}

}  // namespace tvl::face::local
