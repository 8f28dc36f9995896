// A decoded raster: width, height, one of ten pixel layouts and one
// contiguous buffer of interleaved samples, rows top to bottom without gaps.
// Alpha is straight. Plain data: values may be moved between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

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

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  // Exactly one alternative is in use, the one matching sample_type(layout).
  std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>> samples;

  static DecodedImage rgb8(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> data);
  // A zero-filled image of the given layout.
  static DecodedImage zeroed(std::uint32_t width, std::uint32_t height, PixelLayout layout);

  std::vector<std::uint8_t>& u8() { return std::get<0>(samples); }
  const std::vector<std::uint8_t>& u8() const { return std::get<0>(samples); }
  std::vector<std::uint16_t>& u16() { return std::get<1>(samples); }
  const std::vector<std::uint16_t>& u16() const { return std::get<1>(samples); }
  std::vector<float>& f32() { return std::get<2>(samples); }
  const std::vector<float>& f32() const { return std::get<2>(samples); }

  std::size_t pixel_count() const { return std::size_t{width} * height; }
  int channels() const { return channel_count(layout); }
};

// The standard layout conversions: 16-bit samples to 8 bits by
// (v * 255 + 32767) / 65535, float samples clamped to 0..1 and scaled with
// rounding to nearest; luma is copied to R, G and B; missing alpha is opaque.
DecodedImage to_rgb8(const DecodedImage& image);
DecodedImage to_rgba8(const DecodedImage& image);

}  // namespace tvl::imaging
