/*
 * Describes pixel layouts, allocates images to match them, and converts any layout to 8-bit RGB or
 * RGBA. channel_count and sample_type split a layout into its two properties, and the allocation
 * and conversion code is built on them. The element type stored in samples must agree with layout,
 * because readers choose the accessor from the layout alone. Conversions go through convert8,
 * which reads samples through Reader8 and leaves its source unchanged.
 */
#include "imaging/decoded_image.h"

#include <cmath>

namespace tvl::imaging {

int channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::L16:
      return 1;
    case PixelLayout::La8:
    case PixelLayout::La16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 0;
}

SampleType sample_type(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return SampleType::U8;
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return SampleType::U16;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F:
      return SampleType::F32;
  }
  return SampleType::U8;
}

// Relies on the layouts with 2 or 4 channels being exactly those with alpha; a new layout that
// breaks this needs its own case here.
bool has_alpha(PixelLayout layout) { return channel_count(layout) == 2 || channel_count(layout) == 4; }

std::size_t bytes_per_sample(SampleType type) {
  switch (type) {
    case SampleType::U8:
      return 1;
    case SampleType::U16:
      return 2;
    case SampleType::F32:
      return 4;
  }
  return 1;
}

// Takes over the buffer without checking its length: the caller must supply width * height * 3
// bytes.
DecodedImage DecodedImage::rgb8(std::uint32_t width, std::uint32_t height, PixelBuffer<std::uint8_t> data) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.layout = PixelLayout::Rgb8;
  image.samples = std::move(data);
  return image;
}

DecodedImage DecodedImage::rgb8_copy(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> data) {
  return rgb8(width, height, PixelBuffer<std::uint8_t>(data.begin(), data.end()));
}

namespace {

enum class Fill { Uninitialized, Zero };

// With Fill::Uninitialized no fill value is given, so callers should write each sample before
// reading it.
DecodedImage sized(std::uint32_t width, std::uint32_t height, PixelLayout layout, Fill fill) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // Counts samples, not bytes: 100 pixels of Rgba16 give 400 elements of two bytes each.
  const std::size_t n = image.pixel_count() * static_cast<std::size_t>(channel_count(layout));
  // The argument's value is ignored; its type alone selects the buffer's element type.
  const auto make = [&]<typename T>(T) { return fill == Fill::Zero ? PixelBuffer<T>(n, T{}) : PixelBuffer<T>(n); };
  switch (sample_type(layout)) {
    case SampleType::U8:
      image.samples = make(std::uint8_t{});
      break;
    case SampleType::U16:
      image.samples = make(std::uint16_t{});
      break;
    case SampleType::F32:
      image.samples = make(float{});
      break;
  }
  return image;
}

}  // namespace

DecodedImage DecodedImage::uninitialized(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  return sized(width, height, layout, Fill::Uninitialized);
}

DecodedImage DecodedImage::zeroed(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  return sized(width, height, layout, Fill::Zero);
}

namespace {

// Scales 0..65535 to 0..255, rounding to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662 /
// 65535 = 1, and 65535 gives 255. The largest sum, 16,744,192, fits in 32 bits.
std::uint8_t from16(std::uint16_t v) { return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535); }

std::uint8_t from_float(float v) {
  // Written as a negation because a comparison with NaN is false; v <= 0.0f would let NaN through
  // to lround.
  if (!(v > 0.0f)) return 0;  // NaN and negatives
  // Clamps values above 1, infinity included, so the rounded result below fits a byte; 0.5 becomes
  // 127.5 and rounds to 128.
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// Sample i of the image as an 8-bit value.
struct Reader8 {
  // A reference, so the image must outlive the reader.
  const DecodedImage& image;
  std::uint8_t operator()(std::size_t i) const {
    switch (sample_type(image.layout)) {
      case SampleType::U8:
        return image.u8()[i];
      case SampleType::U16:
        return from16(image.u16()[i]);
      case SampleType::F32:
        return from_float(image.f32()[i]);
    }
    return 0;
  }
};

// out_channels must be 3 or 4, since three colour bytes are written for each pixel whatever its
// value.
DecodedImage convert8(const DecodedImage& image, int out_channels) {
  const int in_channels = image.channels();
  const bool in_alpha = has_alpha(image.layout);
  // Colour channels without alpha: 1 for L and La layouts, 3 for the others. It is also the offset
  // of alpha within a pixel, so in La8 pixel 5 has its grey at sample 10 and its alpha at 11.
  const int in_colour = in_alpha ? in_channels - 1 : in_channels;
  const std::size_t pixels = image.pixel_count();
  PixelBuffer<std::uint8_t> out(pixels * static_cast<std::size_t>(out_channels));
  const Reader8 read{image};
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::size_t src = p * static_cast<std::size_t>(in_channels);
    std::uint8_t* dst = out.data() + p * static_cast<std::size_t>(out_channels);
    if (in_colour == 1) {
      dst[0] = dst[1] = dst[2] = read(src);
    } else {
      dst[0] = read(src);
      dst[1] = read(src + 1);
      dst[2] = read(src + 2);
    }
    // A source without alpha becomes opaque. With three output channels alpha is dropped and the
    // colour is not blended against anything.
    if (out_channels == 4) dst[3] = in_alpha ? read(src + static_cast<std::size_t>(in_colour)) : 255;
  }
  DecodedImage result;
  result.width = image.width;
  result.height = image.height;
  result.layout = out_channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  result.samples = std::move(out);
  return result;
}

}  // namespace

DecodedImage to_rgb8(const DecodedImage& image) {
  if (image.layout == PixelLayout::Rgb8) return image;
  return convert8(image, 3);
}

// Avoids the copy to_rgb8 makes when the layout already fits. The result refers to either image or
// storage, so both must outlive its use; storage is written only when a conversion happens.
const DecodedImage& as_rgb8(const DecodedImage& image, DecodedImage& storage) {
  if (image.layout == PixelLayout::Rgb8) return image;
  storage = convert8(image, 3);
  return storage;
}

DecodedImage to_rgba8(const DecodedImage& image) {
  if (image.layout == PixelLayout::Rgba8) return image;
  return convert8(image, 4);
}

}  // namespace tvl::imaging
