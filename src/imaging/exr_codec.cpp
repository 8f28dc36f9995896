// OpenEXR through the OpenEXR library, read from memory in bands of rows so
// the half-float staging buffer stays small. Result: linear float RGB(A).
#include <Iex.h>
#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <mutex>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

constexpr int kBandRows = 64;

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(ByteView data) : Imf::IStream("memory"), data_(data) {}

  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::uint64_t>(n) > data_.size() - std::min<std::uint64_t>(pos_, data_.size())) {
      throw IEX_NAMESPACE::InputExc("the file ends before the picture does");
    }
    if (n > 0) std::memcpy(c, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    return pos_ < data_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  ByteView data_;
  std::uint64_t pos_ = 0;
};

// OpenEXR sizes its chunk-offset tables from the header before any check
// of ours can run; its own ceiling keeps a hostile header from asking for
// gigabytes there. Far above any size our memory limits let through.
void set_library_limits() {
  static std::once_flag once;
  std::call_once(once, [] {
    Imf::Header::setMaxImageSize(1 << 20, 1 << 20);
    Imf::Header::setMaxTileSize(1 << 16, 1 << 16);
  });
}

}  // namespace

Result<DecodedImage> decode_exr(ByteView data, const DecodeLimits& limits) {
  set_library_limits();
  try {
    MemoryStream stream(data);
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i window = file.dataWindow();
    const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
    const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
    if (w <= 0 || h <= 0) return Error("exr: empty data window");
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    TRY(check_decode_limits(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), alpha ? 4 : 3, 4, limits));
    DecodedImage image = DecodedImage::zeroed(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                              alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F);
    const int channels = alpha ? 4 : 3;
    std::vector<Imf::Rgba> band(static_cast<std::size_t>(w) * kBandRows);
    float* out = image.f32().data();
    for (std::int64_t y0 = 0; y0 < h; y0 += kBandRows) {
      const std::int64_t rows = std::min<std::int64_t>(kBandRows, h - y0);
      const int first = static_cast<int>(window.min.y + y0);
      // The frame buffer is addressed by absolute pixel coordinates.
      Imf::Rgba* base = band.data() - window.min.x - static_cast<std::ptrdiff_t>(first) * w;
      file.setFrameBuffer(base, 1, static_cast<std::size_t>(w));
      file.readPixels(first, static_cast<int>(first + rows - 1));
      for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t x = 0; x < w; ++x) {
          const Imf::Rgba& px = band[static_cast<std::size_t>(r * w + x)];
          float* o = out + static_cast<std::size_t>(((y0 + r) * w + x) * channels);
          o[0] = px.r, o[1] = px.g, o[2] = px.b;
          if (alpha) o[3] = px.a;
        }
      }
    }
    return image;
  } catch (const std::exception& e) {
    return Error(fmt::format("exr: {}", e.what()));
  }
}

}  // namespace tvl::imaging::codec
