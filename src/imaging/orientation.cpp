/*
 * Builds a turned copy of an image by walking the destination and fetching each pixel from the
 * source position that an orientation code maps it to. The entry point allocates the result, works
 * out the bytes per pixel and picks the matching instantiation, so one set of coordinate maps
 * serves every layout it handles. Pixels move as opaque byte groups, so sample values never
 * change.
 */
#include "imaging/orientation.h"

#include <cstring>

namespace tvl::imaging {

namespace {

// Borrows the storage of whichever sample type the variant holds; the pointer is good only while
// that storage stays put.
std::uint8_t* bytes_of(DecodedImage& image) {
  return std::visit([](auto& v) { return reinterpret_cast<std::uint8_t*>(v.data()); }, image.samples);
}

// dst(x, y) = src(map(x, y)) for a destination of dw × dh pixels of N bytes.
template <std::size_t N, typename Map>
void remap(const std::uint8_t* src, std::uint8_t* dst, std::size_t sw, std::size_t dw, std::size_t dh, Map map) {
  for (std::size_t y = 0; y < dh; ++y) {
    std::uint8_t* row = dst + y * dw * N;
    for (std::size_t x = 0; x < dw; ++x) {
      const auto [sx, sy] = map(x, y);
      std::memcpy(row + x * N, src + (sy * sw + sx) * N, N);
    }
  }
}

template <std::size_t N>
void turn(const std::uint8_t* s, std::uint8_t* d, std::size_t w, std::size_t h, Orientation o) {
  using P = std::pair<std::size_t, std::size_t>;
  switch (o) {
    case 2:
      return remap<N>(s, d, w, w, h, [&](std::size_t x, std::size_t y) { return P{w - 1 - x, y}; });
    case 3:
      return remap<N>(s, d, w, w, h, [&](std::size_t x, std::size_t y) { return P{w - 1 - x, h - 1 - y}; });
    case 4:
      return remap<N>(s, d, w, w, h, [&](std::size_t x, std::size_t y) { return P{x, h - 1 - y}; });
    case 5:
      return remap<N>(s, d, w, h, w, [&](std::size_t x, std::size_t y) { return P{y, x}; });
    case 6:
      // A clockwise quarter turn: with a 3x2 source, dst(0, 0) reads src(0, 1), the bottom left,
      // and dst(1, 0) reads src(0, 0).
      return remap<N>(s, d, w, h, w, [&](std::size_t x, std::size_t y) { return P{y, h - 1 - x}; });
    case 7:
      return remap<N>(s, d, w, h, w, [&](std::size_t x, std::size_t y) { return P{w - 1 - y, h - 1 - x}; });
    case 8:
      return remap<N>(s, d, w, h, w, [&](std::size_t x, std::size_t y) { return P{w - 1 - y, x}; });
    default:
      return;
  }
}

}  // namespace

DecodedImage apply_orientation(DecodedImage image, Orientation orientation) {
  // Must come first: turn writes nothing for other codes, which would leave the uninitialized
  // output unfilled.
  if (orientation < 2 || orientation > 8) return image;
  DecodedImage out = DecodedImage::uninitialized(orientation >= 5 ? image.height : image.width,
                                                 orientation >= 5 ? image.width : image.height, image.layout);
  // Three channels of two bytes each give 6, for example.
  const std::size_t pixel = static_cast<std::size_t>(image.channels()) * bytes_per_sample(sample_type(image.layout));
  const std::uint8_t* s = bytes_of(image);
  std::uint8_t* d = bytes_of(out);
  const std::size_t w = image.width, h = image.height;
  switch (pixel) {
    case 1:
      turn<1>(s, d, w, h, orientation);
      break;
    case 2:
      turn<2>(s, d, w, h, orientation);
      break;
    case 3:
      turn<3>(s, d, w, h, orientation);
      break;
    case 4:
      turn<4>(s, d, w, h, orientation);
      break;
    case 6:
      turn<6>(s, d, w, h, orientation);
      break;
    case 8:
      turn<8>(s, d, w, h, orientation);
      break;
    case 12:
      turn<12>(s, d, w, h, orientation);
      break;
    case 16:
      turn<16>(s, d, w, h, orientation);
      break;
    default:
      return image;
  }
  return out;
}

}  // namespace tvl::imaging
