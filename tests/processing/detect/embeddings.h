// Generated embeddings for the matching tests: the face is the first axis of
// a 512-dimensional space and a reference at cosine c is c on that axis and
// sqrt(1 - c^2) on an axis of its own, so every similarity is known.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "face/local/embedding_blob.h"

namespace tvl::detect_test {

inline constexpr std::size_t kDims = 512;

inline std::vector<float> face_vector() {
  std::vector<float> v(kDims, 0.0f);
  v[0] = 1.0f;
  return v;
}

// `axis` 1..511 keeps references apart from each other.
inline std::vector<float> at_cosine(float c, std::size_t axis) {
  std::vector<float> v(kDims, 0.0f);
  v[0] = c;
  v[axis] = std::sqrt(1.0f - c * c);
  return v;
}

inline std::vector<std::uint8_t> blob_of(const std::vector<float>& v) {
  return face::local::pipeline::embedding_to_blob(v).value();
}

}  // namespace tvl::detect_test
