// The one storage form of a face embedding: 512 f32 values, each as four
// little-endian bytes, 2048 bytes in all, nothing before, between or after.
// Values are neither checked nor normalised; a blob read back gives the bits
// that were written (NaN and -0 included). Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tvl::face::local::pipeline {

inline constexpr std::size_t kEmbeddingDims = 512;
inline constexpr std::size_t kEmbeddingBlobBytes = kEmbeddingDims * 4;

// Fails with "embedding has {} dims, expected 512".
Result<std::vector<std::uint8_t>> embedding_to_blob(std::span<const float> embedding);
// Fails with "embedding BLOB is {} bytes, expected 2048".
Result<std::vector<float>> embedding_from_blob(std::span<const std::uint8_t> blob);

}  // namespace tvl::face::local::pipeline
