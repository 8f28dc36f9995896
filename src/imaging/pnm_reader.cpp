// PNM reader (PBM, PGM, PPM in text and binary forms, and PAM). Samples
// whose maximum is not 255 or 65535 are scaled to the full range.
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

Error truncated() { return Error("pnm: the file ends before the picture does"); }

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One read position shared by the header and the samples: decode_pnm goes on from wherever the
// header parser left pos.
struct Cursor {
  ByteView d;
  std::size_t pos = 0;

  // Stops at the line end that closes a comment, which the next round takes as white space. It can
  // run to the end of the data, so callers test pos before they read.
  void skip_space_and_comments() {
    while (pos < d.size()) {
      if (is_space(d[pos])) {
        ++pos;
      } else if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
  }
  // A decimal number of at most `max_digits` digits.
  Result<std::uint64_t> number(int max_digits = 10) {
    skip_space_and_comments();
    if (pos >= d.size()) return truncated();
    if (d[pos] < '0' || d[pos] > '9') return Error("pnm: a number was expected in the header");
    std::uint64_t v = 0;
    int digits = 0;
    while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') {
      // Leading zeros count as digits too. Ten digits stay far below the 64-bit limit, so v cannot
      // overflow with the default.
      if (++digits > max_digits) return Error("pnm: a number in the file is too long");
      v = v * 10 + (d[pos++] - '0');
    }
    return v;
  }
};

// What both header styles are reduced to. The numbers stay 64 bits wide so that decode_pnm can
// check them before narrowing.
struct Header {
  std::uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  bool bits = false;     // one bit per sample (PBM)
  bool ink_one = false;  // PBM: 1 is black
  bool text = false;     // samples written as decimal text
};

// Reads line by line from just after the "P7" up to ENDHDR, and leaves the cursor on the first
// sample byte. Fields may come in any order; when one is repeated, the last value counts.
Result<Header> read_pam_header(Cursor& c) {
  Header h;
  std::string tuple;
  bool have_w = false, have_h = false, have_d = false, have_m = false;
  for (;;) {
    if (c.pos >= c.d.size()) return truncated();
    // One header line.
    const std::size_t end = [&] {
      std::size_t e = c.pos;
      while (e < c.d.size() && c.d[e] != '\n') ++e;
      return e;
    }();
    // Even ENDHDR needs its newline, so stepping to end + 1 never passes the end of the data.
    if (end >= c.d.size()) return truncated();
    std::string line(reinterpret_cast<const char*>(c.d.data() + c.pos), end - c.pos);
    c.pos = end + 1;
    while (!line.empty() && is_space(static_cast<std::uint8_t>(line.back()))) line.pop_back();
    std::size_t s = 0;
    while (s < line.size() && is_space(static_cast<std::uint8_t>(line[s]))) ++s;
    line.erase(0, s);
    if (line.empty() || line[0] == '#') continue;
    if (line == "ENDHDR") break;
    const auto space = line.find_first_of(" \t");
    const std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    while (!value.empty() && is_space(static_cast<std::uint8_t>(value.front()))) value.erase(0, 1);
    if (key == "TUPLTYPE") {
      tuple = value;
      continue;
    }
    // A second cursor parses the value alone, so a missing number is an error here and cannot be
    // picked up from the following line.
    Cursor vc{ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size())};
    const std::uint64_t n = TRY(vc.number());
    if (key == "WIDTH")
      h.width = n, have_w = true;
    else if (key == "HEIGHT")
      h.height = n, have_h = true;
    else if (key == "DEPTH")
      h.depth = n, have_d = true;
    else if (key == "MAXVAL")
      h.maxval = n, have_m = true;
    else
      return Error(fmt::format("pnm: unknown header field {}", key));
  }
  if (!have_w || !have_h || !have_d || !have_m) return Error("pnm: the PAM header lacks a field");
  if (h.depth < 1 || h.depth > 4) return Error(fmt::format("pnm: depth {} is not supported", h.depth));
  // The tuple type serves only this check; the channel layout follows from the depth alone.
  if (tuple == "BLACKANDWHITE" && h.maxval != 1) return Error("pnm: black-and-white data must have maximum 1");
  return h;
}

// Maps 0..maxval onto 0..full, rounding to nearest: 7 of 15 becomes (7 * 255 + 7) / 15 = 119.
// Needs a non-zero maxval and v no larger than it, or the result may not fit 16 bits.
std::uint16_t scale(std::uint64_t v, std::uint64_t maxval, std::uint64_t full) {
  if (maxval == full) return static_cast<std::uint16_t>(v);
  return static_cast<std::uint16_t>((v * full + maxval / 2) / maxval);
}

}  // namespace

// Reduces each of the seven kinds to a Header, checks it against the limits before allocating the
// picture, then passes every sample through put. The first error ends the decode, so a partly
// filled picture is never returned.
Result<DecodedImage> decode_pnm(ByteView d, const DecodeLimits& limits) {
  if (d.size() < 3 || d[0] != 'P' || d[1] < '1' || d[1] > '7') return Error("pnm: not a PNM file");
  const char kind = static_cast<char>(d[1]);
  Cursor c{d, 2};
  Header h;
  if (kind == '7') {
    h = TRY(read_pam_header(c));
  } else {
    h.width = TRY(c.number());
    h.height = TRY(c.number());
    h.text = kind <= '3';
    const bool bitmap = kind == '1' || kind == '4';
    h.depth = (kind == '3' || kind == '6') ? 3 : 1;
    if (bitmap) {
      // Bitmap headers carry no maximum, so reading one here would swallow the first sample. Text
      // bitmaps leave bits unset and are read digit by digit.
      h.maxval = 1, h.bits = kind == '4', h.ink_one = true;
    } else {
      h.maxval = TRY(c.number());
    }
    // Exactly one white-space byte separates a binary header from the data.
    if (!h.text) {
      if (c.pos >= d.size() || !is_space(d[c.pos])) return truncated();
      // Skipping more would eat samples, since a value such as 0x20 looks like white space.
      ++c.pos;
    }
  }
  // Keeps scale from dividing by zero and makes every accepted sample fit 16 bits.
  if (h.maxval == 0 || h.maxval > 65535) return Error(fmt::format("pnm: maximum value {} is not supported", h.maxval));
  if (h.width > 0xFFFFFFFFu || h.height > 0xFFFFFFFFu) return Error("pnm: image is too large");
  const bool wide = h.maxval > 255;
  const int channels = static_cast<int>(h.depth);
  TRY(check_decode_limits(h.width, h.height, channels, wide ? 2 : 1, limits));
  static constexpr PixelLayout k8[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  static constexpr PixelLayout k16[] = {PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba16};
  DecodedImage image = DecodedImage::zeroed(static_cast<std::uint32_t>(h.width), static_cast<std::uint32_t>(h.height),
                                            wide ? k16[channels - 1] : k8[channels - 1]);
  const std::size_t samples = std::size_t{image.width} * image.height * static_cast<std::size_t>(channels);
  // Stores one sample at its final index, after the range check that scale relies on. For ink_one
  // the value is flipped, 1 to 0 and 0 to 255.
  const auto put = [&](std::size_t i, std::uint64_t v) -> Status {
    if (v > h.maxval) return Error("pnm: a sample is above the maximum value");
    if (h.ink_one) {
      image.u8()[i] = v ? 0 : 255;
    } else if (wide) {
      image.u16()[i] = scale(v, h.maxval, 65535);
    } else {
      image.u8()[i] = static_cast<std::uint8_t>(scale(v, h.maxval, 255));
    }
    return {};
  };

  if (h.bits) {
    // Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
    const std::size_t stride = (std::size_t{image.width} + 7) / 8;
    // Dividing what is left, instead of multiplying the header's sizes, keeps the test free of
    // overflow.
    if ((d.size() - c.pos) / stride < image.height) return truncated();
    for (std::size_t y = 0; y < image.height; ++y) {
      for (std::size_t x = 0; x < image.width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 of the row, shifted right by
        // 5.
        TRY(put(y * image.width + x, (d[c.pos + y * stride + x / 8] >> (7 - x % 8)) & 1));
      }
    }
  } else if (h.text) {
    for (std::size_t i = 0; i < samples; ++i) {
      if (kind == '1') {
        // Bitmap digits need no separators.
        c.skip_space_and_comments();
        if (c.pos >= d.size()) return truncated();
        const std::uint8_t digit = d[c.pos++];
        if (digit != '0' && digit != '1') return Error("pnm: a bitmap sample must be 0 or 1");
        TRY(put(i, digit - '0'));
      } else {
        // Six digits cover 65535 with one leading zero; put refuses values above the maximum.
        TRY(put(i, TRY(c.number(6))));
      }
    }
  } else {
    const std::size_t bytes = wide ? 2 : 1;
    if ((d.size() - c.pos) / bytes < samples) return truncated();
    const std::uint8_t* s = d.data() + c.pos;
    // Two-byte samples are stored with the high byte first.
    for (std::size_t i = 0; i < samples; ++i) TRY(put(i, wide ? be16(s + i * 2) : s[i]));
  }
  return image;
}

}  // namespace tvl::imaging::codec
