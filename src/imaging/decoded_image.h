// A decoded raster: width, height, one of ten pixel layouts and one
// contiguous buffer of interleaved samples, rows top to bottom without gaps.
// Alpha is straight. The samples live in a PixelBuffer, the one buffer type
// of every decode. Plain data: values may be moved between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "imaging/pixel_buffer.h"

namespace tvl::imaging {

enum class PixelLayout {
  L8,
  La8,
  Rgb8,
  Rgba8,
  L16,
  La16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

enum class SampleType { U8, U16, F32 };

int channel_count(PixelLayout layout);
SampleType sample_type(PixelLayout layout);
bool has_alpha(PixelLayout layout);
std::size_t bytes_per_sample(SampleType type);

// A rectangle of pixels, right and bottom exclusive.
struct PixelRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  // Exactly one alternative is in use, the one matching sample_type(layout).
  std::variant<PixelBuffer<std::uint8_t>, PixelBuffer<std::uint16_t>, PixelBuffer<float>> samples;

  static DecodedImage rgb8(std::uint32_t width, std::uint32_t height, PixelBuffer<std::uint8_t> data);
  // An 8-bit RGB image holding a copy of `data`.
  static DecodedImage rgb8_copy(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> data);
  // An image whose samples hold whatever the memory held: for a writer that
  // sets every sample or fails. One that may stop early takes zeroed().
  static DecodedImage uninitialized(std::uint32_t width, std::uint32_t height, PixelLayout layout);
  // A zero-filled image of the given layout.
  static DecodedImage zeroed(std::uint32_t width, std::uint32_t height, PixelLayout layout);

  PixelBuffer<std::uint8_t>& u8() { return std::get<0>(samples); }
  const PixelBuffer<std::uint8_t>& u8() const { return std::get<0>(samples); }
  PixelBuffer<std::uint16_t>& u16() { return std::get<1>(samples); }
  const PixelBuffer<std::uint16_t>& u16() const { return std::get<1>(samples); }
  PixelBuffer<float>& f32() { return std::get<2>(samples); }
  const PixelBuffer<float>& f32() const { return std::get<2>(samples); }

  std::size_t pixel_count() const { return std::size_t{width} * height; }
  int channels() const { return channel_count(layout); }
};

// The standard layout conversions: 16-bit samples to 8 bits by
// (v * 255 + 32767) / 65535, float samples clamped to 0..1 and scaled with
// rounding to nearest; luma is copied to R, G and B; missing alpha is opaque.
DecodedImage to_rgb8(const DecodedImage& image);
DecodedImage to_rgba8(const DecodedImage& image);

// The picture as 8-bit RGB without copying one that already is: `image`
// itself, or its conversion, held in `storage`.
const DecodedImage& as_rgb8(const DecodedImage& image, DecodedImage& storage);

}  // namespace tvl::imaging
