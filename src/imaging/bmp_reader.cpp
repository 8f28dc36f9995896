// BMP and ICO readers. Written here because no Debian library decodes them
// under our limits; every read is bounds-checked against the input.
#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

constexpr std::uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The values are those stored in the header's compression field, so they can't be renumbered.
enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// One colour channel of a 16- or 32-bit pixel, described by its bit mask. A zero mask means the
// channel is absent, and get then returns 0.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  static Result<Channel> from(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    // Shifted down, a run of n ones equals 2^n - 1: 0x07E0 gives shift 5, 6 bits and 0x3F, which
    // passes, while 0x05 has 2 bits but 5 is not 3. The 64-bit one keeps the shift defined for a
    // full 32-bit mask.
    if ((mask >> c.shift) != ((std::uint64_t{1} << c.bits) - 1)) return Error("bmp: a colour mask is not contiguous");
    return c;
  }
  std::uint8_t get(std::uint32_t px) const {
    if (mask == 0) return 0;
    const std::uint32_t v = (px & mask) >> shift;
    // Wide channels keep their top eight bits, narrow ones are scaled so that the maximum becomes
    // 255: with 5 bits, 31 gives 255 and 16 gives 131.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
  }
};

struct Rgba {
  std::uint8_t r, g, b, a;
};

Error bmp_truncated() { return Error("bmp: the file ends before the picture does"); }

// Decodes a device-independent bitmap whose header starts at `header`.
// `pixels` is the offset of the pixel array when the file names it (BMP);
// for ICO it follows the palette. `icon` halves the height (AND mask) and
// reads 32-bit samples as carrying alpha.
Result<DecodedImage> decode_dib(ByteView d, std::size_t header, std::optional<std::size_t> pixels, bool icon,
                                const DecodeLimits& limits) {
  // The size field must be readable before it can tell how much more header to expect.
  if (header + 4 > d.size()) return bmp_truncated();
  const std::uint32_t hsize = le32(d.data() + header);
  if (hsize != 12 && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 64 && hsize != 108 && hsize != 124) {
    return Error(fmt::format("bmp: header size {} is not supported", hsize));
  }
  if (header + hsize > d.size()) return bmp_truncated();
  const std::uint8_t* h = d.data() + header;
  // Signed 64-bit, so that negating the lowest 32-bit height below can't overflow.
  std::int64_t width = 0, height = 0;
  std::uint32_t bpp = 0, compression = kRgb, colours_used = 0;
  if (hsize == 12) {
    // The 12-byte header stores unsigned 16-bit sizes, so such a picture is never top-down, and it
    // has no compression or colour count.
    width = le16(h + 4);
    height = le16(h + 6);
    bpp = le16(h + 10);
  } else {
    width = static_cast<std::int32_t>(le32(h + 4));
    height = static_cast<std::int32_t>(le32(h + 8));
    bpp = le16(h + 14);
    compression = le32(h + 16);
    colours_used = le32(h + 32);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  // An icon's stored height covers the colour rows and the AND mask together: 64 means a picture
  // 32 rows high.
  if (icon) height /= 2;
  if (width <= 0 || height <= 0) return Error("bmp: empty image");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return Error(fmt::format("bmp: {} bits per pixel is not supported", bpp));
  }
  const bool valid = compression == kRgb || (compression == kRle8 && bpp == 8) || (compression == kRle4 && bpp == 4) ||
                     ((compression == kBitfields || compression == kAlphaBitfields) && (bpp == 16 || bpp == 32));
  // The 64-byte OS/2 header gives some compression numbers other meanings, so only uncompressed
  // data is accepted with it.
  if (!valid || (hsize == 64 && compression != kRgb)) {
    return Error(fmt::format("bmp: compression {} with {} bits per pixel is not supported", compression, bpp));
  }

  // Colour masks: inside V2+ headers, after a 40-byte header otherwise.
  std::size_t after_header = header + hsize;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  if (compression == kBitfields || compression == kAlphaBitfields) {
    const int count = compression == kAlphaBitfields ? 4 : 3;
    const std::uint8_t* m = nullptr;
    // The masks sit inside the header only when it is long enough for all
    // of them (a 52-byte header holds three, not the alpha mask).
    if (hsize >= 40u + 4u * count) {
      m = h + 40;
    } else {
      if (after_header + 4u * count > d.size()) return bmp_truncated();
      m = d.data() + after_header;
      // Masks stored behind the header push the palette and, for icons, the pixels further back.
      after_header += 4u * count;
    }
    for (int i = 0; i < count; ++i) masks[i] = le32(m + 4 * i);
    // Headers of 56 bytes and more have an alpha mask field even when the compression names only
    // three masks.
    if (hsize >= 56) masks[3] = le32(h + 52);
  } else if (bpp == 16) {
    // Without explicit masks, 16-bit pixels hold five bits per colour and 32-bit ones eight.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (icon) masks[3] = 0xFF000000;
  }
  Channel ch[4];
  for (int i = 0; i < 4; ++i) ch[i] = TRY(Channel::from(masks[i]));

  std::vector<Rgba> palette;
  const std::size_t entry = hsize == 12 ? 3 : 4;
  if (bpp <= 8) {
    // Zero colours used means the full table, for example 16 entries at 4 bits per pixel.
    std::size_t count = colours_used ? colours_used : (std::size_t{1} << bpp);
    if (count > 256) count = 256;
    if (after_header + count * entry > d.size()) return bmp_truncated();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = d.data() + after_header + i * entry;
      // Entries are stored blue, green, red; the fourth byte, where there is one, is not used as
      // alpha.
      palette.push_back({p[2], p[1], p[0], 255});
    }
    after_header += count * entry;
  }
  const std::size_t start = pixels.value_or(after_header);
  if (start > d.size()) return bmp_truncated();

  const bool alpha = icon || ch[3].mask != 0;
  // Has to come before the image is allocated, since the dimensions are still just what the input
  // claims.
  TRY(check_decode_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), alpha ? 4 : 3, 1,
                          limits));
  const auto w = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  DecodedImage image = DecodedImage::zeroed(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(rows),
                                            alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  const int out_ch = alpha ? 4 : 3;
  std::uint8_t* out = image.u8().data();
  // Rows are normally stored bottom-up: with 10 rows, stored row 0 is written to output row 9. The
  // AND mask below needs the same mapping.
  const auto out_row = [&](std::size_t stored) { return top_down ? stored : rows - 1 - stored; };
  const auto put = [&](std::size_t stored_row, std::size_t x, Rgba c) {
    std::uint8_t* o = out + (out_row(stored_row) * w + x) * static_cast<std::size_t>(out_ch);
    o[0] = c.r, o[1] = c.g, o[2] = c.b;
    if (alpha) o[3] = c.a;
  };
  // An index beyond the palette gives opaque black instead of reading past the table.
  const auto colour = [&](std::size_t index) { return index < palette.size() ? palette[index] : Rgba{0, 0, 0, 255}; };

  if (compression == kRle8 || compression == kRle4) {
    // p is the input position, x and r the stored column and row. A pass consumes at least two
    // bytes or fails, so the loop ends on any input.
    std::size_t p = start, x = 0, r = 0;
    while (r < rows) {
      if (p + 2 > d.size()) return bmp_truncated();
      const std::uint8_t count = d[p], value = d[p + 1];
      p += 2;
      if (count > 0) {
        for (std::size_t i = 0; i < count && x < w; ++i, ++x) {
          // RLE4 alternates the two halves of the byte, high one first: count 5 with value 0x12
          // gives 1, 2, 1, 2, 1.
          const std::size_t index = compression == kRle8 ? value : (i % 2 == 0 ? value >> 4 : value & 0x0F);
          put(r, x, colour(index));
        }
      } else if (value == 0) {
        x = 0, ++r;
      } else if (value == 1) {
        break;
      } else if (value == 2) {
        if (p + 2 > d.size()) return bmp_truncated();
        // A jump may leave the picture: a row too far ends the loop, and a column too far is
        // caught by the width tests. Pixels jumped over keep their zeroed value.
        x += d[p], r += d[p + 1];
        p += 2;
      } else {
        const std::size_t bytes = compression == kRle8 ? value : (value + 1u) / 2;
        if (p + bytes > d.size()) return bmp_truncated();
        for (std::size_t i = 0; i < value; ++i, ++x) {
          // Pixels past the right edge are not written, but x still advances and the whole run is
          // consumed, so the next code is read from the right place.
          if (x >= w) continue;
          const std::uint8_t b = d[p + (compression == kRle8 ? i : i / 2)];
          const std::size_t index = compression == kRle8 ? b : (i % 2 == 0 ? b >> 4 : b & 0x0F);
          put(r, x, colour(index));
        }
        // Literal runs are padded to an even length: five RLE4 pixels take 3 bytes and one of
        // padding.
        p += bytes + (bytes & 1);
      }
    }
    return image;
  }

  // Rows are padded to four bytes: 3 pixels of 24 bits need 9 bytes and occupy 12.
  const std::size_t stride = (w * bpp + 31) / 32 * 4;
  // Dividing the bytes left avoids a product of stride and rows that could overflow. Once this
  // holds, the loop below can read whole rows unchecked.
  if (stride != 0 && (d.size() - start) / stride < rows) return bmp_truncated();
  bool any_alpha = false;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* s = d.data() + start + r * stride;
    for (std::size_t x = 0; x < w; ++x) {
      Rgba c{0, 0, 0, 255};
      switch (bpp) {
        case 1:
          // The leftmost pixel is the highest bit: pixel 10 is bit 5 of byte 1.
          c = colour((s[x / 8] >> (7 - x % 8)) & 1);
          break;
        case 4:
          c = colour(x % 2 == 0 ? s[x / 2] >> 4 : s[x / 2] & 0x0F);
          break;
        case 8:
          c = colour(s[x]);
          break;
        case 24:
          c = {s[x * 3 + 2], s[x * 3 + 1], s[x * 3], 255};
          break;
        case 16:
        case 32: {
          const std::uint32_t px = bpp == 16 ? le16(s + x * 2) : le32(s + x * 4);
          c = {ch[0].get(px), ch[1].get(px), ch[2].get(px), ch[3].mask ? ch[3].get(px) : std::uint8_t{255}};
          break;
        }
      }
      any_alpha = any_alpha || (ch[3].mask != 0 && c.a != 0);
      put(r, x, c);
    }
  }
  // A zero alpha channel everywhere means the writer did not use it.
  const bool alpha_unused = ch[3].mask != 0 && !any_alpha;
  // Must run before the AND mask is applied, or it would make the cleared pixels opaque again.
  if (alpha_unused) {
    for (std::size_t i = 0; i < w * rows; ++i) out[i * 4 + 3] = 255;
  }
  if (icon && (bpp < 32 || alpha_unused)) {
    // The AND mask follows the colour rows: one bit per pixel, 1 = clear.
    const std::size_t mask_stride = (w + 31) / 32 * 4;
    const std::size_t mask_start = start + stride * rows;
    // A missing or short mask is not an error; the icon then keeps the alpha it has.
    if (mask_start <= d.size() && (d.size() - mask_start) / mask_stride >= rows) {
      for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* m = d.data() + mask_start + r * mask_stride;
        for (std::size_t x = 0; x < w; ++x) {
          if ((m[x / 8] >> (7 - x % 8)) & 1) out[(out_row(r) * w + x) * 4 + 3] = 0;
        }
      }
    }
  }
  return image;
}

}  // namespace

Result<DecodedImage> decode_bmp(ByteView d, const DecodeLimits& limits) {
  // 18 bytes cover the 14-byte file header, with the pixel offset at byte 10, and the size field
  // of the header after it.
  if (d.size() < 18) return bmp_truncated();
  if (d[0] != 'B' || d[1] != 'M') return Error("bmp: not a BMP file");
  return decode_dib(d, 14, le32(d.data() + 10), false, limits);
}

// An icon entry has no file header, so the bitmap header is at 0 and the pixels follow the masks
// or palette.
Result<DecodedImage> decode_ico_dib(ByteView d, const DecodeLimits& limits) {
  return decode_dib(d, 0, std::nullopt, true, limits);
}

// Picks one entry from the directory and decodes only that, either as PNG or as a bare bitmap.
Result<DecodedImage> decode_ico(ByteView d, const DecodeLimits& limits) {
  if (d.size() < 6) return Error("ico: the file ends before the picture does");
  if (le16(d.data()) != 0 || (le16(d.data() + 2) != 1 && le16(d.data() + 2) != 2))
    return Error("ico: not an icon file");
  const std::size_t count = le16(d.data() + 4);
  if (count == 0) return Error("ico: the file holds no image");
  if (6 + count * 16 > d.size()) return Error("ico: the file ends before the picture does");
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = d.data() + 6 + i * 16;
    // The size bytes can't hold 256, so 0 stands for it.
    const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    // In an icon, area outweighs depth: 48x48 at 4 bits scores 589828, 32x32 at 32 bits 262176. On
    // a tie the earlier entry stays.
    const std::uint64_t score = (w * h) << 8 | le16(e + 6);
    if (score > best_score) best_score = score, best = i;
  }
  const std::uint8_t* e = d.data() + 6 + best * 16;
  const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
  // Testing the offset first keeps the subtraction from wrapping below zero.
  if (offset > d.size() || size > d.size() - offset) return Error("ico: the file ends before the picture does");
  const ByteView entry = d.subspan(offset, size);
  if (entry.size() >= 8 && std::memcmp(entry.data(), kPngMagic, 8) == 0) return decode_png(entry, limits);
  auto image = decode_ico_dib(entry, limits);
  if (!image) return Error(fmt::format("ico: {}", image.error().message()));
  return image;
}

}  // namespace tvl::imaging::codec
