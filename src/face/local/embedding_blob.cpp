/*
 * Converts an embedding to and from its stored bytes; both directions check the length first, so
 * the loops run on exact sizes.
 */
#include "face/local/embedding_blob.h"

#include <fmt/format.h>

#include <bit>

namespace tvl::face::local::pipeline {

Result<std::vector<std::uint8_t>> embedding_to_blob(std::span<const float> embedding) {
  if (embedding.size() != kEmbeddingDims) {
    return Error(fmt::format("embedding has {} dims, expected {}", embedding.size(), kEmbeddingDims));
  }
  std::vector<std::uint8_t> blob;
  blob.reserve(kEmbeddingBlobBytes);
  for (float value : embedding) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Shifting the bit pattern puts the low byte first on any host: 1.0f is 0x3F800000 and becomes
    // 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return blob;
}

Result<std::vector<float>> embedding_from_blob(std::span<const std::uint8_t> blob) {
  if (blob.size() != kEmbeddingBlobBytes) {
    return Error(fmt::format("embedding BLOB is {} bytes, expected {}", blob.size(), kEmbeddingBlobBytes));
  }
  std::vector<float> values;
  values.reserve(kEmbeddingDims);
  for (std::size_t i = 0; i < blob.size(); i += 4) {
    // Widening comes before the shift: a promoted byte is a signed int, and 0x80 << 24 would reach
    // its sign bit.
    const std::uint32_t bits = std::uint32_t{blob[i]} | std::uint32_t{blob[i + 1]} << 8 |
                               std::uint32_t{blob[i + 2]} << 16 | std::uint32_t{blob[i + 3]} << 24;
    values.push_back(std::bit_cast<float>(bits));
  }
  return values;
}

}  // namespace tvl::face::local::pipeline
