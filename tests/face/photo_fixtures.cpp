/*
 * Builds plain test pictures in memory and turns them into JPEG files. The pixels go out as a
 * temporary PPM next to the target, the cjpeg program encodes that, and its standard output
 * becomes the JPEG, with an EXIF block added on request.
 */
#include "photo_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/exif_writer.h"
#include "platform/child_spawn.h"

namespace tvl::face::test {

imaging::DecodedImage square_photo(std::uint32_t width, std::uint32_t height, Rect bright, std::uint8_t value) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{width} * height * 3, 0);
  // The rectangle is not clipped, so it must lie inside the picture. An empty one leaves the
  // picture black.
  for (std::uint32_t y = bright.y0; y < bright.y1; ++y) {
    for (std::uint32_t x = bright.x0; x < bright.x1; ++x) {
      for (int c = 0; c < 3; ++c) px[(std::size_t{y} * width + x) * 3 + c] = value;
    }
  }
  return imaging::DecodedImage::rgb8(width, height, std::move(px));
}

void write_jpeg(const std::filesystem::path& path, const imaging::DecodedImage& rgb,
                std::optional<std::uint32_t> orientation) {
  const auto ppm = path.string() + ".ppm";
  {
    // The enclosing block closes the stream, so the whole PPM is on disk before cjpeg opens it.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << rgb.width << " " << rgb.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.u8().data()), static_cast<std::streamsize>(rgb.u8().size()));
  }
  platform::ChildCommand command{"/usr/bin/cjpeg", {"-quality", "100", ppm}};
  auto run = platform::run_child(command);
  // A failure here returns from this function only, before the target is written; the calling test
  // goes on.
  ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error().full());
  std::vector<std::uint8_t> jpeg(run->out.begin(), run->out.end());
  if (orientation) {
    imaging::test::ExifFields fields;
    fields.orientation = *orientation;
    // Only the tag is added; the stored pixels are not turned.
    jpeg = imaging::test::with_exif(jpeg, fields);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  std::filesystem::remove(ppm);
}

}  // namespace tvl::face::test
