// Tensors that cross the runtime boundary as plain values: an input built by
// the caller and each output copied out of a run. Outputs carry their name
// and shape so a reader can check the layout it expects, with an error that
// names the output, before it reads a value. Plain data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::face::ort {

// A dimension that matches any size in expect_layout().
inline constexpr std::int64_t kAnyDim = -1;

enum class ElementType { Float, Int64, Bool };

struct Tensor {
  Tensor() = default;
  Tensor(std::vector<std::int64_t> s, std::vector<float> v) : shape(std::move(s)), values(std::move(v)) {}
  // An input of 64-bit integers (token ids).
  static Tensor int64(std::vector<std::int64_t> s, std::vector<std::int64_t> v) {
    Tensor t;
    t.shape = std::move(s);
    t.type = ElementType::Int64;
    t.int64_values = std::move(v);
    return t;
  }

  // An input of booleans (a model's switch between two branches).
  static Tensor boolean(std::vector<std::int64_t> s, std::vector<std::uint8_t> v) {
    Tensor t;
    t.shape = std::move(s);
    t.type = ElementType::Bool;
    t.bool_values = std::move(v);
    return t;
  }

  std::vector<std::int64_t> shape;
  std::vector<float> values;  // row-major, as many as the shape holds
  ElementType type = ElementType::Float;
  std::vector<std::int64_t> int64_values;  // instead of `values` for Int64
  std::vector<std::uint8_t> bool_values;   // instead of `values` for Bool, 0 or 1
};

struct OutputTensor {
  std::string name;
  std::vector<std::int64_t> shape;  // every dimension non-negative
  std::vector<float> values;        // row-major, exactly the shape's count
};

// "[1, 15, 18900]"; "[]" for no dimensions.
std::string shape_text(std::span<const std::int64_t> shape);

// The number of values a shape holds; nothing for a negative dimension or a
// count beyond the address space.
std::optional<std::size_t> element_count(std::span<const std::int64_t> shape);

// Ok when `output` has exactly `want.size()` dimensions and each fixed one
// matches; else "output {name} has shape {shape}, expected {want}".
Status expect_layout(const OutputTensor& output, std::span<const std::int64_t> want);

// Ok when `output` holds at least `count` values; else
// "output {name} holds {n} values, expected at least {count}".
Status expect_at_least(const OutputTensor& output, std::size_t count);

}  // namespace tvl::face::ort
