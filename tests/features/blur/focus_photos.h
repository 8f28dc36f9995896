// Generated photos for the focus tests: a sharp one (fine black-and-white
// detail everywhere) and a blurred one (a smooth gradient), written as JPEG
// with the program's own encoder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imaging/decoded_image.h"
#include "imaging/jpeg_encode.h"

namespace tvl::features::blur::test {

enum class Look { Sharp, Blurred };

inline imaging::DecodedImage focus_photo(std::uint32_t w, std::uint32_t h, Look look) {
  auto image = imaging::DecodedImage::zeroed(w, h, imaging::PixelLayout::Rgb8);
  auto& px = image.u8();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t v =
          look == Look::Sharp ? ((x / 2 + y / 2) % 2 == 0 ? 20 : 235) : static_cast<std::uint8_t>(60 + 120 * x / w);
      for (int c = 0; c < 3; ++c) px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = v;
    }
  }
  return image;
}

inline void write_focus_jpeg(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, Look look) {
  std::filesystem::create_directories(path.parent_path());
  auto bytes = imaging::encode_jpeg(focus_photo(w, h, look), 90, {});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

}  // namespace tvl::features::blur::test
