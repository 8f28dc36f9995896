#include "face/local/tvl_align_resize.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/saturating_cast.h"

namespace tvl::face::local::tvl_align {
namespace {

// Four floats in one vector register; element-wise arithmetic on them is
// the same arithmetic as on each float alone, so results do not change.
using Lanes = float __attribute__((vector_size(16)));

constexpr float kCoefScale = 2048.0f;  // 11-bit linear weights
constexpr double kFastAreaEps = 2.220446049250313e-16;
constexpr double kAreaTabEps = 1e-3;

int floor_int(double value) { return saturating_cast<int>(std::floor(value)); }

// Round half to even, then clamp to a byte. Adding and taking away 2^23
// rounds a value in [0, 2^23) to an integer in the default rounding mode
// (half to even), without a library call per pixel.
std::uint8_t to_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  constexpr float kMagic = 8388608.0f;
  return saturating_cast<std::uint8_t>((value + kMagic) - kMagic);
}

int weight(float value) { return saturating_cast<int>(std::nearbyint(value * kCoefScale)); }

struct Sample {
  int index;
  float frac;
};

Sample sample(std::uint32_t d, double scale, double inv, LinearMode mode) {
  if (mode == LinearMode::HalfPixel) {
    float f = static_cast<float>((d + 0.5) * scale - 0.5);
    const int i = floor_int(f);
    f -= static_cast<float>(i);
    return {i, f};
  }
  const int i = floor_int(d * scale);
  float f = static_cast<float>((static_cast<double>(d) + 1.0) - (static_cast<double>(i) + 1.0) * inv);
  f = f <= 0.0f ? 0.0f : f - std::floor(f);
  return {i, f};
}

struct ColumnCoef {
  std::size_t offset;  // byte offset of the first source pixel in a row
  int a0;
  int a1;  // 0: the neighbour is not read
};

struct RowCoef {
  std::uint32_t row0;
  std::uint32_t row1;
  int b0;
  int b1;
};

// One horizontal pass of a source row. Each 32-bit sum is kept as sum >> 4,
// which is all the vertical pass reads of it and fits 16 bits (at most
// 2048 * 255 >> 4), so the vertical pass runs on 16-bit lanes. The first
// `with_neighbour` columns have a right neighbour in the row; where their
// second weight is 0 the neighbour adds nothing, so only the columns at the
// right edge skip it.
void horizontal(const std::uint8_t* row, const std::vector<ColumnCoef>& cols, std::size_t with_neighbour,
                std::vector<std::int16_t>& out) {
  std::int16_t* d = out.data();
  std::size_t i = 0;
  for (; i < with_neighbour; ++i, d += 3) {
    // Copies: a store through `d` could otherwise alias the table.
    const ColumnCoef c = cols[i];
    const std::uint8_t* s = row + c.offset;
    d[0] = static_cast<std::int16_t>((s[0] * c.a0 + s[3] * c.a1) >> 4);
    d[1] = static_cast<std::int16_t>((s[1] * c.a0 + s[4] * c.a1) >> 4);
    d[2] = static_cast<std::int16_t>((s[2] * c.a0 + s[5] * c.a1) >> 4);
  }
  for (; i < cols.size(); ++i, d += 3) {
    const ColumnCoef c = cols[i];
    const std::uint8_t* s = row + c.offset;
    d[0] = static_cast<std::int16_t>((s[0] * c.a0) >> 4);
    d[1] = static_cast<std::int16_t>((s[1] * c.a0) >> 4);
    d[2] = static_cast<std::int16_t>((s[2] * c.a0) >> 4);
  }
}

struct AreaEntry {
  std::uint32_t out;
  std::uint32_t src;
  float weight;
};

std::vector<AreaEntry> area_table(std::uint32_t src_size, std::uint32_t out_size, double scale) {
  std::vector<AreaEntry> tab;
  const double size = src_size;
  for (std::uint32_t d = 0; d < out_size; ++d) {
    const double f1 = d * scale;
    const double f2 = f1 + scale;
    const double cell = std::min(scale, size - f1);
    int s2 = std::min(floor_int(f2), static_cast<int>(src_size) - 1);
    int s1 = std::min(saturating_cast<int>(std::ceil(f1)), s2);
    if (s1 - f1 > kAreaTabEps) {
      tab.push_back({d, static_cast<std::uint32_t>(s1 - 1), static_cast<float>((s1 - f1) / cell)});
    }
    for (int k = s1; k < s2; ++k) tab.push_back({d, static_cast<std::uint32_t>(k), static_cast<float>(1.0 / cell)});
    if (f2 - s2 > kAreaTabEps) {
      tab.push_back(
          {d, static_cast<std::uint32_t>(s2), static_cast<float>(std::min(std::min(f2 - s2, 1.0), cell) / cell)});
    }
  }
  return tab;
}

RgbImage box_2x2(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t out_width,
                 std::uint32_t out_height) {
  RgbImage out{out_width, out_height, std::vector<std::uint8_t>(std::size_t{out_width} * out_height * 3)};
  const std::size_t stride = std::size_t{width} * 3;
  std::uint8_t* d = out.pixels.data();
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint8_t* r0 = src.data() + std::size_t{2} * y * stride;
    const std::uint8_t* r1 = r0 + stride;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const std::size_t o = std::size_t{x} * 6;
      for (int c = 0; c < 3; ++c) {
        *d++ = static_cast<std::uint8_t>((r0[o + c] + r0[o + 3 + c] + r1[o + c] + r1[o + 3 + c] + 2) >> 2);
      }
    }
  }
  return out;
}

}  // namespace

RgbImage resize_linear(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                       std::uint32_t out_width, std::uint32_t out_height, LinearMode mode) {
  assert(check_rgb_buffer(src, width, height).ok() && out_width > 0 && out_height > 0);
  const double inv_x = static_cast<double>(out_width) / width;
  const double inv_y = static_cast<double>(out_height) / height;
  const double scale_x = 1.0 / inv_x;
  const double scale_y = 1.0 / inv_y;

  std::vector<ColumnCoef> cols(out_width);
  for (std::uint32_t d = 0; d < out_width; ++d) {
    auto [i, f] = sample(d, scale_x, inv_x, mode);
    const int first = std::max(i, 0);
    std::uint32_t column = width - 1;
    float frac = 0.0f;
    if (static_cast<std::int64_t>(first) + 1 < width) {
      column = static_cast<std::uint32_t>(first);
      frac = i < 0 ? 0.0f : f;
    }
    cols[d] = {std::size_t{column} * 3, weight(1.0f - frac), weight(frac)};
  }
  // Columns are in source order: those on the last source column come last.
  std::size_t with_neighbour = 0;
  while (with_neighbour < cols.size() && cols[with_neighbour].offset + 3 < std::size_t{width} * 3) ++with_neighbour;
  std::vector<RowCoef> rows(out_height);
  const int last_row = static_cast<int>(height) - 1;
  for (std::uint32_t d = 0; d < out_height; ++d) {
    auto [i, f] = sample(d, scale_y, inv_y, mode);
    rows[d] = {static_cast<std::uint32_t>(std::clamp(i, 0, last_row)),
               static_cast<std::uint32_t>(std::clamp(i + 1, 0, last_row)), weight(1.0f - f), weight(f)};
  }

  RgbImage out{out_width, out_height, std::vector<std::uint8_t>(std::size_t{out_width} * out_height * 3)};
  const std::size_t stride = std::size_t{width} * 3;
  const std::size_t row_len = std::size_t{out_width} * 3;
  // Two cached horizontal rows, each tagged with its source row.
  std::vector<std::int16_t> buf[2] = {std::vector<std::int16_t>(row_len), std::vector<std::int16_t>(row_len)};
  std::int64_t tag[2] = {-1, -1};
  // The slot holding source row `src_row`, computed into a slot other than
  // `keep` when it is not cached.
  auto horizontal_row = [&](std::uint32_t src_row, int keep) -> int {
    for (int k = 0; k < 2; ++k) {
      if (tag[k] == src_row) return k;
    }
    const int slot = keep == 0 ? 1 : 0;
    horizontal(src.data() + src_row * stride, cols, with_neighbour, buf[slot]);
    tag[slot] = src_row;
    return slot;
  };

  std::uint8_t* d = out.pixels.data();
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const RowCoef& r = rows[y];
    // Keep a cached copy of row1 while row0 is formed, then keep row0.
    const int keep = tag[0] == r.row1 ? 0 : (tag[1] == r.row1 ? 1 : -1);
    const int slot0 = horizontal_row(r.row0, keep);
    const int slot1 = horizontal_row(r.row1, slot0);
    // Raw pointers and local weights: byte stores may alias anything.
    const std::int16_t* t0 = buf[slot0].data();
    const std::int16_t* t1 = buf[slot1].data();
    const int b0 = r.b0;
    const int b1 = r.b1;
    for (std::size_t x = 0; x < row_len; ++x) {
      const int v = (((b0 * t0[x]) >> 16) + ((b1 * t1[x]) >> 16) + 2) >> 2;
      d[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
    d += row_len;
  }
  return out;
}

RgbImage shrink_area(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height, double scale_x, double scale_y) {
  assert(check_rgb_buffer(src, width, height).ok() && out_width > 0 && out_height > 0);
  const auto xtab = area_table(width, out_width, scale_x);
  const auto ytab = area_table(height, out_height, scale_y);
  RgbImage out{out_width, out_height, std::vector<std::uint8_t>(std::size_t{out_width} * out_height * 3)};
  if (ytab.empty()) return out;

  const std::size_t row_len = std::size_t{out_width} * 3;
  const std::size_t stride = std::size_t{width} * 3;
  std::vector<float> sum(row_len, 0.0f);
  std::vector<float> h(row_len + 1, 0.0f);  // one spare lane for the last pixel
  // The source row as floats, converted once per row, with one spare lane.
  std::vector<float> row(stride + 1, 0.0f);
  const AreaEntry* xtab_end = xtab.data() + xtab.size();
  std::int64_t h_row = -1;  // the source row `h` holds
  std::uint32_t current = ytab.front().out;
  auto flush = [&](std::uint32_t out_row) {
    std::uint8_t* d = out.pixels.data() + out_row * row_len;
    for (std::size_t i = 0; i < row_len; ++i) d[i] = to_byte(sum[i]);
  };
  for (const AreaEntry& entry : ytab) {
    // A source row shared by two output rows has the same horizontal sum
    // both times; it is formed once.
    if (h_row != entry.src) {
      const std::uint8_t* s = src.data() + entry.src * stride;
      for (std::size_t i = 0; i < stride; ++i) row[i] = static_cast<float>(s[i]);
      // The entries of one output column are adjacent: sum them in table
      // order, from 0, the three channels side by side in one vector (the
      // fourth lane is never stored), so each channel sees the same
      // operations in the same order as a scalar sum.
      for (const AreaEntry* col = xtab.data(); col != xtab_end;) {
        const std::uint32_t dx = col->out;
        Lanes acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (; col != xtab_end && col->out == dx; ++col) {
          Lanes p;
          std::memcpy(&p, row.data() + std::size_t{col->src} * 3, sizeof p);
          acc = acc + p * col->weight;
        }
        std::memcpy(h.data() + std::size_t{dx} * 3, &acc, sizeof acc);
      }
      h_row = entry.src;
    }
    const float beta = entry.weight;
    if (entry.out != current) {
      flush(current);
      for (std::size_t i = 0; i < row_len; ++i) sum[i] = beta * h[i];
      current = entry.out;
    } else {
      for (std::size_t i = 0; i < row_len; ++i) sum[i] += beta * h[i];
    }
  }
  flush(current);
  return out;
}

RgbImage resize_area(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_width, std::uint32_t out_height) {
  assert(check_rgb_buffer(src, width, height).ok() && out_width > 0 && out_height > 0);
  const double scale_x = 1.0 / (static_cast<double>(out_width) / width);
  const double scale_y = 1.0 / (static_cast<double>(out_height) / height);
  if (scale_x >= 1.0 && scale_y >= 1.0) {
    const bool box = std::nearbyint(scale_x) == 2.0 && std::nearbyint(scale_y) == 2.0 &&
                     std::abs(scale_x - 2.0) < kFastAreaEps && std::abs(scale_y - 2.0) < kFastAreaEps;
    if (box) return box_2x2(src, width, out_width, out_height);
    return shrink_area(src, width, height, out_width, out_height, scale_x, scale_y);
  }
  return resize_linear(src, width, height, out_width, out_height, LinearMode::AreaUpscale);
}

}  // namespace tvl::face::local::tvl_align
