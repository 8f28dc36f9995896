// TGA reader (no Debian library decodes it): colour-mapped, true-colour and
// grey images, raw or run-length encoded, any origin corner.
#include <fmt/format.h>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

Error tga_truncated() { return Error("tga: the file ends before the picture does"); }

struct Px {
  std::uint8_t v[4];
};

// Turns one stored pixel of `bytes` bytes into output channels.
Px convert(const std::uint8_t* s, std::size_t bytes, bool grey) {
  // Alpha starts opaque, so formats without an alpha byte need not set it.
  Px p{{0, 0, 0, 255}};
  if (grey) {
    p.v[0] = s[0];
    p.v[1] = bytes > 1 ? s[1] : 255;
    return p;
  }
  switch (bytes) {
    case 2: {
      const std::uint16_t x = le16(s);
      // Widens 5 bits to 8 by repeating the top bits, so the full range is reached: 31 becomes 248
      // | 7 = 255, and 16 becomes 128 | 4 = 132.
      const auto five = [](unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
      p.v[0] = five((x >> 10) & 31), p.v[1] = five((x >> 5) & 31), p.v[2] = five(x & 31);
      break;
    }
    case 3:
      // Stored order is blue, green, red; the output is red first.
      p.v[0] = s[2], p.v[1] = s[1], p.v[2] = s[0];
      break;
    case 4:
      p.v[0] = s[2], p.v[1] = s[1], p.v[2] = s[0], p.v[3] = s[3];
      break;
    default:
      break;
  }
  return p;
}

}  // namespace

// Validates the header, loads the colour map, checks the limits and only then allocates the
// picture, which is filled in file order through pixel_at and store.
Result<DecodedImage> decode_tga(ByteView d, const DecodeLimits& limits) {
  if (d.size() < 18) return tga_truncated();
  const std::size_t id_len = d[0];
  const std::uint8_t map_type = d[1], type = d[2];
  const std::size_t map_first = le16(d.data() + 3), map_len = le16(d.data() + 5), map_bits = d[7];
  const std::uint32_t width = le16(d.data() + 12), height = le16(d.data() + 14);
  const std::size_t depth = d[16];
  const std::uint8_t descriptor = d[17];
  const bool rle = type == 9 || type == 10 || type == 11;
  // Run-length types sit 8 above their raw counterparts: type 10 becomes 2, true colour.
  const std::uint8_t base = rle ? type - 8 : type;
  if (base != 1 && base != 2 && base != 3) return Error(fmt::format("tga: image type {} is not supported", type));
  if (map_type > 1) return Error("tga: not a TGA file");
  const bool mapped = base == 1, grey = base == 3;
  if (mapped && map_type != 1) return Error("tga: a colour-mapped image without a colour map");
  if ((mapped && depth != 8 && depth != 16) || (grey && depth != 8 && depth != 16) ||
      (base == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32)) {
    return Error(fmt::format("tga: {} bits per pixel is not supported for image type {}", depth, type));
  }
  // Rounds bits up to whole bytes, so a 15-bit entry takes 2.
  const std::size_t map_entry = (map_bits + 7) / 8;
  if (map_type == 1 && (map_entry < 2 || map_entry > 4)) return Error("tga: colour map entry size is not supported");
  std::size_t pos = 18 + id_len;
  if (pos > d.size()) return tga_truncated();
  std::vector<Px> palette;
  // A map may accompany an image that does not use it; it must still be stepped over to reach the
  // pixels.
  if (map_type == 1) {
    if (pos + map_len * map_entry > d.size()) return tga_truncated();
    for (std::size_t i = 0; i < map_len; ++i)
      palette.push_back(convert(d.data() + pos + i * map_entry, map_entry, false));
    pos += map_len * map_entry;
  }
  const std::size_t bytes = (depth + 7) / 8;
  // A mapped pixel's size in the file is its index size, while its colours take the map entry's
  // size; only the latter decides the output layout.
  const std::size_t colour_bytes = mapped ? map_entry : bytes;
  PixelLayout layout;
  if (grey) {
    layout = bytes == 2 ? PixelLayout::La8 : PixelLayout::L8;
  } else {
    layout = colour_bytes == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  }
  const int channels = channel_count(layout);
  TRY(check_decode_limits(width, height, channels, 1, limits));
  DecodedImage image = DecodedImage::zeroed(width, height, layout);
  std::uint8_t* out = image.u8().data();
  const bool top = (descriptor & 0x20) != 0, right = (descriptor & 0x10) != 0;
  const std::size_t total = std::size_t{width} * height;

  const auto pixel_at = [&](const std::uint8_t* s) -> Result<Px> {
    if (!mapped) return convert(s, bytes, grey);
    const std::size_t index = bytes == 2 ? le16(s) : s[0];
    // The map may start above zero: with map_first 16 and 4 entries, indices 16 to 19 are valid.
    // Testing the lower bound first keeps the subtraction from wrapping.
    if (index < map_first || index - map_first >= palette.size()) return Error("tga: colour index outside the map");
    return palette[index - map_first];
  };
  // Maps the n-th stored pixel to its place in a top-left picture. For 4x3 with a bottom-left
  // origin, n = 1 is row 0, column 1, and lands at y = 2, x = 1.
  const auto store = [&](std::size_t n, const Px& p) {
    const std::size_t row = n / width, col = n % width;
    const std::size_t y = top ? row : height - 1 - row;
    const std::size_t x = right ? width - 1 - col : col;
    std::uint8_t* o = out + (y * width + x) * static_cast<std::size_t>(channels);
    for (int c = 0; c < channels; ++c) o[c] = p.v[c];
  };

  std::size_t n = 0;
  while (n < total) {
    if (!rle) {
      // pos never exceeds the data size here, and dividing avoids a product that could overflow.
      if ((d.size() - pos) / bytes < total) return tga_truncated();
      for (; n < total; ++n) store(n, TRY(pixel_at(d.data() + pos + n * bytes)));
      break;
    }
    if (pos >= d.size()) return tga_truncated();
    const std::uint8_t head = d[pos++];
    // The low seven bits hold the count minus one, so 0x83 repeats one pixel 4 times. Clamping to
    // the pixels left keeps store inside the buffer when the last packet runs over. Packets may
    // cross rows, because n counts through the whole picture.
    const std::size_t count = std::min<std::size_t>((head & 0x7F) + 1u, total - n);
    if (head & 0x80) {
      if (pos + bytes > d.size()) return tga_truncated();
      const Px p = TRY(pixel_at(d.data() + pos));
      pos += bytes;
      for (std::size_t i = 0; i < count; ++i) store(n++, p);
    } else {
      if (pos + count * bytes > d.size()) return tga_truncated();
      for (std::size_t i = 0; i < count; ++i) store(n++, TRY(pixel_at(d.data() + pos + i * bytes)));
      pos += count * bytes;
    }
  }
  return image;
}

}  // namespace tvl::imaging::codec
