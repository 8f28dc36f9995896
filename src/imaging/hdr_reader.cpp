// Radiance HDR (RGBE) reader: flat, old run-length and adaptive run-length
// scanlines, standard "-Y h +X w" orientation, to linear float RGB.
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <string>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

Error hdr_truncated() { return Error("hdr: the file ends before the picture does"); }

// Reads one scanline of `width` RGBE pixels at `pos`.
Status read_scanline(ByteView d, std::size_t& pos, std::size_t width, std::uint8_t* line) {
  // Handles plain pixels and old runs together. `shift` grows with each consecutive run marker and
  // returns to 0 at a real pixel: markers with counts 5 and then 2 repeat the previous pixel 5 +
  // (2 << 8) = 517 times.
  const auto flat = [&](std::size_t done) -> Status {
    int shift = 0;
    for (std::size_t x = done; x < width;) {
      if (pos + 4 > d.size()) return hdr_truncated();
      const std::uint8_t* p = d.data() + pos;
      pos += 4;
      if (p[0] == 1 && p[1] == 1 && p[2] == 1) {
        // Old run: repeat the previous pixel.
        if (x == 0) return Error("hdr: a run with no pixel before it");
        // At most four markers may follow one another, which bounds the shift at 24 bits.
        if (shift > 24) return Error("hdr: run length overflows");
        const std::size_t count = std::size_t{p[3]} << shift;
        if (count > width - x) return Error("hdr: a run passes the end of the scanline");
        // `x` advances with `i`, so each copy takes the pixel written just before it.
        for (std::size_t i = 0; i < count; ++i, ++x) std::memcpy(line + x * 4, line + (x - 1) * 4, 4);
        shift += 8;
      } else {
        std::memcpy(line + x * 4, p, 4);
        ++x;
        shift = 0;
      }
    }
    return {};
  };
  // The adaptive form exists only for widths from 8 to 32767; other widths cannot carry its
  // marker.
  if (width < 8 || width > 0x7FFF) return flat(0);
  if (pos + 4 > d.size()) return hdr_truncated();
  const std::uint8_t* p = d.data() + pos;
  // `pos` has not moved yet, so the four bytes looked at here are read again as the first pixel.
  if (p[0] != 2 || p[1] != 2 || (p[2] & 0x80)) return flat(0);
  // The marker repeats the width, high byte first: 1024 is stored as 4, 0.
  if ((std::size_t{p[2]} << 8 | p[3]) != width) return Error("hdr: scanline width mismatch");
  pos += 4;
  // Each component is stored for the whole scanline before the next one, and is spread here to
  // every fourth byte of `line`. A count byte of 131 repeats the next byte 3 times, while 3 means
  // that three literal bytes follow.
  for (int component = 0; component < 4; ++component) {
    std::size_t x = 0;
    while (x < width) {
      if (pos >= d.size()) return hdr_truncated();
      std::size_t count = d[pos++];
      if (count > 128) {
        count -= 128;
        if (count > width - x) return Error("hdr: a run passes the end of the scanline");
        if (pos >= d.size()) return hdr_truncated();
        const std::uint8_t v = d[pos++];
        for (std::size_t i = 0; i < count; ++i) line[(x++) * 4 + component] = v;
      } else {
        // A zero count would consume input without moving `x`, so it counts as damage.
        if (count == 0 || count > width - x) return Error("hdr: bad scanline data");
        if (pos + count > d.size()) return hdr_truncated();
        for (std::size_t i = 0; i < count; ++i) line[(x++) * 4 + component] = d[pos++];
      }
    }
  }
  return {};
}

}  // namespace

Result<DecodedImage> decode_hdr(ByteView d, const DecodeLimits& limits) {
  std::size_t pos = 0;
  // Returns the text up to the newline and moves `pos` past it. A line without a newline is taken
  // as a truncated file.
  const auto next_line = [&]() -> Result<std::string> {
    std::size_t end = pos;
    while (end < d.size() && d[end] != '\n') {
      if (end - pos > kMaxHeaderBytes) return Error("hdr: header line is too long");
      ++end;
    }
    if (end >= d.size()) return hdr_truncated();
    std::string line(reinterpret_cast<const char*>(d.data() + pos), end - pos);
    pos = end + 1;
    return line;
  };
  const std::string magic = TRY(next_line());
  if (magic != "#?RADIANCE" && magic != "#?RGBE") return Error("hdr: not a Radiance file");
  for (;;) {
    // Bounds the header as a whole, since many short lines would each pass the limit in next_line.
    if (pos > kMaxHeaderBytes) return Error("hdr: header is too long");
    const std::string line = TRY(next_line());
    // The blank line ends the header; the resolution line must come right after it, and the pixels
    // after that.
    if (line.empty()) break;
    if (line.rfind("FORMAT=", 0) == 0 && line != "FORMAT=32-bit_rle_rgbe") {
      return Error(fmt::format("hdr: {} is not supported", line));
    }
  }
  const std::string resolution = TRY(next_line());
  unsigned long height = 0, width = 0;
  char tail = 0;
  // `tail` catches anything after the width: sscanf then returns 3 and the line is refused, as are
  // the other axis orders.
  if (std::sscanf(resolution.c_str(), "-Y %lu +X %lu%c", &height, &width, &tail) != 2) {
    return Error(fmt::format("hdr: image orientation \"{}\" is not supported", resolution.substr(0, 40)));
  }
  if (width > 0xFFFFFFFFul || height > 0xFFFFFFFFul) return Error("hdr: image is too large");
  TRY(check_decode_limits(width, height, 3, 4, limits));
  DecodedImage image =
      DecodedImage::zeroed(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelLayout::Rgb32F);
  std::vector<std::uint8_t> line(width * 4);
  float* out = image.f32().data();
  for (std::size_t y = 0; y < height; ++y) {
    TRY(read_scanline(d, pos, width, line.data()));
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = line.data() + x * 4;
      float* o = out + (y * width + x) * 3;
      // A zero exponent byte means black, whatever the mantissas hold.
      if (p[3] == 0) {
        o[0] = o[1] = o[2] = 0.0f;
        continue;
      }
      // The exponent is biased by 128, and 8 more turns the byte mantissas into fractions. An
      // exponent byte of 129 gives f = 2^-7, so a mantissa of 128 becomes 1.0.
      const float f = std::ldexp(1.0f, static_cast<int>(p[3]) - (128 + 8));
      o[0] = p[0] * f, o[1] = p[1] * f, o[2] = p[2] * f;
    }
  }
  return image;
}

}  // namespace tvl::imaging::codec
