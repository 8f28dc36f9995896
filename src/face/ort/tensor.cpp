/*
 * Formats tensor shapes and checks outputs against what a reader needs, answering a mismatch with
 * an Error instead of letting the reader index wrong values.
 */
#include "face/ort/tensor.h"

#include <fmt/format.h>

#include <limits>

namespace tvl::face::ort {

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += shape[i] == kAnyDim ? std::string("N") : std::to_string(shape[i]);
  }
  return out + "]";
}

std::optional<std::size_t> element_count(std::span<const std::int64_t> shape) {
  std::size_t count = 1;
  for (std::int64_t dim : shape) {
    if (dim < 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(dim);
    // Dividing first finds an overflow before the product can wrap. A size of 0 skips the division
    // and makes the count 0; an empty shape keeps the starting 1.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return std::nullopt;
    count *= size;
  }
  return count;
}

Status expect_layout(const OutputTensor& output, std::span<const std::int64_t> want) {
  bool matches = output.shape.size() == want.size();
  for (std::size_t i = 0; matches && i < want.size(); ++i) {
    // Only the wanted side can be open: [1, kAnyDim] accepts [1, 15] but not [1, 15, 4], whose
    // rank already differs.
    matches = want[i] == kAnyDim || want[i] == output.shape[i];
  }
  if (matches) return {};
  return Error(
      fmt::format("output {} has shape {}, expected {}", output.name, shape_text(output.shape), shape_text(want)));
}

Status expect_at_least(const OutputTensor& output, std::size_t count) {
  if (output.values.size() >= count) return {};
  return Error(
      fmt::format("output {} holds {} values, expected at least {}", output.name, output.values.size(), count));
}

}  // namespace tvl::face::ort
